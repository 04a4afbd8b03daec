// codepage_test.cc -- names converted under the ANSI code page that wine takes from LANG.
//
// ctest runs this program once per code page (1252, 1251, 932) and names the one it expects in
// ISOKIT_EXPECT_ACP, so that a run under the wrong code page fails instead of passing vacuously.
// Each code page has its table: characters it holds, characters it lacks (which must become '?',
// never a best-fit look-alike), a bound that falls inside a character, and a Joliet name that goes
// through a whole build and back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/builder_fixture.h"
#include "support/host_records.h"
#include "platform/platform.h"
#include "support/memory_device.h"

namespace isokit {
namespace {

std::string toLocal(std::u16string_view units, std::size_t capacity = 300) {
    std::string out(capacity, '\xFF');
    const std::size_t n = platform::utf16ToLocal(units.data(), units.size(), out.data(), capacity);
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

std::u16string toUtf16(std::string_view bytes, std::size_t capacity = 300) {
    std::u16string out(capacity, u'\xFFFF');
    const std::size_t n = platform::localToUtf16(bytes.data(), bytes.size(), out.data(), capacity);
    return out.substr(0, n);
}

struct Conversion {
    const char *name;
    std::u16string units;
    std::string bytes;
    bool roundTrips;  // bytes convert back to units
};

struct CodePageCase {
    UINT codePage;
    std::vector<Conversion> conversions;
    std::string jolietName;  // a name in this code page, for the build
};

const std::vector<CodePageCase> &codePageCases() {
    static const std::vector<CodePageCase> cases = {
        {1252,
         {
             {"latin", u"\u00DCn\u00EFc\u00F8d\u00E9 \u20AC", "\xDCn\xEF" "c\xF8" "d\xE9 \x80", true},
             {"greek and cjk are not in it", u"\u03A9\u03BC \u65E5", "?? ?", false},
             {"no best fit: A with macron is not A", u"\u0100b", "?b", false},
             {"a surrogate pair is one character", u"\xD83D\xDE00!", "?!", false},
             {"a lone surrogate", u"a\xDC00" "b", "a?b", false},
         },
         "Caf\xE9 \xFC" "ber.txt"},
        {1251,
         {
             {"cyrillic", u"\u041F\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2", true},
             {"no best fit: e acute is not e", u"\u00E9t\u00E9", "?t?", false},
             {"cjk is not in it", u"\u65E5\u672C", "??", false},
         },
         "\xD4\xE0\xE9\xEB.txt"},
        {932,
         {
             {"kanji and kana", u"\u65E5\u672C\u8A9E\u30D5\u30A1\u30A4\u30EB", "\x93\xFA\x96\x7B\x8C\xEA\x83\x74\x83\x40\x83\x43\x83\x8B", true},
             {"half-width katakana are one byte", u"\uFF71\uFF72", "\xB1\xB2", true},
             {"cyrillic capital is in it, e acute is not", u"\u0416\u00E9", "\x84\x47?", false},
         },
         "\x93\xFA\x96\x7B\x8C\xEA.txt"},
    };
    return cases;
}

const CodePageCase &activeCase() {
    const char *expected = std::getenv("ISOKIT_EXPECT_ACP");
    const UINT acp = GetACP();
    if (expected == nullptr || std::strtoul(expected, nullptr, 10) != acp) {
        ADD_FAILURE() << "running under code page " << acp << ", expected " << (expected ? expected : "(unset)");
    }
    for (const CodePageCase &c : codePageCases())
        if (c.codePage == acp) return c;
    ADD_FAILURE() << "no fixtures for code page " << acp;
    return codePageCases().front();
}

TEST(WindowsCodePage, ConvertsWhatTheCodePageHoldsAndReplacesWhatItLacks) {
    const CodePageCase &c = activeCase();
    for (const Conversion &conv : c.conversions) {
        SCOPED_TRACE(conv.name);
        EXPECT_EQ(toLocal(conv.units), conv.bytes);
        if (conv.roundTrips) {
            EXPECT_EQ(toUtf16(conv.bytes), conv.units);
        }
    }
    EXPECT_EQ(toLocal(std::u16string(u"ab\0cd", 5)), "ab") << "stops at a zero unit";
    EXPECT_EQ(toUtf16(std::string("ab\0cd", 5)), u"ab") << "stops at a NUL byte";
}

TEST(WindowsCodePage, BoundsFallBetweenCharacters) {
    const CodePageCase &c = activeCase();
    // The first conversion's characters, cut by every capacity: the result is always a prefix
    // that ends on a whole character, and converts back to a prefix of the units.
    const Conversion &conv = c.conversions.front();
    for (std::size_t capacity = 1; capacity <= conv.bytes.size() + 1; ++capacity) {
        SCOPED_TRACE(capacity);
        const std::string cut = toLocal(conv.units, capacity);
        EXPECT_LE(cut.size(), capacity - 1);
        EXPECT_EQ(conv.bytes.compare(0, cut.size(), cut), 0);
        const std::u16string back = toUtf16(cut);
        EXPECT_EQ(conv.units.compare(0, back.size(), back), 0) << "a character was cut";
        if (capacity <= conv.units.size()) {
            EXPECT_EQ(toUtf16(conv.bytes, capacity), conv.units.substr(0, capacity));
        }
    }
    EXPECT_EQ(toLocal(u"x", 0), "");
    // A surrogate pair that does not fit whole is not split.
    const std::u16string pair = u"a\xD83D\xDE00";
    EXPECT_EQ(toLocal(pair, 2), "a");
}

TEST(WindowsCodePage, InvalidAndIncompleteSequencesBecomeOneQuestionMarkPerByte) {
    if (GetACP() != 932) GTEST_SKIP() << "single-byte code pages have no invalid sequences";
    EXPECT_EQ(toUtf16("a\x93"), u"a?") << "a lead byte at the end";
    EXPECT_EQ(toUtf16(std::string("\x93\0b", 3)), u"?") << "a lead byte before the NUL";
    EXPECT_EQ(toUtf16("\x93\x20z"), u"? z") << "a lead byte before a byte that is no trail byte";
}

// A Joliet name in the code page goes into the image as UTF-16 and comes back the same bytes.
TEST(WindowsCodePage, JolietNamesRoundTripThroughABuild) {
    const CodePageCase &c = activeCase();
    test::MemoryDevice device;
    const test::DeviceScope scope(device);
    const IsoConfig build = test::MemoryDevice::buildConfig();
    const IsoBuildOptions options{0, 1};
    std::uint32_t handle = IsoOpen(&build, ISO_FORMAT_ISO9660, &options);
    ASSERT_NE(handle, 0u);
    const std::vector<std::uint8_t> iso = test::pack({test::file("NAME.TXT", 5)});
    const std::vector<std::uint8_t> joliet = test::pack({test::file(c.jolietName, 5)});
    ASSERT_EQ(IsoAddDirectory(handle, ISO_TREE_ISO9660, iso.data(), 1), ISO_OK);
    ASSERT_EQ(IsoAddDirectory(handle, ISO_TREE_JOLIET, joliet.data(), 1), ISO_OK);
    const IsoVolumeText text = test::volumeText("2024010112000000", "VOLUME", "APP");
    ASSERT_EQ(IsoFinishImage(handle, &text), ISO_OK);
    device.ensureSector(IsoGetVolumeEnd(handle));
    ASSERT_EQ(IsoClose(), ISO_OK);

    // The identifier on the image is the name in UTF-16 big-endian, with ";1".
    wchar_t wide[64];
    const int units = MultiByteToWideChar(GetACP(), 0, c.jolietName.data(), static_cast<int>(c.jolietName.size()), wide, 64);
    ASSERT_GT(units, 0);
    std::string expectedIdentifier;
    for (int i = 0; i < units; ++i) {
        expectedIdentifier += static_cast<char>(wide[i] >> 8);
        expectedIdentifier += static_cast<char>(wide[i] & 0xFF);
    }
    expectedIdentifier += std::string("\0;\0" "1", 4);
    const std::string imageBytes(device.bytes.begin(), device.bytes.end());
    EXPECT_NE(imageBytes.find(expectedIdentifier), std::string::npos);

    const IsoConfig read = test::MemoryDevice::readConfig();
    handle = IsoOpen(&read, 0, nullptr);
    ASSERT_NE(handle, 0u);
    std::uint32_t size = 0;
    ASSERT_EQ(IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
    std::vector<std::uint8_t> listing(size);
    ASSERT_EQ(IsoListEntries(handle, listing.data(), size, &size, nullptr, nullptr), ISO_OK);
    const auto *info = reinterpret_cast<const IsoEntryInfo *>(listing.data());
    EXPECT_EQ(std::string(IsoEntryName(info)), c.jolietName);
}

}  // namespace
}  // namespace isokit
