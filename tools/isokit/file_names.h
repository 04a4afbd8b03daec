// file_names.h -- which names an image may hold that cannot be file names here, and what stands in for them.
#pragma once

#include <string>
#include <string_view>

namespace isokit::tool {

// The longest name a Linux file system takes, in bytes.
constexpr size_t kFileNameMax = 255;

// A name the image offers that must not become a name on disk: it would climb out of the
// destination or stand for more than one component. A backslash is an ordinary character here.
bool isUnsafeName(std::string_view name);

// True when fileNameFor would change name.
bool needsStandIn(std::string_view name);

// The name an entry is shown under where the image's own cannot be a file name: '/' becomes
// "\x2f", "." and ".." become "\x2e" and "\x2e\x2e", an empty name "\x00", and a name longer than
// kFileNameMax bytes is cut at a character boundary and ends in "~" and position (its 1-based
// place in its directory), which keeps it apart from the other cut names of that directory.
// A name that needs none of this comes back as it is.
std::string fileNameFor(std::string_view name, size_t position);

}  // namespace isokit::tool
