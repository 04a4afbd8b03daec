// iso_names_test.cc -- the ISO 9660 and Joliet names the build gives to source names, and their order.
#include <algorithm>
#include <clocale>
#include <random>

#include <gtest/gtest.h>

#include "iso_names.h"

namespace isokit::tool {
namespace {

// Every test here runs the naming functions on source names and compares the exact results, so the
// fixture first sets a UTF-8 character type for the process. Expectations with characters beyond
// ASCII rest on that: one '_' for a character of several bytes, and a Joliet name given back when
// its bytes are no text. The single-name rules are tested first; the clash tests then build on
// them, since a numbered name is a natural name cut and suffixed.
class IsoNames : public ::testing::Test {
protected:
    // setlocale returns null where the locale is not installed. The fatal assertion then keeps the
    // test body from running, so a missing locale shows up here and not as a series of wrong
    // names.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(IsoNames, NaturalNames) {
    struct Case {
        std::string source;
        bool directory;
        std::string expected;
    };
    // Only the last '.' separates an extension, and only with something before it: "version.1.2"
    // becomes "VERSION_1.2", while the leading '.' of ".bashrc" turns into '_'. Upper-casing comes
    // with the replacement, so names already in the allowed set pass unchanged.
    const Case cases[] = {
        {"readme.txt", false, "README.TXT"},
        {"Makefile", false, "MAKEFILE"},
        {"archive.tar.gz", false, "ARCHIVE_TAR.GZ"},
        {".bashrc", false, "_BASHRC"},
        {"trailing.", false, "TRAILING"},
        {"with space-and+signs.c", false, "WITH_SPACE_AND_SIGNS.C"},
        {"Änderung.txt", false, "_NDERUNG.TXT"},    // one '_' per character, not per byte
        {"日本語.md", false, "___.MD"},
        {"x.properties", false, "X.PROPERTI"},      // extensions keep 8 characters
        {"version.1.2", false, "VERSION_1.2"},
        {std::string(40, 'a') + ".txt", false, std::string(25, 'A') + ".TXT"},  // 29 with the dot
        {std::string(40, 'b'), false, std::string(28, 'B')},  // 29 with the '.' before the empty extension
        {"My dir.d", true, "MY_DIR_D"},               // no '.' in a directory name
        {std::string(40, 'c'), true, std::string(31, 'C')},
        {"UPPER_123", true, "UPPER_123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(naturalIsoName(c.source, c.directory), c.expected);
    }
}

// The '.' is added only together with the version, and only if the name has none: "README" gives
// "README.;1" with the suffix and stays "README" without it.
TEST_F(IsoNames, FileIdentifiersCarryTheSeparatorWithTheVersion) {
    struct Case {
        const char *name;
        bool versionSuffix;
        const char *identifier;
    };
    const Case cases[] = {
        {"README", true, "README.;1"},
        {"README.TXT", true, "README.TXT;1"},
        {"A_1", true, "A_1.;1"},
        {"README", false, "README"},
        {"README.TXT", false, "README.TXT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isoFileIdentifier(c.name, c.versionSuffix), c.identifier);
    }
    // The longest names stay within 31 characters with everything recorded.
    for (const std::string &source : {std::string(40, 'b'), std::string(40, 'a') + ".txt", std::string(40, 'c') + ".properties"}) {
        SCOPED_TRACE(source);
        // The sums differ but the total is the same: 28 + ".;1", 25 + ".TXT;1" and 20 +
        // ".PROPERTI;1" are 31 characters each. A longer natural name would break the limit only
        // once the version is added.
        EXPECT_EQ(isoFileIdentifier(naturalIsoName(source, false), true).size(), 31u);
    }
    // Both sources are cut to the same 28 letters. 'E' sorts before 'e', so the second request
    // keeps the natural name and the first is numbered; its base shrinks to 26 to make room for
    // "_1", and the identifier is again 26 + 2 + 3 = 31.
    const std::vector<std::string> numbered = assignIsoNames({{std::string(40, 'e'), false}, {std::string(40, 'E'), false}});
    EXPECT_EQ(isoFileIdentifier(numbered[0], true), std::string(26, 'E') + "_1.;1");
}

// Among sources with one natural name, the first in byte order keeps it, wherever it stands in the
// requests: "A.txt" beats "a.txt". The others get "_1", "_2" and so on before the extension,
// passing over any number that is some other entry's natural name. Results stay in request order,
// so whole vectors can be compared.
TEST_F(IsoNames, ClashesGetNumberedAndNaturalNamesWin) {
    struct Case {
        const char *name;
        std::vector<IsoNameRequest> requests;
        std::vector<std::string> expected;
    };
    const std::string longA = std::string(30, 'x') + "-one.txt", longB = std::string(30, 'x') + "-two.txt";
    const std::string longDir1 = std::string(40, 'd') + "1", longDir2 = std::string(40, 'd') + "2";
    const Case cases[] = {
        {"case only", {{"a.txt", false}, {"A.txt", false}}, {"A_1.TXT", "A.TXT"}},
        {"a numbered name never takes a natural one",
         {{"a.txt", false}, {"A.txt", false}, {"a_1.txt", false}},
         {"A_2.TXT", "A.TXT", "A_1.TXT"}},
        {"file and directory of one name", {{"docs", true}, {"docs.", false}}, {"DOCS", "DOCS_1"}},
        {"cut names that meet", {{longA, false}, {longB, false}}, {std::string(25, 'X') + ".TXT", std::string(23, 'X') + "_1.TXT"}},
        {"long directory names", {{longDir1, true}, {longDir2, true}},
         {std::string(31, 'D'), std::string(29, 'D') + "_1"}},
        {"no clash", {{"one", false}, {"two", true}}, {"ONE", "TWO"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assignIsoNames(c.requests), c.expected);
    }
}

TEST_F(IsoNames, ResultDoesNotDependOnTheOrderGiven) {
    std::vector<std::string> sources;
    // Distinct names (as in one directory) that clash in many ways once upper-cased.
    for (int i = 0; i < 40; ++i) {
        // The parity, i % 7 and i / 14 together determine i, so no two sources are equal. Clashes
        // come from case and from '+' turning into '_': i = 1 gives "Name1.txt" and i = 8 gives
        // "name1.txt", both NAME1.TXT.
        sources.push_back((i % 2 ? "Name" : "name") + std::to_string(i % 7) + std::string(static_cast<size_t>(i / 14), '+') +
                          (i % 3 ? ".txt" : ""));
    }
    std::vector<IsoNameRequest> requests;
    for (const std::string &source : sources) requests.push_back(IsoNameRequest{source, false});
    const std::vector<std::string> names = assignIsoNames(requests);
    // A copy is sorted because names must keep its request order for the comparison with the
    // shuffled run below.
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "names are unique";

    std::vector<size_t> order(requests.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    std::vector<IsoNameRequest> shuffled;
    for (const size_t i : order) shuffled.push_back(requests[i]);
    const std::vector<std::string> again = assignIsoNames(shuffled);
    // Request k of the second run is request order[k] of the first, so the names are matched
    // through the permutation.
    for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(again[k], names[order[k]]);
    for (const std::string &name : names) {
        EXPECT_LE(name.size(), kIsoFileNameMax);
        EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_."), std::string::npos) << name;
        EXPECT_LE(std::count(name.begin(), name.end(), '.'), 1);
    }
}

// The extension counts only when the parts before the '.' are equal: "A.X" precedes "AB" because
// "A" precedes "AB". A missing extension sorts first, and equal names are not less than each
// other, as a sort's comparison requires.
TEST_F(IsoNames, RecordOrderComparesNameThenExtension) {
    struct Case {
        const char *a;
        const char *b;
        bool less;
    };
    const Case cases[] = {
        {"A", "B", true},        {"AB", "A.X", false},    {"A.X", "AB", true},     {"A", "A_", true},
        {"A.TXT", "A_B", true},  {"A.B", "A.C", true},    {"A.C", "A.B", false},   {"ABC", "ABC", false},
        {"A", "A.B", true},      {"A.B", "A", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(isoNameLess(c.a, c.b), c.less);
    }
}

// Case, spaces and dots survive here, so far fewer names meet than in the ISO 9660 tree. A name
// that needs no change has priority over all changed ones; changed names that meet are then served
// in byte order, which is why "x*.txt" gets "_1" and "x?.txt" gets "_2". A name that cannot be
// decoded comes back whole, even its ':'.
TEST_F(IsoNames, JolietNamesLoseForbiddenCharactersOnly) {
    struct Case {
        const char *name;
        std::vector<IsoNameRequest> requests;
        std::vector<std::string> expected;
    };
    // 110 units each; with "_1" the first would be 112.
    const std::string longChanged = std::string(105, 'l') + ":.txt", longKept = std::string(105, 'l') + "_.txt";
    const Case cases[] = {
        {"kept as they are",
         {{"README.", false}, {"...", false}, {"Grüße 日本.txt", false}, {"a b+c,d", true}, {"\x7F\xC2\x80", false}},
         {"README.", "...", "Grüße 日本.txt", "a b+c,d", "\x7F\xC2\x80"}},
        {"every forbidden character",
         {{"a*b/c:d;e?f\\g", false}, {"tab\there\x1Fx", false}, {"notes;1", false}},
         {"a_b_c_d_e_f_g", "tab_here_x", "notes_1"}},
        {"a name that is fine keeps it", {{"a:b", false}, {"a_b", false}}, {"a_b_1", "a_b"}},
        {"numbered before the extension, directories at the end",
         {{"x?.txt", false}, {"x*.txt", false}, {"x_.txt", false}, {"d:", true}, {"d_", true}},
         {"x__2.txt", "x__1.txt", "x_.txt", "d__1", "d_"}},
        {"a numbered name never takes a kept one", {{"a:b", false}, {"a?b", false}, {"a_b_1", false}}, {"a_b", "a_b_2", "a_b_1"}},
        {"numbered within the limit", {{longChanged, false}, {longKept, false}}, {std::string(104, 'l') + "_1.txt", longKept}},
        {"not text in this character set: given back", {{"bad\xFF:", false}}, {"bad\xFF:"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assignJolietNames(c.requests), c.expected);
    }

    // As with the ISO 9660 names, the order of the requests does not matter.
    std::vector<IsoNameRequest> requests = {{"a:b", false}, {"a?b", false}, {"a*b", false}, {"a_b", false}};
    const std::vector<std::string> names = assignJolietNames(requests);
    std::reverse(requests.begin(), requests.end());
    std::vector<std::string> reversed = assignJolietNames(requests);
    // Reversing the result as well puts each name back at the position of its original request.
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, names);
}

// Directories far larger than the cases above: every name meets others, in either tree, and each
// must still get the name the rules give it whatever order the entries come in.
TEST_F(IsoNames, ClashesInALargeDirectoryAreResolvedByTheRules) {
    constexpr int kGroups = 3000;
    std::vector<std::string> sources;
    for (int g = 0; g < kGroups; ++g) {
        const std::string n = std::to_string(g);
        // All three are "N<g>" in the ISO 9660 tree (a trailing '.' separates nothing); in byte
        // order "N<g>" < "n<g>" < "n<g>.".
        for (const std::string &s : {"n" + n + ".", "N" + n, "n" + n}) sources.push_back(s);
    }
    std::vector<size_t> order(sources.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<IsoNameRequest> requests;
    for (const size_t i : order) requests.push_back(IsoNameRequest{sources[i], false});
    const std::vector<std::string> iso = assignIsoNames(requests);
    for (size_t k = 0; k < order.size(); ++k) {
        // i is the place in the unshuffled list: i / 3 is the group and i % 3 the spelling. Source
        // 7 is "N2", first in byte order, and keeps "N2"; source 6, "n2.", comes last and gets
        // "N2_2".
        const size_t i = order[k];
        const std::string natural = "N" + std::to_string(i / 3);
        const char *const endings[] = {"_2", "", "_1"};
        ASSERT_EQ(iso[k], natural + endings[i % 3]) << sources[i];
    }

    // Joliet: only the names with a forbidden character change, and those that then meet a kept
    // name are numbered; the list form gives a name to the changed entries alone.
    requests.clear();
    for (int g = 0; g < kGroups; ++g) {
        sources[2 * g] = "a" + std::to_string(g) + ":";
        // Odd groups hold a kept name that the changed one runs into, even groups do not: "a3:"
        // beside "a3_" becomes "a3__1", while "a4:" beside "a4-" is simply "a4_".
        sources[2 * g + 1] = "a" + std::to_string(g) + (g % 2 ? "_" : "-");
    }
    // The list still holds three names per group from the first half; the loop overwrote two per
    // group, and the leftover tail must go before the requests are built.
    sources.resize(2 * kGroups);
    for (const std::string &s : sources) requests.push_back(IsoNameRequest{s, false});
    const NameList joliet = assignJolietNameList(requests);
    const std::vector<std::string> jolietStrings = assignJolietNames(requests);
    for (int g = 0; g < kGroups; ++g) {
        const std::string base = "a" + std::to_string(g);
        SCOPED_TRACE(base);
        ASSERT_TRUE(joliet.given(2 * g));
        EXPECT_EQ(joliet[2 * g], base + (g % 2 ? "__1" : "_"));
        // An entry without a given name keeps its source name; the string form fills that in, as
        // the last check shows.
        EXPECT_FALSE(joliet.given(2 * g + 1));
        EXPECT_EQ(jolietStrings[2 * g], joliet[2 * g]);
        EXPECT_EQ(jolietStrings[2 * g + 1], sources[2 * g + 1]);
    }
}

}  // namespace
}  // namespace isokit::tool
