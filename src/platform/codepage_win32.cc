// codepage_win32.cc -- conversion between UTF-16 and the active ANSI code page.
//
// Every conversion goes one character at a time through the system's converters, so that the
// bounds of the caller's buffer fall between characters and an unconvertible character costs
// exactly one '?'.
#include <windows.h>

#include "platform/platform.h"

namespace isokit::platform {

namespace {

constexpr char kReplacement = '?';

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length in bytes of the character that starts with lead, as the code page frames it; the
// converter then decides whether the sequence is valid.
std::size_t sequenceLength(UINT codePage, unsigned char lead) {
    if (codePage == CP_UTF8) {
        if (lead >= 0xC2 && lead <= 0xDF) return 2;
        if (lead >= 0xE0 && lead <= 0xEF) return 3;
        if (lead >= 0xF0 && lead <= 0xF4) return 4;
        return 1;
    }
    return IsDBCSLeadByteEx(codePage, lead) ? 2 : 1;
}

}  // namespace

std::size_t utf16ToLocal(const char16_t *units, std::size_t count, char *out, std::size_t capacity) {
    if (capacity == 0) return 0;
    const std::size_t room = capacity - 1;  // bytes available before the NUL
    const UINT codePage = GetACP();
    // UTF-8 takes neither flags nor a default character; every other code page gets '?' for what
    // it cannot represent instead of a best-fit look-alike (a different name on the image).
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    static const char kDefault[] = {kReplacement, '\0'};
    const char *defaultChar = codePage == CP_UTF8 ? nullptr : kDefault;

    std::size_t written = 0;
    for (std::size_t i = 0; i < count && units[i] != 0;) {
        const char16_t unit = units[i];
        std::size_t pairUnits = 1;
        char encoded[8];
        int n = 0;
        if (unit < 0x80) {
            encoded[0] = static_cast<char>(unit);
            n = 1;
        } else {
            if (isHighSurrogate(unit) && i + 1 < count && isLowSurrogate(units[i + 1])) pairUnits = 2;
            if (pairUnits == 1 && (isHighSurrogate(unit) || isLowSurrogate(unit))) {
                n = 0;  // a lone surrogate is no character
            } else {
                BOOL usedDefault = FALSE;
                n = WideCharToMultiByte(codePage, flags, reinterpret_cast<const wchar_t *>(units + i),
                                        static_cast<int>(pairUnits), encoded, sizeof encoded, defaultChar,
                                        codePage == CP_UTF8 ? nullptr : &usedDefault);
                // The converter gives a pair it cannot represent one '?' per unit; it is one character.
                if (usedDefault) n = 0;
            }
            if (n <= 0) {
                encoded[0] = kReplacement;
                n = 1;
            }
        }
        if (static_cast<std::size_t>(n) > room - written) break;  // never cut a character
        for (int k = 0; k < n; ++k) out[written++] = encoded[k];
        i += pairUnits;
    }
    out[written] = '\0';
    return written;
}

std::size_t localToUtf16(const char *bytes, std::size_t length, char16_t *out, std::size_t capacity) {
    const UINT codePage = GetACP();
    const auto *in = reinterpret_cast<const unsigned char *>(bytes);
    std::size_t i = 0;
    std::size_t written = 0;
    while (i < length && written < capacity && in[i] != 0) {
        if (in[i] < 0x80) {
            out[written++] = in[i++];
            continue;
        }
        const std::size_t n = sequenceLength(codePage, in[i]);
        bool complete = true;
        for (std::size_t k = 1; k < n; ++k) complete = complete && i + k < length && in[i + k] != 0;
        wchar_t wide[2];
        // An incomplete sequence is invalid whatever the converter would make of its lead byte.
        const int got = complete ? MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes + i,
                                                       static_cast<int>(n), wide, 2)
                                 : 0;
        if (got <= 0) {
            out[written++] = static_cast<char16_t>(kReplacement);
            i += 1;
            continue;
        }
        if (static_cast<std::size_t>(got) > capacity - written) break;  // never split a surrogate pair
        for (int k = 0; k < got; ++k) out[written++] = static_cast<char16_t>(wide[k]);
        i += n;
    }
    return written;
}

}  // namespace isokit::platform
