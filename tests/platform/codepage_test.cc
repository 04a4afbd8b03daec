// Conversion between UTF-16 and the thread's character set, under the locales a POSIX host offers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "support/locale_scope.h"

namespace isokit {
namespace {

using test::LocaleScope;

// The buffer starts out as 0xFF bytes, so the NUL found at out[n] must have been written by the
// conversion. Comparing strlen with n also rules out a NUL among the counted bytes. The capacity
// includes the terminator: 6 bytes of text need 7.
std::string toLocal(std::u16string_view units, std::size_t capacity = 300) {
    std::string out(capacity, '\xFF');
    const std::size_t n = platform::utf16ToLocal(units.data(), units.size(), out.data(), capacity);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(std::strlen(out.c_str()), n);
    return out.substr(0, n);
}

// Capacity counts UTF-16 units, and no terminator is looked for: "abc" with a capacity of 2 fills
// both units.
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
        // c_str() cuts the expected units at their first zero, so u"ab\0cd" is compared as u"ab";
        // the other cases hold no zero and stay whole.
        EXPECT_EQ(back, std::u16string(c.units.c_str()));
    }
    // The literal is split because a hex escape takes in every hex digit behind it, and b is one.
    EXPECT_EQ(toLocal(u"a\xD800" u"b"), "a?b") << "lone high surrogate";
    EXPECT_EQ(toLocal(u"a\xDC00"), "a?") << "lone low surrogate";
    EXPECT_EQ(toUtf16("a\xFF" "b"), u"a?b") << "invalid byte";
    EXPECT_EQ(toUtf16("\xE6\x97"), u"??") << "truncated sequence: one '?' per byte";
    EXPECT_EQ(toUtf16("\xC0\xAF"), u"??") << "overlong encoding";
    EXPECT_EQ(toUtf16("\xED\xA0\x80"), u"???") << "encoded surrogate";
}

TEST(CodePage, BoundsAreNeverPassedAndCharactersNeverCut) {
    LocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    // "aé€" is 1 + 2 + 3 bytes; with room for 5 bytes plus the NUL the euro sign does not fit.
    EXPECT_EQ(toLocal(u"aé€", 6), "aé");
    EXPECT_EQ(toLocal(u"aé€", 7), "aé€");
    // One byte of room holds just the NUL, so the result is empty.
    EXPECT_EQ(toLocal(u"aé€", 1), "");
    // A pair is never split on the way in.
    EXPECT_EQ(toUtf16("a\xF0\x9F\x98\x80", 2), u"a");
    EXPECT_EQ(toUtf16("abc", 2), u"ab");
}

TEST(CodePage, CharactersOutsideTheCharacterSetBecomeQuestionMarks) {
    LocaleScope locale("C");
    ASSERT_TRUE(locale.ok());
    // One '?' stands for each character, not for each of its UTF-8 bytes: U+00E9 and U+65E5 would
    // take 2 + 3 bytes there but give two marks.
    EXPECT_EQ(toLocal(u"A\u00E9\u65E5B"), "A??B");
    EXPECT_EQ(toLocal(u"plain"), "plain");
}

}  // namespace
}  // namespace isokit
