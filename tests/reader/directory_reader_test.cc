// Decoding directory records, and where reading a directory stops.
#include <cstring>
#include <tuple>

#include "reader/reader.h"
#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;
using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Many tests put further records in sectors 21, 22 and 23, directly behind the root, so that a
// read going too far or stopping too soon shows up in the names as well as in the sectors read.
constexpr std::uint32_t kRoot = 20;

// Descriptors whose root is kRoot and whose type-L path table is at limit; with joliet, a Joliet
// descriptor at 17 names the same root.
Image descriptorsFor(std::uint32_t limit, bool joliet = false) {
    // The terminator follows the last descriptor without a gap: at 17, or at 18 when the Joliet
    // descriptor takes 17. The directory itself is left to the caller, who has to write it at
    // kRoot before opening the image.
    Image image;
    writeDescriptor(image, 16, primaryDescriptor(kRoot, limit));
    if (joliet) writeDescriptor(image, 17, jolietDescriptor(kRoot, limit));
    writeDescriptor(image, joliet ? 18 : 17, terminator());
    return image;
}

// The identifier is used as given, so a version such as ";1" has to be part of it. Every record
// names extent 100, where nothing needs to be stored, since listing a directory uses the records
// alone.
Record file(const std::string &identifier, std::uint32_t size = 10, std::uint8_t flags = 0) {
    return fileRecord(isoIdentifier(identifier), 100, size, flags);
}

// count files named <prefix>000;1 ... (40-byte records).
std::vector<Record> files(const std::string &prefix, int count) {
    // With a one-letter prefix an identifier has 6 bytes, and 33 + 6 = 39 is padded to an even 40.
    // A sector therefore holds 51 of these records (2040 bytes), or 49 behind the two 34-byte dot
    // records (68 + 49 x 40 = 2028). The expected names and sectors of many tests rest on these
    // two numbers.
    std::vector<Record> out;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%03d;1", prefix.c_str(), i);
        out.push_back(file(name));
    }
    return out;
}

// Gives the names as the reader lists them, without ";1". The range leaves out its end: 0 to 49
// means 000 to 048, which is what fits in a first sector that begins with both dot records.
std::vector<std::string> fileNames(const std::string &prefix, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%03d", prefix.c_str(), i);
        out.push_back(name);
    }
    return out;
}

template <typename T>
std::vector<T> join(std::vector<T> a, const std::vector<T> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Writes records one after another from byte position at; returns the position after them.
std::size_t putRecords(Image &image, std::size_t at, const std::vector<Record> &records) {
    // Nothing here moves a record on to the next sector, so the caller has to see to it that they
    // fit. The returned position lets a test put a malformed record directly behind good ones.
    for (const Record &r : records) at += writeRecord(image, at, r);
    return at;
}

class DirectoryReaderTest : public ReaderTest {
protected:
    // Opens image (padded with zero sectors to 400), reads the root again and checks that read's
    // sectors and the names it found.
    void expectRootRead(Image image, const Reads &expectedReads, const std::vector<std::string> &expectedNames) {
        // The padding makes the sectors behind the directory readable, as zeros, so a read that
        // goes on too far shows up as extra sectors in the log and not as a device error. A larger
        // image is not cut.
        if (image.size() < 400 * 2048) image.resize(400 * 2048);
        ASSERT_NE(open(image), 0u);
        ASSERT_EQ(reader::IsoReadDirectory(kRoot), Status::Ok);
        EXPECT_EQ(reads(), expectedReads);
        EXPECT_EQ(names(), expectedNames);
    }
};

TEST_F(DirectoryReaderTest, IsoIdentifiersLoseOnlyAVersionSuffix) {
    Image image = descriptorsFor(90);
    // Besides the two dot records there are ten, but nine entries are expected: the identifier
    // made of two zero bytes yields no name and so no entry. All of them fit in the one sector
    // that "." states.
    writeDirectory(image, kRoot,
                   {dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048), file("FILE.TXT;1"), file("README.;1"),
                    directoryRecord(isoIdentifier("DIR"), 30, 2048), file("A;1"), file(";1"), file("X;12"),
                    file("ABC;"), fileRecord({'A', 'B', 0, 'C', 'D'}, 100, 1), fileRecord({0, 0}, 100, 1),
                    file("\xC4\xD6.TXT;1")});
    ASSERT_NE(open(image), 0u);
    // A suffix goes only if it is a semicolon and one digit with something before it: ";1" alone,
    // "X;12" and "ABC;" stay whole. A zero byte ends the name, so A B 0 C D becomes "AB". Bytes
    // above 0x7F pass through unchanged.
    EXPECT_EQ(names(), (std::vector<std::string>{"FILE.TXT", "README", "DIR", "A", ";1", "X;12", "ABC;", "AB",
                                                 "\xC4\xD6.TXT"}));
    EXPECT_EQ(context().read.entryCount, 9u);
    // Each entry costs its name and 14 bytes of listing.
    EXPECT_EQ(context().read.infoBytes, (8 + 6 + 3 + 1 + 2 + 4 + 4 + 2 + 6) + 9 * 14u);
}

TEST_F(DirectoryReaderTest, TheDotBeforeAnEmptyExtensionGoesWithTheVersionInBothTrees) {
    struct Case {
        const char *identifier;
        bool directory;
        const char *expected;
    };
    // One dot at most is removed, and only together with a version: "A..;1" loses ";1" and one dot
    // and becomes "A.". "A.;12" has no valid version, so its dot stays too. With "..;1" the
    // version still goes, but both dots are kept.
    const Case cases[] = {
        {"README.;1", false, "README"},
        {"README.;2", false, "README"},
        {"A.;1", false, "A"},
        {"A..;1", false, "A."},
        {".A.;1", false, ".A"},
        {"A.B.;1", false, "A.B"},
        {"DIR.;1", true, "DIR"},
        // Without a version every dot stays.
        {"trail.", false, "trail."},
        {"trail..", false, "trail.."},
        {"trail", false, "trail"},
        {"DIR.", true, "DIR."},
        {"A.;", false, "A.;"},
        {"A.;12", false, "A.;12"},
        // Only dots would be left: the dot stays.
        {".;1", false, "."},
        {"..;1", false, ".."},
        {"...;1", false, "..."},
    };
    // The same table serves both trees, which differ only in how the identifiers are stored and in
    // which descriptors the image has. The expected names are plain ASCII, so no locale has to be
    // set for the Joliet pass.
    for (const bool joliet : {false, true}) {
        SCOPED_TRACE(joliet ? "Joliet" : "ISO 9660");
        std::vector<Record> records{dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)};
        std::vector<std::string> expected;
        for (const Case &c : cases) {
            const std::vector<std::uint8_t> identifier =
                joliet ? jolietIdentifierFromUtf8(c.identifier) : isoIdentifier(c.identifier);
            // The directory cases show that the rule does not depend on the kind of record:
            // "DIR.;1" becomes "DIR" and "DIR." stays as it is.
            records.push_back(c.directory ? directoryRecord(identifier, 30, 2048) : fileRecord(identifier, 100, 1));
            expected.push_back(c.expected);
        }
        Image image = descriptorsFor(90, joliet);
        writeDirectory(image, kRoot, records);
        ASSERT_NE(open(image), 0u);
        // Without this check the Joliet pass could run on the primary tree, whose descriptor names
        // the same root, and would then test the wrong conversion.
        ASSERT_EQ(context().read.nameMode, joliet ? NameMode::Joliet : NameMode::Iso9660);
        const std::vector<std::string> got = names();
        // The sizes have to agree before got[i] and cases[i] are paired. Pairing by position is
        // needed because "README" is expected twice: equal names are both listed, in record order.
        ASSERT_EQ(got.size(), std::size(cases));
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(cases[i].identifier);
            EXPECT_EQ(got[i], cases[i].expected);
        }
    }
}

TEST_F(DirectoryReaderTest, JolietIdentifiersAreConvertedToTheThreadsCharacterSet) {
    // The scope has to be in place before open, and stay until the end of the test, because the
    // expected bytes depend on the thread's character set.
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    const std::u16string cjk(110, u'\u65E5');  // the longest identifier; 330 bytes in UTF-8, more than a name holds
    Image image = descriptorsFor(90, true);
    // Two UTF-16 units give 4 bytes, and the one added below makes 5, so the final byte has no
    // partner to form a unit with.
    std::vector<std::uint8_t> odd = jolietIdentifier(u"AB");
    odd.push_back('C');  // an odd length: the last byte is dropped
    writeDirectory(image, kRoot,
                   {dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048),
                    fileRecord(jolietIdentifier(u"Long File Name.txt;1"), 100, 1),
                    fileRecord(jolietIdentifier(u"Ünïcødé Ωμέγα;1"), 100, 1),
                    fileRecord(jolietIdentifier(u"smile \xD83D\xDE00;1"), 100, 1), fileRecord(odd, 100, 1),
                    fileRecord(jolietIdentifier(std::u16string(u"ab\0cd", 5)), 100, 1),
                    fileRecord(jolietIdentifier(cjk), 100, 1)});
    ASSERT_NE(open(image), 0u);
    ASSERT_EQ(context().read.nameMode, NameMode::Joliet);
    const std::vector<std::string> n = names();
    // All six records must give an entry, including the one whose name is too long for the buffer:
    // it is shortened, not left out.
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0], "Long File Name.txt");
    EXPECT_EQ(n[1], "Ünïcødé Ωμέγα");
    EXPECT_EQ(n[2], "smile \xF0\x9F\x98\x80");
    EXPECT_EQ(n[3], "AB");
    // The identifier holds five units, but the name ends at the zero unit in the middle, just as
    // an ISO 9660 name ends at a zero byte.
    EXPECT_EQ(n[4], "ab");
    // Cut at a character boundary within the 300-byte name buffer: 99 whole characters.
    std::string expected;
    // Three bytes each make 297, which leaves room for the NUL. A hundredth character would bring
    // the text to 300 bytes and leave none.
    for (int i = 0; i < 99; ++i) expected += "\xE6\x97\xA5";
    EXPECT_EQ(n[5], expected);
}

TEST_F(DirectoryReaderTest, JolietCharactersOutsideTheCharacterSetBecomeQuestionMarks) {
    LocaleScope plain("C");
    ASSERT_TRUE(plain.ok());
    Image image = descriptorsFor(90, true);
    writeDirectory(image, kRoot, {dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048),
                                  fileRecord(jolietIdentifier(u"café \u65E5.txt;1"), 100, 1)});
    ASSERT_NE(open(image), 0u);
    // The replacement works character by character, and the version is still recognised and
    // removed: é and U+65E5 become one '?' each, while the space and ".txt" are kept.
    EXPECT_EQ(names(), std::vector<std::string>{"caf? ?.txt"});
}

TEST_F(DirectoryReaderTest, FlagsDecideTheKindAndOnlyFilesKeepTheirLength) {
    struct Case {
        std::uint8_t flags;
        std::uint8_t kind;
        std::uint64_t size;
    };
    // Bit value 2 decides first: 3 and 130 give kind 2 whatever else is set. Without it, 4 or 128
    // gives kind 3, even when bit value 1 is set as in 5. Only then does bit value 1 separate kind
    // 1 from kind 0. Kinds 0 and 1 keep the recorded length; the others report 0.
    const Case cases[] = {{0, 0, 77}, {1, 1, 77}, {2, 2, 0}, {3, 2, 0}, {4, 3, 0}, {5, 3, 0}, {128, 3, 0}, {130, 2, 0}};
    std::vector<Record> records{dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)};
    // Every record states a length of 77, so a reported size of 0 can only come from the reader
    // having dropped it.
    for (const Case &c : cases) records.push_back(file("F" + std::to_string(c.flags), 77, c.flags));
    Image image = descriptorsFor(90);
    writeDirectory(image, kRoot, records);
    ASSERT_NE(open(image), 0u);
    const std::vector<ListedEntry> listed = list();
    ASSERT_EQ(listed.size(), std::size(cases));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].name);
        EXPECT_EQ(listed[i].kind, cases[i].kind);
        EXPECT_EQ(listed[i].size, cases[i].size);
    }
}

TEST_F(DirectoryReaderTest, DatesAreHandedOverInUtcAndTheExtentWithoutSessionStart) {
    using Date = std::tuple<int, int, int, int, int, int>;  // year, month, day, hour, minute, second
    struct Case {
        const char *name;
        RecordDate recorded;  // years since 1900, month, day, hour, minute, second, offset (15 minutes)
        Date expected;
    };
    // UTC is the recorded time minus the offset: 36 quarter hours are 9 hours, so 21:00:07 becomes
    // 12:00:07, and an offset of -1 turns 10:50 into 11:05. The shift applies for offsets from -48
    // to 52 and only if every field is in range, with the day checked against its month and leap
    // year. Otherwise the fields are handed over as recorded, with 1900 added to the year. The odd
    // dates at offsets other than 0 would visibly change if they were shifted.
    const Case cases[] = {
        {"offset 0", {107, 6, 15, 12, 30, 45, 0}, {2007, 6, 15, 12, 30, 45}},
        {"9 hours east", {107, 6, 15, 21, 0, 7, 36}, {2007, 6, 15, 12, 0, 7}},
        {"east, back across midnight", {107, 6, 15, 5, 0, 0, 36}, {2007, 6, 14, 20, 0, 0}},
        {"minutes carried", {107, 6, 15, 10, 50, 0, -1}, {2007, 6, 15, 11, 5, 0}},
        {"minutes borrowed", {107, 6, 15, 10, 5, 0, 1}, {2007, 6, 15, 9, 50, 0}},
        {"12 hours west, across the year end", {107, 12, 31, 23, 59, 58, -48}, {2008, 1, 1, 11, 59, 58}},
        {"13 hours east of 1900-01-01: 1899", {0, 1, 1, 0, 0, 0, 52}, {1899, 12, 31, 11, 0, 0}},
        {"an hour east of 1900-01-01 00:00", {0, 1, 1, 0, 0, 0, 4}, {1899, 12, 31, 23, 0, 0}},
        {"west of 2155-12-31: 2156", {255, 12, 31, 23, 0, 0, -48}, {2156, 1, 1, 11, 0, 0}},
        {"back to February 29 of 2000", {100, 3, 1, 0, 30, 0, 4}, {2000, 2, 29, 23, 30, 0}},
        {"back to February 29 of 2004", {104, 3, 1, 0, 0, 0, 1}, {2004, 2, 29, 23, 45, 0}},
        {"back to February 28 of 1900, no leap year", {0, 3, 1, 0, 30, 0, 4}, {1900, 2, 28, 23, 30, 0}},
        {"back to February 28 of 2100, no leap year", {200, 3, 1, 0, 0, 0, 4}, {2100, 2, 28, 23, 0, 0}},
        {"on to February 29 of 2004", {104, 2, 28, 23, 0, 0, -16}, {2004, 2, 29, 3, 0, 0}},
        {"on past February 29 of 2004", {104, 2, 29, 23, 0, 0, -16}, {2004, 3, 1, 3, 0, 0}},
        {"on past February 28 of 2007", {107, 2, 28, 23, 0, 0, -16}, {2007, 3, 1, 3, 0, 0}},
        {"on past April 30", {107, 4, 30, 20, 0, 0, -20}, {2007, 5, 1, 1, 0, 0}},
        {"back past May 1", {107, 5, 1, 1, 0, 0, 20}, {2007, 4, 30, 20, 0, 0}},
        {"offset -49: as recorded", {107, 6, 15, 21, 0, 0, -49}, {2007, 6, 15, 21, 0, 0}},
        {"offset 53: as recorded", {107, 6, 15, 21, 0, 0, 53}, {2007, 6, 15, 21, 0, 0}},
        {"offset -128: as recorded", {107, 6, 15, 0, 0, 0, -128}, {2007, 6, 15, 0, 0, 0}},
        {"offset 127: as recorded", {107, 6, 15, 23, 0, 0, 127}, {2007, 6, 15, 23, 0, 0}},
        {"month 0: as recorded", {0, 0, 0, 0, 0, 0, 52}, {1900, 0, 0, 0, 0, 0}},
        {"month 13: as recorded", {107, 13, 1, 0, 0, 0, 4}, {2007, 13, 1, 0, 0, 0}},
        {"day 0: as recorded", {107, 6, 0, 0, 0, 0, 4}, {2007, 6, 0, 0, 0, 0}},
        {"day 32: as recorded", {107, 1, 32, 23, 0, 0, -4}, {2007, 1, 32, 23, 0, 0}},
        {"April 31: as recorded", {107, 4, 31, 23, 0, 0, -4}, {2007, 4, 31, 23, 0, 0}},
        {"February 29 of 2007: as recorded", {107, 2, 29, 0, 0, 0, 4}, {2007, 2, 29, 0, 0, 0}},
        {"hour 24: as recorded", {107, 6, 15, 24, 0, 0, 4}, {2007, 6, 15, 24, 0, 0}},
        {"minute 60: as recorded", {107, 6, 15, 0, 60, 0, 4}, {2007, 6, 15, 0, 60, 0}},
        {"second 60: as recorded", {107, 6, 15, 0, 0, 60, 4}, {2007, 6, 15, 0, 0, 60}},
        {"all out of range at offset 0", {255, 13, 32, 24, 60, 61, 0}, {2155, 13, 32, 24, 60, 61}},
    };
    std::vector<Record> records{dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Counting from 100 keeps every name at the same length, so each record has 40 bytes and
        // all of them fit in one sector.
        Record r = file("D" + std::to_string(100 + i) + ";1");
        r.date = cases[i].recorded;
        // Four different bytes make a swapped or shifted extent visible. The first record gets it
        // because the check at the end looks at the head of the entry list.
        if (i == 0) r.extent = 0x01020304;
        records.push_back(r);
    }
    Image image = descriptorsFor(90);
    // The "." record states one sector. Records that spilled into a second one would not be read,
    // and the later cases would be missing from the list.
    ASSERT_EQ(writeDirectory(image, kRoot, records), 1u);
    ASSERT_NE(open(image), 0u);
    const std::vector<ListedEntry> listed = list();
    ASSERT_EQ(listed.size(), std::size(cases));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ListedEntry &e = listed[i];
        EXPECT_EQ(Date(e.year, e.month, e.day, e.hour, e.minute, e.second), cases[i].expected);
    }
    // The extent must come back exactly as recorded, with nothing added to it or taken from it.
    EXPECT_EQ(context().read.entries->extent, 0x01020304u);
}

// A directory that begins with its "." record is read for exactly the sectors that record states.
TEST_F(DirectoryReaderTest, ADotFirstDirectoryIsReadForItsRecordedLength) {
    // Sector 20: ".", "..", A000..A048; 21: A049..A099; 22: B000..B009; 23: C000..C004 (no ".").
    const std::vector<Record> twoSectors = join({dotRecord(kRoot, 0), dotDotRecord(kRoot, 2048)}, files("A", 100));
    // Sector 20 takes the dots and 49 files, and sector 21 the other 51 (2040 bytes). The
    // directory must end there, because sectors 22 and 23 get records of their own below.
    ASSERT_EQ(directorySectors(twoSectors), 2u);
    struct Case {
        const char *name;
        std::uint32_t dataLength;
        std::uint32_t limit;
        Reads reads;
        std::vector<std::string> names;
    };
    const auto a = fileNames("A", 0, 100);
    const auto b = fileNames("B", 0, 10);
    // The length is rounded up to whole sectors, with one sector as the least: 4096 gives 2, 4097
    // gives 3, and 0 gives 1. The limit varies from below the directory to far behind it and must
    // make no difference.
    const Case cases[] = {
        {"two sectors, path table below", 4096, 18, {{20, 1}, {21, 1}}, a},
        {"two sectors, path table right after", 4096, 22, {{20, 1}, {21, 1}}, a},
        {"two sectors, other data follows", 4096, 200, {{20, 1}, {21, 1}}, a},
        {"one byte into the third sector", 4097, 18, {{20, 1}, {21, 1}, {22, 1}}, join(a, b)},
        {"one sector claimed", 2048, 200, {{20, 1}}, fileNames("A", 0, 49)},
        {"length 0 reads one sector", 0, 200, {{20, 1}}, fileNames("A", 0, 49)},
        {"four sectors", 4 * 2048, 18, {{20, 1}, {21, 1}, {22, 1}, {23, 1}}, join(join(a, b), fileNames("C", 0, 5))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = descriptorsFor(c.limit);
        std::vector<Record> records = twoSectors;
        // Element 0 is the "." record. Only its claim changes from case to case, while the records
        // actually stored stay the same.
        records[0].dataLength = c.dataLength;
        writeDirectory(image, kRoot, records);
        // Neither this sector nor the next begins with a dot record, so nothing in them would stop
        // the read. Their names turn up exactly when the stated length reaches that far.
        writeDirectory(image, 22, files("B", 10));
        writeDirectory(image, 23, files("C", 5));
        expectRootRead(image, c.reads, c.names);
    }
}

// A both-endian field is read from its little-endian half. Here every big-endian half holds the
// complement of its little-endian one: the descriptor's root extent, each record's extent and data
// length, and the length in a "." record, which decides how many sectors a directory is read for.
TEST_F(DirectoryReaderTest, BothEndianFieldsAreReadFromTheirLittleEndianHalf) {
    TreeOptions options;
    options.halvesDisagree = true;
    // The file lengths take more than one byte, and "Sub" can be entered only if its own extent is
    // read correctly, so each field is tested by being used and not just by being listed.
    const TreeImage tree = makeTreeImage(
        directory("", {patternFile("a.txt", 3000, 1), directory("Sub", {patternFile("b.bin", 40000, 2)})}), options);
    ASSERT_NE(open(tree), 0u);
    std::vector<ListedEntry> root = list();
    ASSERT_EQ(namesOf(root), (std::vector<std::string>{"a.txt", "Sub"}));
    EXPECT_EQ(root[0].size, 3000u);
    EXPECT_EQ(context().read.entries->extent, tree.fileExtents.at("a.txt"));
    ASSERT_EQ(static_cast<Status>(IsoExtract(handle_, 1, 0, 0)), Status::Ok);
    ASSERT_EQ(device_.received.size(), 1u);
    // Getting the right contents back needs both the extent and the length of the record, so one
    // wrong half would change the data received.
    EXPECT_EQ(device_.received[0].data, pattern(3000, 1));
    ASSERT_EQ(enter("Sub"), Status::Ok);
    std::vector<ListedEntry> sub = list();
    ASSERT_EQ(namesOf(sub), std::vector<std::string>{"b.bin"});
    EXPECT_EQ(sub[0].size, 40000u);

    // The root's "." claims one sector; the big-endian half would claim nearly 4 GiB and so take
    // in the records of the sector behind it.
    Image image = descriptorsFor(18);
    std::vector<Record> records = join({dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)}, files("A", 3));
    // The dot records are included. The first one matters most here, since its length decides how
    // far the directory is read.
    for (Record &r : records) r.halvesDisagree = true;
    writeDirectory(image, kRoot, records);
    writeDirectory(image, kRoot + 1, files("B", 2));
    expectRootRead(image, {{kRoot, 1}}, fileNames("A", 0, 3));
}

TEST_F(DirectoryReaderTest, ADotFirstDirectoryStillEndsEarly) {
    const auto a = fileNames("A", 0, 49);
    struct Case {
        const char *name;
        std::function<void(Image &)> second;  // what sector 21 holds
        Reads reads;
        std::vector<std::string> names;
    };
    // Reading ends at the third dot record, the first two being the directory's own. The sector
    // holding the third one has been read by then, so 21 is in the log but 22 is not. Zeros end
    // only the records of their sector, whether they fill it or follow its last record.
    const Case cases[] = {
        {"at the next directory's '.' (the third dot record)",
         [](Image &i) { writeDirectory(i, 21, join({dotRecord(21, 2048), dotDotRecord(20, 2048)}, files("N", 3))); },
         {{20, 1}, {21, 1}},
         a},
        {"not at a sector without any record: the records behind it are read",
         [](Image &i) { writeDirectory(i, 22, files("C", 1)); },
         {{20, 1}, {21, 1}, {22, 1}},
         join(a, fileNames("C", 0, 1))},
        {"zero bytes after the sector's last record move on to the next",
         [](Image &i) {
             writeDirectory(i, 21, files("B", 2));
             writeDirectory(i, 22, files("C", 1));
         },
         {{20, 1}, {21, 1}, {22, 1}},
         join(join(a, fileNames("B", 0, 2)), fileNames("C", 0, 1))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = descriptorsFor(18);
        // The "." record states three sectors, while the 49 files fill only the first. What
        // happens after that depends on what c.second writes into 21 and 22.
        writeDirectory(image, kRoot, join({dotRecord(kRoot, 3 * 2048), dotDotRecord(kRoot, 2048)}, files("A", 49)));
        c.second(image);
        expectRootRead(image, c.reads, c.names);
    }
}

TEST_F(DirectoryReaderTest, AHugeRecordedLengthIsBoundedByTheImage) {
    // A subdirectory at 21 of an image of 2000 sectors, its records followed by zeros to the end:
    // its "." claims 4 GiB, or it has no "." and the path table lies at the last sector number.
    // Empty sectors do not end it, so reading goes on to the image's end, where the failed read
    // ends it with ISO_READ_FAILED: one read per sector, and the root stays current.
    struct Case {
        const char *name;
        std::uint32_t limit;
        std::vector<Record> records;
    };
    const Case cases[] = {
        {"'.' claims 4 GiB", 18, join({dotRecord(21, 0xFFFFFFFFu), dotDotRecord(kRoot, 2048)}, files("B", 5))},
        {"no '.', the limit at the last sector number", 0xFFFFFFFFu, files("B", 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = descriptorsFor(c.limit);
        // The root begins with its own "." record and states one sector, so neither case's limit
        // affects how it is read. Only BIG meets the bound under test.
        writeDirectory(image, kRoot, {dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048),
                                      directoryRecord(isoIdentifier("BIG"), 21, 2048), file("F;1")});
        writeDirectory(image, 21, c.records);
        image.resize(2000 * 2048);
        // The second pass has to close the image of the first before it can open its own.
        IsoClose();
        ASSERT_NE(open(image), 0u);
        // Drops the reads made by open, so the counts below cover just the attempt to enter BIG.
        clearLog();
        EXPECT_EQ(enter("BIG"), Status::ReadFailed);
        const Reads got = reads();
        // That makes 1980 reads: 1979 sectors that exist, and one attempt behind them.
        ASSERT_EQ(got.size(), 2000u - 21 + 1) << "sectors 21..1999, then the failed 2000";
        EXPECT_EQ(got.front(), (std::pair<std::uint32_t, std::uint32_t>{21, 1}));
        EXPECT_EQ(got.back(), (std::pair<std::uint32_t, std::uint32_t>{2000, 1}));
        EXPECT_EQ(level(), 0);
        // The five B records had been read before the failure, yet none may show: the listing is
        // still the root's.
        EXPECT_EQ(names(), (std::vector<std::string>{"BIG", "F"}));
    }
}

// A directory that does not begin with "." is read up to the path table's location.
TEST_F(DirectoryReaderTest, OtherDirectoriesAreReadUpToTheLimitSector) {
    struct Case {
        const char *name;
        std::uint32_t limit;
        Reads reads;
        std::vector<std::string> names;
    };
    const auto a = fileNames("A", 0, 51);  // fills sector 20 (51 x 40 bytes)
    const auto b = fileNames("B", 0, 51);
    // The limit itself is not read: 22 allows sectors 20 and 21. The first sector is read in any
    // case, even when the limit is at or below it, as with 20 and 18. Zero sectors before the
    // limit are read but add no names.
    const Case cases[] = {
        {"limit below: the first sector only", 18, {{20, 1}}, a},
        {"limit at the first sector", 20, {{20, 1}}, a},
        {"limit after two sectors", 22, {{20, 1}, {21, 1}}, join(a, b)},
        {"limit after three: the empty third is read", 23, {{20, 1}, {21, 1}, {22, 1}}, join(a, b)},
        {"limit further on, over empty sectors", 25, {{20, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}}, join(a, b)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = descriptorsFor(c.limit);
        // There are no dot records here, so nothing states a length, and 51 records of 40 bytes
        // leave just 8 zero bytes at the end of the sector.
        writeDirectory(image, 20, files("A", 51));
        writeDirectory(image, 21, files("B", 51));
        expectRootRead(image, c.reads, c.names);
    }
}

TEST_F(DirectoryReaderTest, OtherDirectoriesEndAtTheLimitOrAtTheThirdDot) {
    struct Case {
        const char *name;
        std::uint32_t limit;
        std::vector<Record> first, second;
        Reads reads;
        std::vector<std::string> names;
    };
    // Dot records are counted even when a directory does not begin with ".". In the last case its
    // own ".." is the first, the "." in sector 21 the second and the ".." there the third, so
    // reading stops before the N files and well before the limit of 25. In the first case the Z
    // files lie at the limit and are never reached.
    const Case cases[] = {
        {"records end inside the first sector, the next is the limit", 21, files("A", 3), files("Z", 3), {{20, 1}},
         fileNames("A", 0, 3)},
        {"records end inside the first sector, more sectors before the limit, empty ones too", 25, files("A", 3),
         files("B", 2), {{20, 1}, {21, 1}, {22, 1}, {23, 1}, {24, 1}}, join(fileNames("A", 0, 3), fileNames("B", 0, 2))},
        {"the next directory's '..' is the third dot record", 25, join({dotDotRecord(20, 2048)}, files("A", 50)),
         join({dotRecord(21, 2048), dotDotRecord(20, 2048)}, files("N", 3)), {{20, 1}, {21, 1}},
         fileNames("A", 0, 50)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = descriptorsFor(c.limit);
        writeDirectory(image, 20, c.first);
        writeDirectory(image, 21, c.second);
        expectRootRead(image, c.reads, c.names);
    }
}

TEST_F(DirectoryReaderTest, ARecordEndingOnTheSectorsLastByteIsRead) {
    // 68 bytes of dots, 49 records of 38 bytes, 2 of 42: the last record, 34 bytes, starts at 2014.
    std::vector<Record> records{dotRecord(kRoot, 2 * 2048), dotDotRecord(kRoot, 2048)};
    // substr(1) takes the leading 1 off, leaving two digits: "F00;1" to "F48;1". Five bytes of
    // identifier make a record of 38, and the position worked out above depends on that.
    for (int i = 0; i < 49; ++i) records.push_back(file("F" + std::to_string(100 + i).substr(1) + ";1"));
    records.push_back(file("LONG1.X;1"));
    records.push_back(file("LONG2.X;1"));
    records.push_back(file("Z"));
    records.push_back(file("NEXT;1"));
    Image image = descriptorsFor(18);
    // Z fills the first sector to the end, so NEXT has to go into a second one. That also shows
    // that the read goes on properly after a completely full sector.
    ASSERT_EQ(writeDirectory(image, kRoot, records), 2u);
    ASSERT_EQ(image[kRoot * 2048 + 2014], 34);
    // The identifier starts at offset 33 of the record, so this is byte 2047, the last of the
    // sector. A bounds check that is too strict by one would lose this record.
    ASSERT_EQ(image[kRoot * 2048 + 2014 + 33], 'Z');
    ASSERT_NE(open(image), 0u);
    const std::vector<std::string> n = names();
    // The count is 49 + 2 + Z + NEXT, which puts Z at index 51.
    ASSERT_EQ(n.size(), 53u);
    EXPECT_EQ(n[51], "Z");
    EXPECT_EQ(n[52], "NEXT");
}

// A length byte of 32 is no record: a record holds 33 bytes before its identifier, so one of 32
// bytes would take its identifier length from outside itself. Like the zero bytes after a sector's
// last record it ends that sector's records, and reading goes on with the next sector.
TEST_F(DirectoryReaderTest, ALengthByteOfThirtyTwoEndsTheSectorsRecords) {
    Image image = descriptorsFor(18);
    // The dots and three files take 68 + 3 x 40 = 188 bytes, so the next record starts at byte 188
    // of the sector. "." states two sectors, which lets the read go on to the B files.
    const std::size_t at = putRecords(image, kRoot * 2048,
                                      join({dotRecord(kRoot, 2 * 2048), dotDotRecord(kRoot, 2048)}, files("A", 3)));
    Record thirtyTwo = file("HIDDEN;1");  // identifier length and identifier written in full behind byte 32
    thirtyTwo.lengthByte = 32;
    writeRecord(image, at, thirtyTwo);
    writeDirectory(image, kRoot + 1, files("B", 2));
    // HIDDEN must be missing while the B files are listed: the short record ends its sector but
    // not the directory.
    expectRootRead(image, {{kRoot, 1}, {kRoot + 1, 1}}, join(fileNames("A", 0, 3), fileNames("B", 0, 2)));
}

TEST_F(DirectoryReaderTest, ARecordRunningPastItsSectorEndsThatSectorsRecords) {
    struct Case {
        const char *name;
        std::optional<std::uint8_t> lengthByte;
        std::optional<std::uint8_t> identifierLength;
    };
    // From byte 1908 on, 140 bytes are left in the sector. A length byte of 141 is one too many.
    // In the last two cases the length byte of 40 fits, but 33 + 108 = 141 does not, so the
    // identifier length has to be checked on its own as well.
    const Case cases[] = {
        {"length byte past the end", 200, std::nullopt},
        {"length byte one past the end", 141, std::nullopt},
        {"identifier past the end", 40, 150},
        {"identifier one past the end", 40, 108},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = descriptorsFor(18);
        // Sector 20: dots, 46 files up to byte 1908, the hostile record, then one more record that
        // must not be read; sector 21 is read on.
        std::size_t at = putRecords(image, kRoot * 2048, join({dotRecord(kRoot, 2 * 2048), dotDotRecord(kRoot, 2048)},
                                                              files("A", 46)));
        // The dots and 46 files take 68 + 46 x 40 = 1908 bytes. The "one past the end" cases are
        // exact only at this position.
        ASSERT_EQ(at, kRoot * 2048 + 1908);
        Record hostile = file("HOSTILE;1");
        hostile.lengthByte = c.lengthByte;
        hostile.identifierLengthByte = c.identifierLength;
        at += writeRecord(image, at, hostile);
        if (at + 40 <= (kRoot + 1) * 2048) writeRecord(image, at, file("HIDDEN1;1"));
        writeDirectory(image, 21, files("B", 2));
        ASSERT_NE(open(image), 0u);
        // The files before the bad record are kept, and those of the next sector are added.
        EXPECT_EQ(names(), join(fileNames("A", 0, 46), fileNames("B", 0, 2)));
    }
}

TEST_F(DirectoryReaderTest, ADirectoryOfOnlyDotsLeavesTheCurrentOneCurrent) {
    Image image = descriptorsFor(18);
    writeDirectory(image, kRoot, join({dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)}, files("A", 2)));
    writeDirectory(image, 30, {dotRecord(30, 2048), dotDotRecord(kRoot, 2048)});
    ASSERT_NE(open(image), 0u);
    // Comparing the pointer shows that the old list itself is kept, and not replaced by an equal
    // one.
    const IsoEntry *before = context().read.entries;
    EXPECT_EQ(reader::IsoReadDirectory(30), Status::NoEntries);
    EXPECT_EQ(context().read.entries, before);
    // The sector noted for the current level must stay the root's too, or it would no longer match
    // the entries listed.
    EXPECT_EQ(context().read.levelSectors[0], kRoot);
    EXPECT_EQ(names(), fileNames("A", 0, 2));
}

TEST_F(DirectoryReaderTest, AFailedOrThrowingReadLeavesTheCurrentDirectoryAsItWas) {
    Image image = descriptorsFor(18);
    writeDirectory(image, kRoot, join({dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)}, files("A", 2)));
    // Sector 30 takes 49 of the 60 files and sector 31 the other 11. A failure at 31 thus comes
    // when entries have already been read, and these must not reach the current directory.
    writeDirectory(image, 30, join({dotRecord(30, 2 * 2048), dotDotRecord(kRoot, 2048)}, files("B", 60)));
    ASSERT_NE(open(image), 0u);
    const IsoEntry *before = context().read.entries;
    const std::uint32_t infoBytes = context().read.infoBytes;

    device_.failSectors = {31};
    EXPECT_EQ(reader::IsoReadDirectory(30), Status::ReadFailed);
    device_.failSectors.clear();
    device_.throwSectors = {31};
    // The host's exception passes through the reader to the caller, and the checks below cover the
    // state after both kinds of failure together.
    EXPECT_THROW(static_cast<void>(reader::IsoReadDirectory(30)), HostException);
    device_.throwSectors.clear();

    EXPECT_EQ(context().read.entries, before);
    EXPECT_EQ(context().read.entryCount, 2u);
    EXPECT_EQ(context().read.infoBytes, infoBytes);
    EXPECT_EQ(context().read.levelSectors[0], kRoot);
    EXPECT_EQ(names(), fileNames("A", 0, 2));
    // With the faults removed the same directory can be read in full, so neither failure left
    // anything behind that blocks a later read.
    ASSERT_EQ(reader::IsoReadDirectory(30), Status::Ok);
    EXPECT_EQ(names(), fileNames("B", 0, 60));
}

TEST_F(DirectoryReaderTest, ARecordWhoseNodeCannotBeAllocatedIsLeftOut) {
    Image image = descriptorsFor(18);
    writeDirectory(image, kRoot, join({dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)}, files("A", 3)));
    ASSERT_NE(open(image), 0u);
    // The counter is not expected to start at zero, so the checks compare against the value it has
    // here.
    const std::uint64_t leftOut = reader::recordsLeftOut();
    testhooks::failAllocationAt(2);
    // A failed allocation costs one record and not the whole read: the status stays Ok, and only
    // the counter tells the caller that something is missing.
    ASSERT_EQ(reader::IsoReadDirectory(kRoot), Status::Ok);
    // The hook is switched off right after the read, so that the following steps are not hit by
    // it.
    testhooks::failAllocationAt(0);
    EXPECT_EQ(reader::recordsLeftOut(), leftOut + 1);
    ASSERT_EQ(reader::IsoReadDirectory(kRoot), Status::Ok);
    // A complete read neither raises the counter nor resets it.
    EXPECT_EQ(reader::recordsLeftOut(), leftOut + 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"A000", "A001", "A002"}));
    testhooks::failAllocationAt(2);
    ASSERT_EQ(reader::IsoReadDirectory(kRoot), Status::Ok);
    testhooks::failAllocationAt(0);
    // The second allocation belongs to A001. The entries on both sides of it stay linked in order.
    EXPECT_EQ(names(), (std::vector<std::string>{"A000", "A002"}));
    // The missing record is not counted: two names of 4 bytes with 14 each make 36.
    EXPECT_EQ(context().read.infoBytes, 2 * (4 + 14u));
}

TEST_F(DirectoryReaderTest, WithoutANameModeNothingIsRead) {
    Image image = descriptorsFor(18);
    writeDirectory(image, kRoot, join({dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)}, files("A", 3)));
    ASSERT_NE(open(image), 0u);
    // Cleared only after open, which has to find a mode for the root to be read at all.
    context().read.nameMode = NameMode::None;
    EXPECT_EQ(reader::IsoReadDirectory(kRoot), Status::NotReady);
    // The refusal must come before the device is used, so no sector may be in the log.
    EXPECT_EQ(reads(), Reads{});
}

TEST_F(DirectoryReaderTest, OutsideReadModeDirectoriesAreReadThroughTransferSectors) {
    const IsoConfig build = MemoryDevice::buildConfig();
    const IsoBuildOptions options{0, 0};
    ASSERT_NE(IsoOpen(&build, 4, &options), 0u);
    // The records go straight into the device's memory, since this session is opened for building
    // and not from an image. Sector 40 holds 49 of the files and sector 41 the other 11.
    writeDirectory(device_.bytes, 40, join({dotRecord(40, 2 * 2048), dotDotRecord(40, 2048)}, files("A", 60)));
    device_.log.clear();
    ASSERT_EQ(reader::IsoReadDirectory(40), Status::Ok);
    // Each sector is fetched by a call of its own, just the two that "." states.
    EXPECT_EQ(device_.log, (std::vector<SectorCall>{{40, 1, 0}, {41, 1, 0}}));
    EXPECT_EQ(context().read.entryCount, 60u);
    // The directory read becomes the one at level 0, as it does in read mode.
    EXPECT_EQ(context().read.levelSectors[0], 40u);
}

}  // namespace
}  // namespace isokit
