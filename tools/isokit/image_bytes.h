// image_bytes.h -- the tool's reads of numbers and slices from image bytes it reads itself.
//
// Every offset and length taken from an image goes through slice(), which never adds two numbers
// that could wrap; the loads take a span that slice() or the caller has already bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "isokit.h"

namespace isokit::tool {

using Bytes = std::span<const unsigned char>;

// bytes[offset, offset + length), or nullopt when that is not wholly inside bytes.
inline std::optional<Bytes> slice(Bytes bytes, uint64_t offset, uint64_t length) {
    if (offset > bytes.size() || length > bytes.size() - offset) return std::nullopt;
    return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// The loads read bytes[offset..offset + width - 1]; the caller has checked that they exist.
inline uint16_t loadLe16(Bytes bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}
inline uint16_t loadBe16(Bytes bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}
inline uint32_t loadLe32(Bytes bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}
inline uint32_t loadBe32(Bytes bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) << 24 | static_cast<uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<uint32_t>(bytes[offset + 2]) << 8 | static_cast<uint32_t>(bytes[offset + 3]);
}

// A both-endian field: the little-endian half first, the big-endian one behind it.
template <typename T>
struct BothHalves {
    T little = 0;
    T big = 0;
    bool agree() const { return little == big; }
};
inline BothHalves<uint16_t> loadBoth16(Bytes bytes, size_t offset) { return {loadLe16(bytes, offset), loadBe16(bytes, offset + 2)}; }
inline BothHalves<uint32_t> loadBoth32(Bytes bytes, size_t offset) { return {loadLe32(bytes, offset), loadBe32(bytes, offset + 4)}; }

// The sectors that lengthBytes take, rounded up.
inline uint64_t sectorsOf(uint64_t lengthBytes) { return lengthBytes / ISO_SECTOR_SIZE + (lengthBytes % ISO_SECTOR_SIZE != 0 ? 1 : 0); }

}  // namespace isokit::tool
