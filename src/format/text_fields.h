// text_fields.h -- space-padded descriptor text fields and big-endian UCS-2 identifiers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace isokit::format {

inline constexpr std::uint8_t kBlank = 0x20;

// bytes[at, at + length) = blanks (0x20).
inline void fillBlanks(MutableBytes b, std::size_t at, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) b[at + i] = kBlank;
}

// bytes[at, at + length) = UCS-2 spaces, the pair 0x00 0x20; length is even.
inline void fillUcs2Spaces(MutableBytes b, std::size_t at, std::size_t length) {
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        b[at + i] = 0x00;
        b[at + i + 1] = kBlank;
    }
}

// Stores count UTF-16 units at bytes[at], each high byte first, as Joliet names are recorded.
inline void storeUcs2Be(MutableBytes b, std::size_t at, const char16_t *units, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) storeBe16(b, at + 2 * i, static_cast<std::uint16_t>(units[i]));
}

}  // namespace isokit::format
