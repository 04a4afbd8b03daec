// The byte-field helpers that reader and builder share.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/bytes.h"
#include "support/image_fields.h"

namespace isokit {
namespace {

using test::bytesAt;

TEST(ByteFields, BothEndianStoresAndLoadsAtAnyAlignment) {
    std::uint8_t raw[11] = {};
    format::MutableBytes bytes(raw);
    format::storeBoth32(bytes, 1, 0x0102'0304);
    format::storeBoth16(bytes, 9 - 2, 0x0A0B);  // overlaps deliberately: the last write wins
    const std::uint8_t expected[11] = {0, 4, 3, 2, 1, 1, 2, 0x0B, 0x0A, 0x0A, 0x0B};
    EXPECT_EQ(bytesAt(raw, sizeof raw), bytesAt(expected, sizeof raw));
    std::uint8_t record[8] = {0x7E, 0x04, 0, 0, 0, 0, 0x04, 0x7E};
    EXPECT_EQ(format::loadBoth32(record, 0), 1150u);
    EXPECT_EQ(format::loadBe32(record, 4), 1150u);
    EXPECT_EQ(format::loadLe16(record, 0), 0x047Eu);
    EXPECT_EQ(format::loadBe16(record, 6), 0x047Eu);
    EXPECT_EQ(format::ByteSwap32(0x11223344u), 0x44332211u);
}

TEST(ByteFields, CheckedSliceRejectsEveryRangePastTheEnd) {
    const std::uint8_t raw[16] = {};
    const format::Bytes bytes(raw);
    EXPECT_TRUE(format::sliceChecked(bytes, 0, 16));
    EXPECT_TRUE(format::sliceChecked(bytes, 16, 0));
    EXPECT_FALSE(format::sliceChecked(bytes, 17, 0));
    EXPECT_FALSE(format::sliceChecked(bytes, 15, 2));
    EXPECT_FALSE(format::sliceChecked(bytes, 1, SIZE_MAX)) << "offset + length wraps";
    EXPECT_FALSE(format::sliceChecked(bytes, SIZE_MAX, 2));
    std::uint32_t out = 0;
    EXPECT_FALSE(format::addChecked(0xFFFFFFFFu, 1, out));
    EXPECT_TRUE(format::mulChecked(2048, 2097151, out));
    EXPECT_FALSE(format::mulChecked(2048, 2097152, out));
}

}  // namespace
}  // namespace isokit
