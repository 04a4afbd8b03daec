// messages.cc -- error and warning lines on standard error.
#include "messages.h"

#include <cstdio>
#include <cstring>

namespace isokit::tool {

namespace {

void (*transientEraser)() = nullptr;

void emit(std::string_view prefix, std::string_view text) {
    if (transientEraser != nullptr) transientEraser();
    std::fflush(stdout);
    fmt::print(stderr, "isokit: {}{}\n", prefix, text);
}

}  // namespace

void reportError(std::string_view text) { emit("", text); }

void reportWarning(std::string_view text) { emit("warning: ", text); }

void setTransientLineEraser(void (*eraser)()) { transientEraser = eraser; }

std::string quote(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out.push_back('\'');
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string systemError(int errnum) { return std::strerror(errnum); }

}  // namespace isokit::tool
