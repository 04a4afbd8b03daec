// image_fields.cc -- an image's fields read back byte by byte.
#include "support/image_fields.h"

#include <gtest/gtest.h>

namespace isokit::test {

namespace {
// Reads little-endian, big-endian and both-endian numbers out of raw image bytes and walks
// directory sectors for their records. Values are put together byte by byte, so neither the
// machine's byte order nor alignment matters. A found record points into the image instead of
// copying it, and its extent and data length decode through both32, so a mismatch between halves
// surfaces when a test reads the field.
constexpr std::size_t kSectorBytes = 2048;
constexpr std::size_t kSmallestRecord = 34;
}  // namespace

std::uint16_t le16(const std::uint8_t *at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::uint16_t be16(const std::uint8_t *at) { return static_cast<std::uint16_t>(at[1] | at[0] << 8); }
std::uint32_t le32(const std::uint8_t *at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}
std::uint32_t be32(const std::uint8_t *at) {
    return std::uint32_t{at[3]} | std::uint32_t{at[2]} << 8 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[0]} << 24;
}

std::uint32_t le32(std::string_view image, std::size_t offset) {
    return le32(reinterpret_cast<const std::uint8_t *>(image.data()) + offset);
}

std::uint32_t both32(const std::uint8_t *at) {
    // Not fatal: the test goes on with the little-endian half.
    EXPECT_EQ(le32(at), be32(at + 4)) << "both-endian halves differ";
    return le32(at);
}

std::vector<std::uint8_t> bytesAt(const void *at, std::size_t count) {
    const auto *bytes = static_cast<const std::uint8_t *>(at);
    return std::vector<std::uint8_t>(bytes, bytes + count);
}

::testing::AssertionResult allZero(const std::uint8_t *sector, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (sector[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " is " << int{sector[i]};
    }
    return ::testing::AssertionSuccess();
}

std::vector<FoundRecord> findRecords(std::vector<std::uint8_t> &image, std::uint32_t first, std::uint32_t sectors) {
    const std::size_t end = (std::size_t{first} + sectors) * kSectorBytes;
    // Growing comes before any pointer is taken, as it may move the bytes.
    if (image.size() < end) image.resize(end, 0);
    std::vector<FoundRecord> out;
    for (std::uint32_t s = first; s < first + sectors; ++s) {
        const std::uint8_t *bytes = image.data() + std::size_t{s} * kSectorBytes;
        std::size_t offset = 0;
        // A zero length byte marks unused space, so the walk moves to the next sector.
        while (offset + kSmallestRecord <= kSectorBytes && bytes[offset] >= kSmallestRecord) {
            out.push_back({s, offset, bytes + offset});
            offset += bytes[offset];
        }
    }
    return out;
}

}  // namespace isokit::test
