// image_fields.h -- reading an image's fields back for assertions, byte by byte.
//
// Like the image maker, these never use the library's own helpers, so a fault there cannot hide
// itself in a test that checks what the library wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace isokit::test {

std::uint16_t le16(const std::uint8_t *at);
std::uint16_t be16(const std::uint8_t *at);
std::uint32_t le32(const std::uint8_t *at);
std::uint32_t be32(const std::uint8_t *at);
// A both-endian 32-bit field whose halves agree; fails the test when they differ.
std::uint32_t both32(const std::uint8_t *at);
// The little-endian 32-bit field at offset of an image held as text (as a file reads in).
std::uint32_t le32(std::string_view image, std::size_t offset);

// count bytes from at, for comparisons that print them when they differ.
std::vector<std::uint8_t> bytesAt(const void *at, std::size_t count);

// Zero bytes in [from, to) of a sector; a failure names the first byte that is not.
::testing::AssertionResult allZero(const std::uint8_t *sector, std::size_t from, std::size_t to);

// A directory record found in an image.
struct FoundRecord {
    std::uint32_t sector;  // the sector holding it
    std::size_t offset;    // within that sector
    const std::uint8_t *bytes;
    std::uint8_t length() const { return bytes[0]; }
    std::uint32_t extent() const { return both32(bytes + 2); }
    std::uint32_t dataLength() const { return both32(bytes + 10); }
    std::uint8_t flags() const { return bytes[25]; }
    std::string identifier() const { return std::string(reinterpret_cast<const char *>(bytes + 33), bytes[32]); }
};

// The records of sectors first..first + sectors - 1, "." and ".." included, each sector's up to
// its first length byte below 34. The image grows to hold those sectors first; the pointers stay
// valid until it grows again.
std::vector<FoundRecord> findRecords(std::vector<std::uint8_t> &image, std::uint32_t first, std::uint32_t sectors);

}  // namespace isokit::test
