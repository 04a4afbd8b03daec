// paths.h -- paths of names: inside an image, as the library joins them, and on disk.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace isokit::tool {

// parent + "/" + name; name alone when parent is empty, and no second '/' behind a parent that
// ends in one (a source directory given as "photos/" or "/").
std::string joinPath(std::string_view parent, std::string_view name);
// The names joined by '/', each passed through escape first when it is given.
std::string joinNames(const std::vector<std::string> &names, std::string (*escape)(std::string_view) = nullptr);
// Splits a '/'-separated path inside an image; "." and empty parts go, ".." goes up a level.
std::vector<std::string> splitImagePath(std::string_view path);
// The same path with its parts joined again by single '/'.
std::string normalImagePath(std::string_view path);

// The library's path of name inside the directory whose path is parent: the names joined by '\\'.
std::string libraryChildPath(std::string_view parent, std::string_view name);
// The library's path taken apart at each '\\' (a name may hold one: a guess).
std::vector<std::string> splitLibraryPath(std::string_view libraryPath);
// The library's '\\'-joined path with '/' instead.
std::string slashPath(std::string_view libraryPath);

// A name an image offers that must not become a name on disk: it would climb out of its
// directory or stand for more than one component (empty, ".", ".." or holding a '/'). A
// backslash is an ordinary character here.
bool isUnsafeName(std::string_view name);

// The longest name a Linux file system takes, in bytes.
constexpr size_t kFileNameMax = 255;
// True when fileNameFor would change name: it is unsafe, or longer than kFileNameMax bytes.
bool needsStandIn(std::string_view name);
// The name an entry is shown under where the image's own cannot be a file name: '/' becomes
// "\x2f", "." and ".." become "\x2e" and "\x2e\x2e", an empty name "\x00", and a name longer than
// kFileNameMax bytes is cut at a character boundary and ends in "~" and position (its 1-based
// place in its directory), which keeps it apart from the other cut names of that directory.
// A name that needs none of this comes back as it is.
std::string fileNameFor(std::string_view name, size_t position);

}  // namespace isokit::tool
