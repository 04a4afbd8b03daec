// messages.cc -- error and warning lines on standard error.
#include "messages.h"

#include <langinfo.h>

#include <cstdio>
#include <cstring>

namespace isokit::tool {

namespace {

void (*transientEraser)() = nullptr;

void emit(std::string_view prefix, std::string_view text) {
    if (transientEraser != nullptr) transientEraser();
    std::fflush(stdout);
    // Names in a message are quoted already; this catches any other text that came from outside
    // (a system message, an image's bytes), so that a message is always one harmless line.
    fmt::print(stderr, "isokit: {}{}\n", prefix, escapeControls(text));
}

bool utf8Locale() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

// The length of the well-formed UTF-8 character at text[at], 0 when the bytes there are none.
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

void appendEscaped(std::string &out, unsigned char byte) { out += fmt::format("\\x{:02x}", byte); }

// Appends text with its controls escaped; with names set, backslashes and slashes as well.
void escapeInto(std::string &out, std::string_view text, bool names) {
    const bool utf8 = utf8Locale();
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80 || !utf8) {
            // One byte, one character: the C0 controls and DEL, and in a single-byte character set
            // the bytes 0x80..0x9F too.
            const bool control = byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F);
            if (control || (names && byte == '/')) {
                appendEscaped(out, byte);
            } else if (names && byte == '\\') {
                out += "\\\\";
            } else {
                out.push_back(static_cast<char>(byte));
            }
            ++at;
            continue;
        }
        const size_t length = utf8Length(text, at);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
        if (length == 0 || (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F)) {
            const size_t bytes = length == 0 ? 1 : length;
            for (size_t i = 0; i < bytes; ++i) appendEscaped(out, static_cast<unsigned char>(text[at + i]));
            at += bytes;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
}

// before, then text escaped (names: as a name), then after.
std::string escaped(std::string_view before, std::string_view text, bool names, std::string_view after) {
    std::string out;
    out.reserve(before.size() + text.size() + after.size());
    out.append(before);
    escapeInto(out, text, names);
    out.append(after);
    return out;
}

}  // namespace

void reportError(std::string_view text) { emit("", text); }

void reportWarning(std::string_view text) { emit("warning: ", text); }

void reportNotice(std::string_view text) { emit("note: ", text); }

std::string usageText(std::string_view command, std::string_view text) {
    return fmt::format("isokit: {}\nRun '{} --help' for the usage.\n", text, command);
}

int reportUsage(std::string_view subcommand, std::string_view text) {
    std::fputs(usageText(fmt::format("isokit {}", subcommand), text).c_str(), stderr);
    return 2;
}

void setTransientLineEraser(void (*eraser)()) { transientEraser = eraser; }

std::string escapeControls(std::string_view text) { return escaped("", text, false, ""); }

std::string escapeName(std::string_view name) { return escaped("", name, true, ""); }

std::string escapeSeparators(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '/') {
            out += "\\x2f";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string quote(std::string_view name) { return escaped("'", name, false, "'"); }

std::string systemError(int errnum) { return std::strerror(errnum); }

}  // namespace isokit::tool
