// iso_names.h -- names for the ISO 9660 tree that strict readers accept.
//
// The Joliet tree keeps the source names; the ISO 9660 tree gets names of upper-case letters,
// digits and '_', with at most one '.' (files only), at most 29 characters before the ";1" (31
// with it) for files and 31 for directories, unique within their directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace isokit::tool {

struct IsoNameRequest {
    std::string_view sourceName;  // in the current locale's character set
    bool directory;
};

constexpr size_t kIsoFileNameMax = 29;       // name, '.' and extension, without ";1"
constexpr size_t kIsoDirectoryNameMax = 31;
constexpr size_t kIsoExtensionMax = 8;

// The name one entry would get on its own.
std::string naturalIsoName(std::string_view sourceName, bool directory);

// Names for all entries of one directory, in the order of the requests. The result depends only
// on the set of requests, not on their order: natural names go to the first claimant in byte
// order of the source names, the others get a "_<n>" ending.
std::vector<std::string> assignIsoNames(const std::vector<IsoNameRequest> &requests);

// The order of ISO 9660 directory records: by name, then by extension, each padded with blanks.
bool isoNameLess(std::string_view a, std::string_view b);

}  // namespace isokit::tool
