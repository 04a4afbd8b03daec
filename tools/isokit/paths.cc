// paths.cc -- joining and splitting paths of names.
#include "paths.h"

#include <fmt/format.h>

namespace isokit::tool {

namespace {

// Cuts path at each separator and keeps the empty parts, so "a//b" gives "a", "", "b". An empty
// path gives no parts at all rather than one empty one.
std::vector<std::string> split(std::string_view path, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    // begin may equal path.size(): that last round adds the empty part behind a trailing
    // separator, so "a/" gives "a" and "".
    while (!path.empty() && begin <= path.size()) {
        size_t end = path.find(separator, begin);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

}  // namespace

std::string joinPath(std::string_view parent, std::string_view name) {
    std::string out(parent);
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(name);
    return out;
}

std::string joinNames(const std::vector<std::string> &names, std::string (*escape)(std::string_view)) {
    std::string out;
    for (const std::string &name : names) {
        if (!out.empty()) out.push_back('/');
        out += escape != nullptr ? escape(name) : name;
    }
    return out;
}

std::vector<std::string> splitImagePath(std::string_view path) {
    std::vector<std::string> parts;
    for (std::string &part : split(path, '/')) {
        // A ".." with nothing left to take back is dropped, so the result cannot climb above the
        // image's root: "../a/b/../c" becomes "a", "c".
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
    }
    return parts;
}

std::string normalImagePath(std::string_view path) { return joinNames(splitImagePath(path)); }

std::string libraryChildPath(std::string_view parent, std::string_view name) {
    std::string out(parent);
    // Unlike joinPath, this adds the separator even behind a parent that already ends in a
    // backslash, since a name may itself end in one.
    if (!out.empty()) out.push_back('\\');
    out.append(name);
    return out;
}

std::vector<std::string> splitLibraryPath(std::string_view libraryPath) { return split(libraryPath, '\\'); }

std::string slashPath(std::string_view libraryPath) {
    std::string path(libraryPath);
    for (char &c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

bool isUnsafeName(std::string_view name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos;
}

bool needsStandIn(std::string_view name) { return isUnsafeName(name) || name.size() > kFileNameMax; }

std::string fileNameFor(std::string_view name, size_t position) {
    if (name.empty()) return "\\x00";
    if (name == ".") return "\\x2e";
    if (name == "..") return "\\x2e\\x2e";
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == '/') {
            out += "\\x2f";
        } else {
            out.push_back(c);
        }
    }
    // The length is measured after the escaping, which turns one byte into four: 253 bytes with
    // one '/' become 256 and are cut.
    if (out.size() <= kFileNameMax) return out;
    const std::string tail = fmt::format("~{}", position);
    // For position 12 the tail "~12" leaves 252 bytes. If out[252], the first byte to go,
    // continues a character begun at 251, keep falls to 251 and that character goes whole.
    size_t keep = kFileNameMax - tail.size();
    // Never cut inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out.resize(keep);
    return out + tail;
}

}  // namespace isokit::tool
