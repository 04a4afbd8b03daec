// file_names.cc -- image names that cannot be file names here, and their stand-ins.
#include "file_names.h"

#include <fmt/format.h>

namespace isokit::tool {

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
    if (out.size() <= kFileNameMax) return out;
    const std::string tail = fmt::format("~{}", position);
    size_t keep = kFileNameMax - tail.size();
    // Never cut inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out.resize(keep);
    return out + tail;
}

}  // namespace isokit::tool
