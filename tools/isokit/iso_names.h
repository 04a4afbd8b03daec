// iso_names.h -- the names an entry gets in the two trees of an image.
//
// The ISO 9660 tree gets names that strict readers accept: upper-case letters, digits and '_',
// with at most one '.' (files only), at most 29 characters before the ";1" (31 with it) for files
// and 31 for directories, unique within their directory. A file name without an extension is
// recorded with the '.' before its empty extension ("README.;1"), which every reader drops with
// the version. The Joliet tree keeps the source names but for the characters Joliet forbids,
// which become '_'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isokit::tool {

struct IsoNameRequest {
    std::string_view sourceName;  // in the current locale's character set
    bool directory;
};

constexpr size_t kIsoFileNameMax = 29;       // name, '.' and extension (maybe empty), without ";1"
constexpr size_t kIsoDirectoryNameMax = 31;
constexpr size_t kIsoExtensionMax = 8;

// The names given to the entries of one directory, all in one buffer: a directory of 200,000
// files holds two small arrays and its names, not 200,000 strings. An entry not given a name
// reads as empty.
class NameList {
public:
    explicit NameList(size_t count = 0) : at_(count, kNotGiven), length_(count, 0) {}
    size_t size() const { return at_.size(); }
    bool given(size_t i) const { return at_[i] != kNotGiven; }
    std::string_view operator[](size_t i) const {
        return given(i) ? std::string_view(pool_.data() + at_[i], length_[i]) : std::string_view();
    }
    // Gives entry i (which has none yet) its name.
    void give(size_t i, std::string_view name);
    // Room for names of bytes in all: a pool grown name by name may take up to twice its size.
    void reserve(size_t bytes) { pool_.reserve(bytes); }
    std::vector<std::string> strings() const;

private:
    static constexpr uint32_t kNotGiven = UINT32_MAX;
    std::string pool_;
    std::vector<uint32_t> at_;
    std::vector<uint16_t> length_;
};

// The name one entry would get on its own.
std::string naturalIsoName(std::string_view sourceName, bool directory);

// Names for all entries of one directory, in the order of the requests. The result depends only
// on the set of requests, not on their order: natural names go to the first claimant in byte
// order of the source names, the others get a "_<n>" ending.
NameList assignIsoNameList(const std::vector<IsoNameRequest> &requests);
std::vector<std::string> assignIsoNames(const std::vector<IsoNameRequest> &requests);

// The file identifier recorded for a file's ISO 9660 name: with versionSuffix, the ";1" and, for
// a name without an extension, the '.' before it ("README" is recorded as "README.;1", as ECMA-119
// writes it). Without the version, the name alone: a "README." with no version would read back
// with its dot, since a dot is only the separator when a version follows it.
std::string isoFileIdentifier(std::string_view isoName, bool versionSuffix);

// The order of ISO 9660 directory records: by name, then by extension, each padded with blanks.
bool isoNameLess(std::string_view a, std::string_view b);

// The longest Joliet name the library records, in UTF-16 units (Joliet names carry no ";1").
constexpr size_t kJolietNameMax = 110;
// Names longer than this some common readers cut, so that two names can become one.
constexpr size_t kJolietNameCommonMax = 103;

// True for the characters a Joliet name must not hold: '*', '/', ':', ';', '?', '\' and the
// control characters U+0000..U+001F.
bool jolietForbidden(wchar_t c);

// Joliet names for all entries of one directory, in the order of the requests: every forbidden
// character becomes '_'. A name that needs no change keeps it; changed names that meet another
// name get a "_<n>" ending (before the extension of a file), cut to kJolietNameMax units. Like
// the ISO 9660 names, the result depends only on the set of requests. A name that is no valid
// text in the current character set is given back as it is.
// The list form gives a name only to the entries whose name changed; the others keep their source
// names.
NameList assignJolietNameList(const std::vector<IsoNameRequest> &requests);
std::vector<std::string> assignJolietNames(const std::vector<IsoNameRequest> &requests);

}  // namespace isokit::tool
