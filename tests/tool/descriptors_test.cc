// descriptors_test.cc -- the tool's own reading of volume descriptors and of the root's system use
// area, on descriptor bytes made here field by field.
#include "descriptors.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using isokit::tool::DescriptorKind;
using isokit::tool::parseDescriptor;

// Builds 2048-byte volume descriptor sectors in memory and checks what parseDescriptor makes of
// them. A sector starts zeroed apart from its type, its standard identifier and a 1 in byte 6; the
// tests then write fields at fixed byte offsets and pass the bytes on with a sector number. The
// parser answers with an optional, so the tests settle whether there is a value before they read
// its fields. The writing helpers work in place, so offset and width must stay inside the sector.
struct Sector {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(2048, 0);
    Sector(unsigned char type, const char *standard = "CD001") {
        bytes[0] = type;
        std::memcpy(&bytes[1], standard, 5);
        bytes[6] = 1;
    }
    // The whole field is blanked first, so "LINUX" in 32 bytes is followed by 27 spaces, which the
    // parser has to strip. The value must not be longer than width, since the copy does not clip
    // it.
    void text(size_t offset, size_t width, const std::string &value) {
        std::memset(&bytes[offset], ' ', width);
        std::memcpy(&bytes[offset], value.data(), value.size());
    }
    // Writes 16-bit units high byte first. The width counts bytes, so 32 bytes hold 16 units; a
    // shorter value is padded with spaces and a longer one is cut.
    void ucs2(size_t offset, size_t width, const std::u16string &value) {
        for (size_t i = 0; i + 1 < width; i += 2) {
            const char16_t unit = i / 2 < value.size() ? value[i / 2] : u' ';
            bytes[offset + i] = static_cast<unsigned char>(unit >> 8);
            bytes[offset + i + 1] = static_cast<unsigned char>(unit & 0xFF);
        }
    }
    // Writes only a little-endian number. Where the format keeps a big-endian copy behind it, that
    // copy stays zero.
    void le32(size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
    // The field takes 17 bytes: 16 digits, then the offset from Greenwich as a signed count of
    // quarter hours.
    void date(size_t offset, const char *digits, int8_t quarterHours) {
        std::memcpy(&bytes[offset], digits, 16);
        bytes[offset + 16] = static_cast<unsigned char>(quarterHours);
    }
};

TEST(Descriptors, PrimaryFieldsAndDatesInUtc) {
    Sector s(1);
    s.text(8, 32, "LINUX");
    s.text(40, 32, "MY_VOLUME");
    s.text(318, 128, "PUBLISHER");
    s.text(446, 128, "PREPARER");
    s.text(574, 128, "APP 1.0");
    s.le32(80, 195);
    s.le32(132, 72);
    s.le32(140, 25);
    // The root's directory record is embedded at byte 156; its extent is at +2 and its data length
    // at +10.
    s.le32(156 + 2, 23);
    s.le32(156 + 10, 2048);
    s.date(813, "2024050112300000", 0);
    s.date(830, "2024050112300000", 8);  // two hours east of Greenwich
    const auto d = parseDescriptor(s.bytes, 16);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->kind, DescriptorKind::Primary);
    EXPECT_EQ(d->sector, 16u);
    EXPECT_EQ(d->systemId, "LINUX");
    EXPECT_EQ(d->volumeId, "MY_VOLUME");
    EXPECT_EQ(d->publisherId, "PUBLISHER");
    EXPECT_EQ(d->preparerId, "PREPARER");
    EXPECT_EQ(d->applicationId, "APP 1.0");
    EXPECT_EQ(d->volumeSpaceSectors, 195u);
    EXPECT_EQ(d->pathTableBytes, 72u);
    EXPECT_EQ(d->pathTableSector, 25u);
    EXPECT_EQ(d->rootSector, 23u);
    EXPECT_EQ(d->rootBytes, 2048u);
    ASSERT_TRUE(d->created.valid);
    EXPECT_EQ(isokit::tool::utcText(d->created.utcSeconds, ' '), "2024-05-01 12:30:00");
    ASSERT_TRUE(d->modified.valid);
    // 8 quarter hours are two hours, so 12:30 local time becomes 10:30 UTC.
    EXPECT_EQ(isokit::tool::utcText(d->modified.utcSeconds, 'T'), "2024-05-01T10:30:00");
}

TEST(Descriptors, Dates) {
    struct Case {
        const char *name;
        const char *digits;
        int8_t offset;
        // A date may be set and still not valid: all '0' digits count as not set, while unreadable
        // digits count as set but invalid.
        bool set, valid;
        const char *utc;
    };
    // The offset is subtracted from local time: -20 quarter hours turn 02:00 into 07:00 the same
    // day, and 0x20, which is 32 quarter hours, turns it into 18:00 the day before.
    const Case cases[] = {
        {"not specified", "0000000000000000", 0, false, false, ""},
        {"west of Greenwich crosses midnight", "2024010102000000", -20, true, true, "2024-01-01 07:00:00"},
        {"blank offset byte reads as 8 hours east", "2024010102000000", 0x20, true, true, "2023-12-31 18:00:00"},
        {"no digits", "20240101ABCD0000", 0, true, false, ""},
        {"month 13", "2024130102000000", 0, true, false, ""},
        {"offset out of range", "2024010102000000", 60, true, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sector s(1);
        s.date(813, c.digits, c.offset);
        const auto d = parseDescriptor(s.bytes, 16);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->created.set, c.set);
        EXPECT_EQ(d->created.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(isokit::tool::utcText(d->created.utcSeconds, ' '), c.utc);
        }
    }
}

TEST(Descriptors, KindsOfDescriptor) {
    struct Case {
        const char *name;
        unsigned char type;
        const char *escapes;
        bool isDescriptor;
        DescriptorKind kind;
        int level;
    };
    const Case cases[] = {
        {"boot record", 0, "", true, DescriptorKind::Boot, 0},
        {"Joliet level 1", 2, "%/@", true, DescriptorKind::Joliet, 1},
        {"Joliet level 2", 2, "%/C", true, DescriptorKind::Joliet, 2},
        {"Joliet level 3", 2, "%/E", true, DescriptorKind::Joliet, 3},
        {"other supplementary", 2, "%/F", true, DescriptorKind::Supplementary, 0},
        {"partition", 3, "", true, DescriptorKind::Partition, 0},
        {"terminator", 255, "", true, DescriptorKind::Terminator, 0},
        {"unknown type", 7, "", false, DescriptorKind::Primary, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sector s(c.type);
        std::memcpy(&s.bytes[88], c.escapes, std::strlen(c.escapes));
        const auto d = parseDescriptor(s.bytes, 17);
        ASSERT_EQ(d.has_value(), c.isDescriptor);
        // An unknown type has no value to look into, so its kind and level in the table are
        // placeholders.
        if (!d) continue;
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_EQ(d->jolietLevel, c.level);
    }
    EXPECT_FALSE(parseDescriptor(Sector(1, "CD002").bytes, 16).has_value());
    EXPECT_FALSE(parseDescriptor(std::vector<unsigned char>(100, 0), 16).has_value()) << "a short buffer";

    Sector boot(0);
    boot.text(7, 32, "TEST BOOT SYSTEM");
    EXPECT_EQ(parseDescriptor(boot.bytes, 17)->bootSystemId, "TEST BOOT SYSTEM");
}

TEST(Descriptors, JolietTextsAreUcs2) {
    Sector s(2);
    std::memcpy(&s.bytes[88], "%/E", 3);
    s.ucs2(40, 32, u"Übersicht \U0001F600");  // a character beyond the BMP as a surrogate pair
    s.ucs2(574, 128, u"APP");
    s.bytes[8] = 0xD8;  // a lone high surrogate, then a space
    s.bytes[9] = 0x00;
    const auto d = parseDescriptor(s.bytes, 17);
    ASSERT_TRUE(d.has_value());
    // The pair of surrogate units must be joined into one character, which takes four bytes in
    // UTF-8.
    EXPECT_EQ(d->volumeId, "Übersicht \xF0\x9F\x98\x80");
    EXPECT_EQ(d->applicationId, "APP");
    // The unpaired unit comes out as U+FFFD, and the other 30 bytes of the field, still zero, add
    // nothing.
    EXPECT_EQ(d->systemId, "\xEF\xBF\xBD");
}

}  // namespace
