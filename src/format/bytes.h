// bytes.h -- little-, big- and both-endian field access over byte spans, and checked slicing.
//
// Image bytes are only ever touched through these helpers: no image value is laid over a struct,
// and no offset taken from an image indexes a buffer without passing sliceChecked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace isokit::format {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// The logical block and sector size of every image this library reads or builds.
inline constexpr std::uint32_t kSectorBytes = 2048;

inline std::uint16_t loadLe16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint16_t loadBe16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t loadLe32(Bytes b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
           (std::uint32_t{b[at + 3]} << 24);
}
inline std::uint32_t loadBe32(Bytes b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           std::uint32_t{b[at + 3]};
}

// Both-endian fields are read from their little-endian half: that is the half every producer
// seen in practice gets right, and it is what this library's reader has always trusted.
inline std::uint32_t loadBoth32(Bytes b, std::size_t at) { return loadLe32(b, at); }
inline std::uint16_t loadBoth16(Bytes b, std::size_t at) { return loadLe16(b, at); }

inline void storeLe16(MutableBytes b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeBe16(MutableBytes b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
inline void storeLe32(MutableBytes b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    b[at + 2] = static_cast<std::uint8_t>(v >> 16);
    b[at + 3] = static_cast<std::uint8_t>(v >> 24);
}
inline void storeBe32(MutableBytes b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 24);
    b[at + 1] = static_cast<std::uint8_t>(v >> 16);
    b[at + 2] = static_cast<std::uint8_t>(v >> 8);
    b[at + 3] = static_cast<std::uint8_t>(v);
}
// Little-endian copy first, then the big-endian copy.
inline void storeBoth16(MutableBytes b, std::size_t at, std::uint16_t v) {
    storeLe16(b, at, v);
    storeBe16(b, at + 2, v);
}
inline void storeBoth32(MutableBytes b, std::size_t at, std::uint32_t v) {
    storeLe32(b, at, v);
    storeBe32(b, at + 4, v);
}

// The four bytes of value in reverse order: the big-endian half of a both-endian field.
constexpr std::uint32_t ByteSwap32(std::uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

// bytes[offset, offset + length) when it lies inside bytes; no addition that can wrap.
inline std::optional<Bytes> sliceChecked(Bytes bytes, std::size_t offset, std::size_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(offset, length);
}

inline bool addChecked(std::uint32_t a, std::uint32_t b, std::uint32_t &out) {
    return !__builtin_add_overflow(a, b, &out);
}
inline bool mulChecked(std::uint32_t a, std::uint32_t b, std::uint32_t &out) {
    return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace isokit::format
