// codepage.cc -- conversion between UTF-16 and the calling thread's LC_CTYPE character set.
//
// The character set is whatever the host selected with setlocale or uselocale. UTF-8, by far the
// usual case, is encoded and decoded here directly; any other set goes through the C library's
// wcrtomb and mbrtowc, which follow the thread's locale.
#include <langinfo.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace isokit::platform {

namespace {

// Converts text between UTF-16 and the thread's character set one character at a time, with a
// char32_t code point as the step in between. Both directions pass ASCII straight through and look
// up the locale at most once per call to choose between the UTF-8 helpers and the C library. The
// mbstate_t is local to each call, so no partial character carries over to the next one. An
// unconvertible character becomes '?' and the conversion goes on behind it.
constexpr char32_t kReplacement = U'?';

// The match is exact: a codeset spelled any other way takes the C library route.
bool localeIsUtf8() {
    const char *codeset = nl_langinfo(CODESET);
    return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Needs room for four bytes at out and a cp of at most 0x10FFFF. Surrogates are not checked here;
// utf16ToLocal has replaced lone ones before the call. U+20AC becomes E2 82 AC.
std::size_t encodeUtf8(char32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Decodes one UTF-8 sequence at bytes[0..length). Returns the bytes consumed (0 when invalid).
std::size_t decodeUtf8(const unsigned char *bytes, std::size_t length, char32_t &cp) {
    const unsigned char lead = bytes[0];
    std::size_t need;
    char32_t min;
    // C0 and C1 could only start overlong forms, and F5 upwards would exceed 0x10FFFF, so neither
    // counts as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2, min = 0x80, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3, min = 0x800, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to bytes[need - 1].
    if (length < need) return 0;
    for (std::size_t k = 1; k < need; ++k) {
        if ((bytes[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (bytes[k] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past Unicode's end (F4 90 80
    // 80 gives 0x110000) and encoded surrogates (ED A0 80 gives 0xD800).
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return need;
}

}  // namespace

std::size_t utf16ToLocal(const char16_t *units, std::size_t count, char *out, std::size_t capacity) {
    // Without this, capacity - 1 would wrap around to a huge room.
    if (capacity == 0) return 0;
    const std::size_t room = capacity - 1;  // bytes available before the NUL
    std::size_t written = 0;
    std::size_t i = 0;
    // Names are mostly ASCII, which every supported character set encodes as itself.
    while (i < count && units[i] != 0 && units[i] < 0x80 && written < room) out[written++] = static_cast<char>(units[i++]);
    // A name that is all ASCII, or that already fills the buffer, skips the locale lookup.
    if (i < count && units[i] != 0 && written < room) {
        const bool utf8 = localeIsUtf8();
        std::mbstate_t state{};
        for (; i < count; ++i) {
            const char16_t unit = units[i];
            if (unit == 0) break;
            char32_t cp = unit;
            std::size_t pairUnits = 1;
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00);
                pairUnits = 2;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                cp = kReplacement;
            }
            char encoded[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
            std::size_t n;
            if (cp < 0x80) {
                encoded[0] = static_cast<char>(cp);
                n = 1;
            } else if (utf8) {
                n = encodeUtf8(cp, encoded);
            } else {
                n = std::wcrtomb(encoded, static_cast<wchar_t>(cp), &state);
                // A failed wcrtomb leaves the state unspecified, so it is reset before the next
                // character.
                if (n == static_cast<std::size_t>(-1) || n == 0) {
                    state = std::mbstate_t{};
                    encoded[0] = static_cast<char>(kReplacement);
                    n = 1;
                }
            }
            // written never exceeds room, so the subtraction cannot wrap.
            if (n > room - written) break;  // never cut a character
            std::memcpy(out + written, encoded, n);
            written += n;
            // The loop's own ++i passes one unit; this adds the low surrogate of a pair.
            i += pairUnits - 1;
        }
    }
    out[written] = '\0';
    return written;
}

std::size_t localToUtf16(const char *bytes, std::size_t length, char16_t *out, std::size_t capacity) {
    const bool utf8 = localeIsUtf8();
    const auto *in = reinterpret_cast<const unsigned char *>(bytes);
    std::mbstate_t state{};
    std::size_t i = 0;
    std::size_t written = 0;
    while (i < length && written < capacity) {
        const unsigned char lead = in[i];
        if (lead == 0) break;
        char32_t cp;
        if (lead < 0x80) {
            cp = lead;
            i += 1;
        } else if (utf8) {
            const std::size_t n = decodeUtf8(in + i, length - i, cp);
            if (n == 0) cp = kReplacement, i += 1; else i += n;
        } else {
            wchar_t wide = 0;
            const std::size_t n = std::mbrtowc(&wide, bytes + i, length - i, &state);
            // The result -2 means the input ended inside a character; the reset drops the
            // half-read bytes from the state.
            if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) ||
                static_cast<std::uint32_t>(wide) > 0x10FFFF) {
                state = std::mbstate_t{};
                cp = kReplacement;
                i += 1;
            } else {
                cp = static_cast<char32_t>(wide);
                i += n;
            }
        }
        if (cp >= 0x10000) {
            // A pair that does not fit is left out whole.
            if (capacity - written < 2) break;
            // U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
            out[written++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[written++] = static_cast<char16_t>(cp);
        }
    }
    // No terminator is written, so the caller has to use this count.
    return written;
}

}  // namespace isokit::platform
