// Character-set conversion and the byte-field helpers that reader and builder share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/bytes.h"
#include "platform/platform.h"
#include "support/image_fields.h"
#include "support/locale_scope.h"

namespace isokit {
namespace {

using test::bytesAt;
using test::LocaleScope;

// Converts and checks the contract on every call: the count returned leaves out the NUL, and the
// NUL sits right behind the converted bytes.
std::string toLocal(std::u16string_view units, std::size_t capacity = 300) {
    // The 0xFF filling makes sure that a NUL found at out[n] was written by the conversion.
    std::string out(capacity, '\xFF');
    const std::size_t n = platform::utf16ToLocal(units.data(), units.size(), out.data(), capacity);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(std::strlen(out.c_str()), n);
    return out.substr(0, n);
}

// There is no terminator check here: the result is cut by the returned count alone.
std::u16string toUtf16(std::string_view bytes, std::size_t capacity = 300) {
    std::u16string out(capacity, u'\xFFFF');
    const std::size_t n = platform::localToUtf16(bytes.data(), bytes.size(), out.data(), capacity);
    return out.substr(0, n);
}

TEST(CodePage, Utf8LocaleRoundTripsEveryPlaneAndReplacesWhatIsInvalid) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    struct Case {
        const char *name;
        std::u16string units;
        std::string bytes;
    };
    const Case cases[] = {
        {"ascii", u"Long File Name.txt", "Long File Name.txt"},
        {"latin and greek", u"Ünïcødé Ωμέγα", "Ünïcødé Ωμέγα"},
        {"cjk", u"日本語のファイル", "日本語のファイル"},
        {"surrogate pair", u"\xD83D\xDE00 smile", "\xF0\x9F\x98\x80 smile"},
        {"stops at a zero unit", std::u16string(u"ab\0cd", 5), "ab"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toLocal(c.units), c.bytes);
        const std::u16string back = toUtf16(c.bytes);
        // Building from c_str() stops at the first zero unit, so "ab\0cd" is expected back as
        // "ab"; the other cases are compared whole.
        EXPECT_EQ(back, std::u16string(c.units.c_str()));
    }
    EXPECT_EQ(toLocal(u"a\xD800" u"b"), "a?b") << "lone high surrogate";
    EXPECT_EQ(toLocal(u"a\xDC00"), "a?") << "lone low surrogate";
    EXPECT_EQ(toUtf16("a\xFF" "b"), u"a?b") << "invalid byte";
    EXPECT_EQ(toUtf16("\xE6\x97"), u"??") << "truncated sequence: one '?' per byte";
    // C0 AF would decode to '/' if overlong forms were accepted; instead each of the two bytes
    // gives one '?'.
    EXPECT_EQ(toUtf16("\xC0\xAF"), u"??") << "overlong encoding";
    EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"???") << "encoded surrogate";
}

TEST(CodePage, BoundsAreNeverPassedAndCharactersNeverCut) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    // "aé€" is 1 + 2 + 3 bytes; with room for 5 bytes plus the NUL the euro sign does not fit.
    EXPECT_EQ(toLocal(u"aé€", 6), "aé");
    // Six bytes and the NUL fill a capacity of 7 exactly.
    EXPECT_EQ(toLocal(u"aé€", 7), "aé€");
    // A capacity of 1 has room for the NUL alone, so the result is empty but still terminated.
    EXPECT_EQ(toLocal(u"aé€", 1), "");
    // A pair is never split on the way in.
    EXPECT_EQ(toUtf16("a\xF0\x9F\x98\x80", 2), u"a");
    // Both units of the buffer are filled: this direction keeps no room for a terminator, unlike
    // toLocal.
    EXPECT_EQ(toUtf16("abc", 2), u"ab");
}

TEST(CodePage, CharactersOutsideTheCharacterSetBecomeQuestionMarks) {
    LocaleScope locale("C");
    ASSERT_TRUE(locale.ok());
    // One '?' stands for each character, not for each byte it would take in UTF-8.
    EXPECT_EQ(toLocal(u"A\u00E9\u65E5B"), "A??B");
    EXPECT_EQ(toLocal(u"plain"), "plain");
}

TEST(ByteFields, BothEndianStoresAndLoadsAtAnyAlignment) {
    std::uint8_t raw[11] = {};
    format::MutableBytes bytes(raw);
    // Little-endian 04 03 02 01 goes to offsets 1 to 4, then big-endian 01 02 03 04 to offsets 5
    // to 8.
    format::storeBoth32(bytes, 1, 0x0102'0304);
    // Offsets 7 to 10 become 0B 0A 0A 0B, replacing the 03 04 that ended the 32-bit field.
    format::storeBoth16(bytes, 9 - 2, 0x0A0B);  // overlaps deliberately: the last write wins
    const std::uint8_t expected[11] = {0, 4, 3, 2, 1, 1, 2, 0x0B, 0x0A, 0x0A, 0x0B};
    EXPECT_EQ(bytesAt(raw, sizeof raw), bytesAt(expected, sizeof raw));
    // 1150 is 0x047E, stored as 7E 04 00 00 and then as 00 00 04 7E, so both halves agree.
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
    // An empty range may start right at the end, offset 16, but not beyond it.
    EXPECT_TRUE(format::sliceChecked(bytes, 16, 0));
    EXPECT_FALSE(format::sliceChecked(bytes, 17, 0));
    EXPECT_FALSE(format::sliceChecked(bytes, 15, 2));
    // 1 + SIZE_MAX wraps to 0, which a plain check of the sum against 16 would let through.
    EXPECT_FALSE(format::sliceChecked(bytes, 1, SIZE_MAX)) << "offset + length wraps";
    EXPECT_FALSE(format::sliceChecked(bytes, SIZE_MAX, 2));
    std::uint32_t out = 0;
    EXPECT_FALSE(format::addChecked(0xFFFFFFFFu, 1, out));
    // 2048 * 2097151 is 4294965248 and fits in 32 bits; one more makes exactly 2^32, which does
    // not.
    EXPECT_TRUE(format::mulChecked(2048, 2097151, out));
    EXPECT_FALSE(format::mulChecked(2048, 2097152, out));
}

}  // namespace
}  // namespace isokit
