// Starting a build and laying out directory extents: record bytes, sector breaking, the Joliet
// area, identifiers, and what every failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "builder_fixture.h"
#include "builder/builder_internal.h"
#include "frame/frame.h"
#include "frame/memory.h"

namespace isokit::test {
namespace {

using Call = SectorCall;

// Checks how directories are laid out through three views of the same call: the sector writes the
// device logged, the record bytes in the image, and the builder's counters in the context. A build
// zeroes sectors 0 to 19, puts the ISO root at 18, or at 19 when Joliet is on, and places later
// directories at nextSector. Tests that loop over cases close and reopen the library so that one
// case does not inherit the build state of another. The failure tests arm the device or the
// allocator, compare the counters with a snapshot, and mostly repeat the call to show that the
// build can go on.
std::string nameOf(std::size_t bytes, char c = 'A') { return std::string(bytes, c); }

// The builder fields of the context, for before/after comparisons.
struct Counters {
    // Held as a plain number so that expected values can be written as literals: 0 is idle, 1 is
    // adding.
    std::uint8_t buildPhase;
    // Expected values are written by position, so a change to this order must be made in
    // counters() and in each Counters literal too.
    std::uint32_t nextSector, isoDirStart, isoDirSectors, isoPathTableBytes, jolietDirStart, jolietDirSectors,
        jolietPathTableBytes, dataStart, volumeEnd, jolietGap, isoRootBytes, jolietRootBytes;
    bool operator==(const Counters &) const = default;
};
// Copies the values out of the live context, so a snapshot taken before a call keeps its numbers
// while the call changes the builder.
Counters counters() {
    const IsoContext &c = context();
    const BuilderState &b = c.build;
    const TreeLayout &iso = b.tree(ISO_TREE_ISO9660), &joliet = b.tree(ISO_TREE_JOLIET);
    return {static_cast<std::uint8_t>(b.phase), b.nextSector,     iso.dirStart,        iso.dirSectors,
            iso.pathTableBytes,                 joliet.dirStart,  joliet.dirSectors,   joliet.pathTableBytes,
            b.dataStart,                        b.volumeEnd,      b.jolietGap,         iso.rootBytes,
            joliet.rootBytes};
}

using ExtentTest = BuilderTest;

TEST_F(ExtentTest, FirstDirectoryStartsTheBuildWithTwentyZeroSectorsThenItsExtent) {
    const struct {
        bool joliet;
        // The root moves up by one sector with Joliet because the supplementary volume descriptor
        // needs a place ahead of the root.
        std::uint32_t root;
    } cases[] = {{false, 18}, {true, 19}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.joliet ? "joliet" : "iso only");
        IsoClose();
        device.bytes.assign(40 * ISO_SECTOR_SIZE, 0xEE);  // stale bytes the start must overwrite
        clearLog();
        open(c.joliet);
        ASSERT_EQ(add(1, {file("A.TXT", 5)}), ISO_OK);
        // The root's own sector lies inside the zeroed range, so the order counts: zeroing after
        // the root write would wipe the root. The comparison covers order as well as content.
        std::vector<Call> expected = zeroWrites(0, 20);
        expected.push_back({c.root, 1, 1});
        EXPECT_EQ(device.log, expected);
        for (std::uint32_t s = 0; s < 20; ++s)
            if (s != c.root) {
                EXPECT_TRUE(allZero(sector(s), 0, ISO_SECTOR_SIZE)) << "sector " << s;
            }
        // Both path tables start at 10 bytes, the size of a root entry (8 fixed bytes, a one-byte
        // identifier and its padding), even when no Joliet tree is built. The ISO root is one
        // sector, hence 2048 root bytes.
        const Counters expect{1, c.root + 1, c.root, 1, 10, 0, 0, 10, 0, 0, 0, 2048, 0};
        EXPECT_EQ(counters(), expect);
    }
}

TEST_F(ExtentTest, StartWritesAreNotCheckedButTheirExceptionsReachTheHost) {
    open(false);
    device.failAtCall = 3;  // the write of sector 2 fails: not reported
    EXPECT_EQ(add(1, {}), ISO_OK);
    // Twenty zero writes and the root's extent: the failed third write did not cut the sequence
    // short.
    EXPECT_EQ(device.log.size(), 21u);

    IsoRestartBuild();
    // The device counts calls from here again, so call 5 is the write of sector 4 in the new
    // start.
    device.callCount = 0;
    device.failAtCall = 0;
    device.throwAtCall = 5;
    clearLog();
    // Taken before the throwing call to show that the exception does not leave library memory
    // allocated.
    const std::int64_t live = testhooks::liveBlocks();
    const std::vector<std::uint8_t> packed = pack({file("A.TXT", 1)});
    // During the start the host's exception passes through to the caller. Exceptions in the Joliet
    // padding or in an extent write come back as ISO_FAULT instead, as later tests show.
    EXPECT_THROW(IsoAddDirectory(handle, 1, packed.data(), 1), HostException);
    EXPECT_EQ(device.log.size(), 5u);
    EXPECT_EQ(context().build.phase, BuildPhase::Idle) << "the start had not got as far as its counters";
    EXPECT_EQ(testhooks::liveBlocks(), live);
    device.throwAtCall = 0;
    // The phase was still idle, so this call runs the whole start again.
    EXPECT_EQ(add(1, {}), ISO_OK);
}

TEST_F(ExtentTest, EmptyDirectoryHoldsOnlyItsDotRecords) {
    open(false);
    ASSERT_EQ(add(1, {}), ISO_OK);
    EXPECT_EQ(context().build.nextSector, 19u);
    const std::uint8_t expected[68] = {
        // ".": length 34, extent 18 both-endian, data length 2048 both-endian, date 0, flags 2,
        // volume sequence 1 both-endian, identifier length 1, identifier 0x00
        34, 0, 18, 0, 0, 0, 0, 0, 0, 18, 0, 0x08, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 1, 1, 0,
        // "..": the same with identifier 0x01
        34, 0, 18, 0, 0, 0, 0, 0, 0, 18, 0, 0x08, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 1, 1, 1};
    // The root is its own parent, so both records carry extent 18.
    EXPECT_EQ(bytesAt(sector(18), sizeof expected), bytesAt(expected, sizeof expected));
    EXPECT_TRUE(allZero(sector(18), 68, ISO_SECTOR_SIZE));
}

TEST_F(ExtentTest, FileRecordBytes) {
    open(false);
    // Four different bytes make a swapped byte order visible in both halves of the data length.
    EntryRow readme = file("README.TXT", 0x01020304);
    readme.year = 2007, readme.month = 12, readme.day = 31, readme.hour = 23, readme.minute = 59, readme.second = 58;
    ASSERT_EQ(add(1, {readme}), ISO_OK);
    const std::uint8_t expected[46] = {
        46, 0,                                               // length, attribute length
        18, 0, 0, 0, 0, 0, 0, 18,                            // placeholder extent: the sector holding it
        0x04, 0x03, 0x02, 0x01, 0x01, 0x02, 0x03, 0x04,      // data length both-endian
        107, 12, 31, 23, 59, 58, 0,                          // date: 2007 -> 107, GMT offset 0
        0, 0, 0,                                             // flags (kind 0), unit size, gap
        1, 0, 0, 1,                                          // volume sequence number
        12,                                                  // identifier length
        'R', 'E', 'A', 'D', 'M', 'E', '.', 'T', 'X', 'T', ';', '1',
        0};                                                  // padding: s is even
    // The two dot records take 34 bytes each, so the first real record starts at byte 68.
    EXPECT_EQ(bytesAt(sector(18) + 68, sizeof expected), bytesAt(expected, sizeof expected));
    EXPECT_TRUE(allZero(sector(18), 68 + 46, ISO_SECTOR_SIZE));
}

TEST_F(ExtentTest, RecordLengthsIdentifiersAndPathTableGrowth) {
    struct Case {
        const char *name;
        bool noSuffix;
        EntryRow entry;
        std::string identifier;
        std::uint8_t length;
        // A directory adds 8 bytes plus its identifier, rounded up to even: DOCS gives 8 + 4 = 12,
        // A gives 8 + 1 + 1 = 10. Files add nothing.
        std::uint32_t tableGrowth;
    };
    EntryRow hidden = file("H", 9);
    hidden.kind = ISO_KIND_HIDDEN_FILE;
    // A record is 33 bytes plus the identifier, rounded up to even. README.TXT;1 has 12
    // characters, so 45 becomes 46; without the suffix 43 becomes 44; A needs no padding at 34.
    const Case cases[] = {
        {"file with suffix", false, file("README.TXT"), "README.TXT;1", 46, 0},
        {"file without suffix", true, file("README.TXT"), "README.TXT", 44, 0},
        {"directory DOCS", false, dir("DOCS"), "DOCS", 38, 12},
        {"directory A", false, dir("A"), "A", 34, 10},
        {"directory without suffix option", true, dir("DOCS"), "DOCS", 38, 12},
        {"hidden file gets the suffix", false, hidden, "H;1", 36, 0},
        {"names taken unchanged", false, file("a b*c"), "a b*c;1", 40, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        open(false, c.noSuffix);
        ASSERT_EQ(add(1, {c.entry}), ISO_OK);
        const std::vector<FoundRecord> recs = records(18, 1);
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(recs[2].identifier(), c.identifier);
        EXPECT_EQ(recs[2].length(), c.length);
        EXPECT_EQ(recs[2].flags(), c.entry.kind);
        // The file kinds are numbered below the directory kind. A directory's record carries 2048
        // as its data length here, whatever size the entry had.
        const bool isFile = c.entry.kind <= ISO_KIND_HIDDEN_FILE;
        EXPECT_EQ(recs[2].dataLength(), isFile ? c.entry.size : 2048u);
        EXPECT_EQ(context().build.tree(ISO_TREE_ISO9660).pathTableBytes, 10 + c.tableGrowth);
    }
}

// 1900 leaves 108 when divided by 256, so the low byte minus 108 gives years since 1900, modulo
// 256. For 2007 the low byte is 215 and the result 107; for 2155 it is 107, and 107 - 108 wraps to
// 255; 2156 is back at 0.
TEST_F(ExtentTest, YearByteIsTheLowByteMinus108) {
    const struct {
        std::uint16_t year;
        std::uint8_t byte;
    } cases[] = {{2007, 107}, {1999, 99}, {2156, 0}, {1900, 0}, {2155, 255}, {1901, 1}, {0x0001, 149}};
    std::vector<EntryRow> entries;
    for (const auto &c : cases) {
        EntryRow e = file("F" + std::to_string(entries.size()));
        e.year = c.year;
        entries.push_back(e);
    }
    open(false);
    ASSERT_EQ(add(1, entries), ISO_OK);
    const std::vector<FoundRecord> recs = records(18, 1);
    ASSERT_EQ(recs.size(), 2 + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].year);
        // Byte 18 is the first byte of the record's date field.
        EXPECT_EQ(recs[2 + i].bytes[18], cases[i].byte);
    }
}

TEST_F(ExtentTest, JolietIdentifiersAreBigEndianUtf16AndAlwaysPadded) {
    // The third name below is UTF-8 beyond ASCII, so the locale has to stay in force while the
    // directory is added.
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    open(true);
    ASSERT_EQ(add(1, {}), ISO_OK);
    ASSERT_EQ(add(2, {file("a.txt", 3), dir("Ab"), file("\xC3\xA9\xF0\x9F\x98\x80")}), ISO_OK);
    const std::uint32_t root = context().build.tree(ISO_TREE_JOLIET).dirStart;
    const std::vector<FoundRecord> recs = records(root, 1);
    ASSERT_EQ(recs.size(), 5u);
    const std::uint8_t aTxt[] = {0, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, ';', 0, '1'};
    // 33 + 14 = 47, padded to 48. UTF-16 identifiers have an even byte count, so 33 plus the
    // identifier is odd and needs the padding byte.
    EXPECT_EQ(recs[2].length(), 48);
    ASSERT_EQ(recs[2].bytes[32], 14);
    EXPECT_EQ(bytesAt(recs[2].bytes + 33, 14), bytesAt(aTxt, 14));
    EXPECT_EQ(recs[2].bytes[47], 0) << "padding byte";
    EXPECT_EQ(recs[3].length(), 33 + 4 + 1);
    const std::uint8_t ab[] = {0, 'A', 0, 'b'};
    EXPECT_EQ(bytesAt(recs[3].bytes + 33, 4), bytesAt(ab, 4));
    // U+00E9 and U+1F600 (a surrogate pair), then ";1".
    const std::uint8_t accented[] = {0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00, 0, ';', 0, '1'};
    ASSERT_EQ(recs[4].bytes[32], 10);
    EXPECT_EQ(bytesAt(recs[4].bytes + 33, 10), bytesAt(accented, 10));
    // The directory Ab adds 8 + 4 bytes to the Joliet table; the ISO table does not move, since
    // the trees count separately.
    EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).pathTableBytes, 10u + 12u);
    EXPECT_EQ(context().build.tree(ISO_TREE_ISO9660).pathTableBytes, 10u);
}

// Files whose records (without the suffix) are recordLength bytes long, an even number: a name of
// recordLength - 33 bytes, odd, needs no padding.
std::vector<EntryRow> filesOfRecordLength(std::size_t count, std::size_t recordLength, std::size_t start = 0) {
    // For 44-byte records the name has 11 characters. The length must leave room for the digits of
    // the largest index, or the subtraction below wraps.
    const std::size_t n = recordLength - 33;
    std::vector<EntryRow> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = std::to_string(start + i);
        // Filling on the left keeps names distinct and equally long, so the records are equally
        // long too.
        name = std::string(n - name.size(), 'F') + name;
        out.push_back(file(name, 1));
    }
    return out;
}

// Elements of 44-byte records that make a directory of exactly sectors sectors: 45 fit behind
// "." and "..", 46 in every further sector.
std::vector<EntryRow> filesFillingSectors(std::uint32_t sectors) {
    // One element more than the earlier sectors hold opens the last one: 2 sectors take 45 + 1 =
    // 46 files, 3 take 45 + 46 + 1 = 92. sectors must be at least 1. The counts assume no suffix;
    // builds with one get longer records, but still reach the same number of sectors for the sizes
    // used below.
    return filesOfRecordLength(sectors == 1 ? 1 : 45 + 46 * (sectors - 2) + 1, 44);
}

TEST_F(ExtentTest, SectorBreaking) {
    struct Case {
        const char *name;
        std::vector<EntryRow> entries;
        std::uint32_t sectors;
        std::size_t firstInSecondSector;  // index of the element that opens sector 2
    };
    // 1980 bytes remain behind "." and "..".
    std::vector<EntryRow> exact = filesOfRecordLength(45, 44);  // 45 x 44 = 1980: ends at byte 2048
    exact.push_back(file("NEXT", 1));
    std::vector<EntryRow> tooShortForAny = filesOfRecordLength(43, 44);  // 1892
    // The start index of 43 carries on the numbering of the files before it, so no name occurs
    // twice.
    tooShortForAny.push_back(filesOfRecordLength(1, 56, 43)[0]);          // 1948: 32 bytes left
    tooShortForAny.push_back(file("N", 1));                               // 34 bytes: does not fit
    std::vector<EntryRow> tooShortForThis = filesOfRecordLength(44, 44);  // 1936: 44 left
    tooShortForThis.push_back(file(nameOf(12), 1));                        // 46 bytes: does not fit
    std::vector<EntryRow> fitsThis = filesOfRecordLength(44, 44);
    fitsThis.push_back(file(nameOf(11), 1));  // 44 bytes: fits exactly
    fitsThis.push_back(file("N", 1));
    const Case cases[] = {
        {"record ending at byte 2048 stays", exact, 2, 45},
        {"fewer than 34 bytes left", tooShortForAny, 2, 44},
        {"record longer than what is left", tooShortForThis, 2, 44},
        {"record exactly as long as what is left", fitsThis, 2, 45},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        // The suffix option is off because the record lengths above are worked out from the bare
        // names.
        open(false, true);
        ASSERT_EQ(add(1, c.entries), ISO_OK);
        EXPECT_EQ(context().build.tree(ISO_TREE_ISO9660).dirSectors, c.sectors);
        const std::vector<FoundRecord> recs = records(18, c.sectors);
        // A complete count shows that no record was lost or split at the sector boundary.
        ASSERT_EQ(recs.size(), c.entries.size() + 2);
        // The first two records found are the dot records, so element i is at recs[2 + i], and the
        // element before the opener is at recs[1 + i].
        const FoundRecord &opener = recs[2 + c.firstInSecondSector];
        EXPECT_EQ(opener.sector, 19u);
        EXPECT_EQ(opener.offset, 0u);
        EXPECT_EQ(opener.extent(), 19u) << "placeholder: the sector that holds the record";
        EXPECT_EQ(recs[1 + c.firstInSecondSector].sector, 18u);
        EXPECT_EQ(recs[1 + c.firstInSecondSector].extent(), 18u);
        const std::size_t lastEnd = recs[1 + c.firstInSecondSector].offset + recs[1 + c.firstInSecondSector].length();
        // The rest of the first sector stays zero, which tells a reader to go on to the next
        // sector. For the record that ends at byte 2048 this range is empty.
        EXPECT_TRUE(allZero(sector(18), lastEnd, ISO_SECTOR_SIZE));
        // The size in the "." record covers all sectors of the directory, so it can be known only
        // after the last element has been placed.
        EXPECT_EQ(recs[0].dataLength(), c.sectors * 2048);
    }
}

TEST_F(ExtentTest, ThreeSectorDirectoryIsOneWriteWithItsFullSizeInTheDotRecord) {
    open(false, true);
    std::vector<EntryRow> entries = filesFillingSectors(3);  // 45, 46 and 1 records
    // A 10-character directory name gives 33 + 10 + 1 = 44 bytes, the same as an 11-character file
    // name, so the swap leaves the sector breaks where they were.
    entries[50] = dir(entries[50].name.substr(0, 10));                   // a subdirectory in sector 2
    ASSERT_EQ(add(1, {}), ISO_OK);                                          // the root, one sector
    clearLog();
    ASSERT_EQ(add(1, entries), ISO_OK);
    // The three sectors go to the device in one call, not one by one.
    EXPECT_EQ(device.log, (std::vector<Call>{{19, 3, 1}}));
    const std::vector<FoundRecord> recs = records(19, 3);
    ASSERT_EQ(recs.size(), entries.size() + 2);
    EXPECT_EQ(recs[0].dataLength(), 6144u);
    // The ".." record does not take this directory's size; it holds one sector's length.
    EXPECT_EQ(recs[1].dataLength(), 2048u);
    // Elements 0 to 44 are in the first sector, 45 to 90 in the second, and 91 alone in the third.
    EXPECT_EQ(recs[2 + 44].sector, 19u);
    EXPECT_EQ(recs[2 + 45].sector, 20u);
    EXPECT_EQ(recs[2 + 45].extent(), 20u);
    EXPECT_EQ(recs[2 + 50].flags(), 2);
    EXPECT_EQ(recs[2 + 50].length(), 33 + 10 + 1);
    EXPECT_EQ(recs[2 + 91].sector, 21u);
    EXPECT_EQ(recs[2 + 91].extent(), 21u);
    // The area holds 1 + 3 sectors and ends at 22. The subdirectory's 10-character name adds 8 +
    // 10 = 18 table bytes. The root size stays at 2048, because only the first directory of a tree
    // sets it.
    const Counters expect{1, 22, 18, 4, 10 + 18, 0, 0, 10, 0, 0, 0, 2048, 0};
    EXPECT_EQ(counters(), expect);
}

TEST_F(ExtentTest, JolietAreaBeginsBehindTheIsoTablesAndTheGap) {
    struct Case {
        const char *name;
        bool isoFirst;
        std::uint32_t isoSectors;  // of the one ISO directory added
        std::uint32_t gap;
        // The Joliet start is the end of the ISO directories, plus two sectors for the ISO path
        // tables, plus the gap: 20 + 2 + 0 = 22, or 22 + 2 + 5 = 29. Without an ISO directory the
        // area would have begun at 19, so the result is 21.
        std::uint32_t padFrom, jolietStart;
    };
    const Case cases[] = {
        {"root only, no gap", true, 1, 0, 20, 22},
        {"three-sector area, gap 5", true, 3, 5, 22, 29},
        {"first call of the build asks for tree 2", false, 0, 0, 19, 21},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        open(true, true);
        if (c.isoFirst) {
            // This first ISO directory is the root itself, so its sectors are counted from 19.
            ASSERT_EQ(add(1, filesFillingSectors(c.isoSectors)), ISO_OK);
            ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).dirSectors, c.isoSectors);
        }
        // The gap is set after the ISO directory because starting a build clears it.
        ASSERT_EQ(IsoSetJolietGap(handle, c.gap), ISO_OK);
        clearLog();
        ASSERT_EQ(add(2, {file("x", 1)}), ISO_OK);
        std::vector<Call> expected;
        // The start zeroes up to sector 19, and in this case the padding then writes sector 19 a
        // second time.
        if (!c.isoFirst) expected = zeroWrites(0, 20);
        for (const Call &z : zeroWrites(c.padFrom, c.jolietStart)) expected.push_back(z);
        expected.push_back({c.jolietStart, 1, 1});
        EXPECT_EQ(device.log, expected);
        EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).dirStart, c.jolietStart);
        EXPECT_EQ(context().build.nextSector, c.jolietStart + 1);
        EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).dirSectors, 1u);
        // The first directory given for a tree is its root, and its size is kept apart from the
        // area's total.
        EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).rootBytes, 2048u);
        // A second Joliet directory follows at once: the area begins only once.
        clearLog();
        ASSERT_EQ(add(2, {}), ISO_OK);
        EXPECT_EQ(device.log, (std::vector<Call>{{c.jolietStart + 1, 1, 1}}));
    }
}

TEST_F(ExtentTest, GapSetBeforeTheBuildStartsIsCleared) {
    open(true);
    ASSERT_EQ(IsoSetJolietGap(handle, 7), ISO_OK);
    ASSERT_EQ(add(1, {}), ISO_OK);
    // The first directory starts the build, and that resets the gap along with the other counters.
    EXPECT_EQ(context().build.jolietGap, 0u);
    ASSERT_EQ(add(2, {}), ISO_OK);
    // 20 + 2 with no gap; had the 7 survived, the area would begin at 29.
    EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).dirStart, 22u);
}

TEST_F(ExtentTest, RefusedCallsWriteNothingAndMoveNothing) {
    open(true);
    // A subdirectory makes the table size differ from its starting value, so an unwanted reset
    // would show in the comparison.
    ASSERT_EQ(add(1, {dir("D")}), ISO_OK);
    const Counters before = counters();
    clearLog();
    const std::vector<std::uint8_t> packed = pack({file("A")});
    // A zero handle counts as a bad argument, while a nonzero handle that does not match is a
    // wrong handle.
    EXPECT_EQ(IsoAddDirectory(0, 1, packed.data(), 1), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoAddDirectory(handle + 1, 1, packed.data(), 1), ISO_WRONG_HANDLE);
    EXPECT_EQ(IsoAddDirectory(handle, 0, packed.data(), 1), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoAddDirectory(handle, 3, packed.data(), 1), ISO_INVALID_ARGUMENT);
    // A null element pointer is refused even with a count of zero; an empty directory still needs
    // a pointer.
    EXPECT_EQ(IsoAddDirectory(handle, 1, nullptr, 0), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoSetJolietGap(0, 9), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoSetJolietGap(handle + 1, 9), ISO_WRONG_HANDLE);
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(counters(), before);
    IsoClose();
    EXPECT_EQ(IsoAddDirectory(handle, 1, packed.data(), 1), ISO_NOT_READY);
}

TEST_F(ExtentTest, WrongModeAndWrongPhase) {
    // Read mode, opened over a scan that accepts anything.
    const IsoConfig read = MemoryDevice::readConfig();
    // The supplied scan reports success at once, so read mode opens without an image on the
    // device.
    handle = openLibrary(&read, 4, nullptr, [] { return Status::Ok; });
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(add(1, {file("A")}), ISO_WRONG_MODE);
    // The mode error belongs to IsoAddDirectory; the gap and restart calls report an invalid
    // argument for the same state.
    EXPECT_EQ(IsoSetJolietGap(handle, 1), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoRestartBuild(), ISO_INVALID_ARGUMENT);
    IsoClose();
    EXPECT_EQ(IsoRestartBuild(), ISO_INVALID_ARGUMENT) << "closed";

    // Format 5 never starts a build.
    open(true, false, 5);
    // Opening with this format succeeds, and the refusal comes only when a directory is added,
    // before any write.
    EXPECT_EQ(add(1, {file("A")}), ISO_WRONG_PHASE);
    EXPECT_EQ(add(2, {}), ISO_WRONG_PHASE);
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(context().build.phase, BuildPhase::Idle);
}

TEST_F(ExtentTest, FinishedBuildTakesNoMoreDirectoriesUntilItRestarts) {
    open(false);
    ASSERT_EQ(add(1, {file("A", 1)}), ISO_OK);
    ASSERT_EQ(finish(), ISO_OK);
    ASSERT_EQ(context().build.phase, BuildPhase::Finished);
    clearLog();
    EXPECT_EQ(add(1, {file("B")}), ISO_WRONG_PHASE);
    EXPECT_TRUE(device.log.empty());
    ASSERT_EQ(IsoRestartBuild(), ISO_OK);
    ASSERT_EQ(add(1, {file("B")}), ISO_OK);
    std::vector<Call> expected = zeroWrites(0, 20);
    // The new build starts over at sector 18 and so overwrites the finished image.
    expected.push_back({18, 1, 1});
    EXPECT_EQ(device.log, expected);
}

TEST_F(ExtentTest, RestartInTheMiddleOfABuildResetsEverythingAtTheNextDirectory) {
    open(true);
    ASSERT_EQ(add(1, {dir("D")}), ISO_OK);
    ASSERT_EQ(add(1, {}), ISO_OK);
    ASSERT_EQ(IsoSetJolietGap(handle, 4), ISO_OK);
    ASSERT_EQ(add(2, {dir("D")}), ISO_OK);
    Counters kept = counters();
    ASSERT_EQ(IsoRestartBuild(), ISO_OK);
    // The old counters remain readable after the restart; the next directory clears them when it
    // starts the build.
    kept.buildPhase = 0;
    EXPECT_EQ(counters(), kept) << "a restart changes only the phase";
    clearLog();
    ASSERT_EQ(add(1, {}), ISO_OK);
    std::vector<Call> expected = zeroWrites(0, 20);
    expected.push_back({19, 1, 1});
    EXPECT_EQ(device.log, expected);
    // The Joliet values are back at their starting state too, although this build has not added a
    // Joliet directory.
    const Counters fresh{1, 20, 19, 1, 10, 0, 0, 10, 0, 0, 0, 2048, 0};
    EXPECT_EQ(counters(), fresh);
}

TEST_F(ExtentTest, FailedJolietPaddingBeginsTheAreaAgainNextTime) {
    struct Case {
        const char *name;
        bool throws;
        IsoStatus status;
    };
    const Case cases[] = {{"write fails", false, ISO_DIRECTORY_TRANSFER_FAILED}, {"write throws", true, ISO_FAULT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        device = MemoryDevice{};
        open(true);
        ASSERT_EQ(add(1, {}), ISO_OK);  // ISO root at 19; its tables end at 22
        // The area should begin at 20 + 2 + 3 = 25, so the padding covers sectors 20 to 24 and the
        // armed sector 22 lies in its middle.
        ASSERT_EQ(IsoSetJolietGap(handle, 3), ISO_OK);
        const Counters before = counters();
        clearLog();
        (c.throws ? device.throwSectors : device.failSectors) = {22};
        EXPECT_EQ(add(2, {file("a", 1)}), c.status);
        // Unlike the writes of the start, padding writes are checked, and the first failure ends
        // the sequence.
        EXPECT_EQ(device.log, zeroWrites(20, 23));
        EXPECT_EQ(counters(), before) << "no Joliet start recorded, nextSector unmoved";

        device.throwSectors.clear();
        device.failSectors.clear();
        clearLog();
        ASSERT_EQ(add(2, {file("a", 1)}), ISO_OK);
        // The retry pads from sector 20 again rather than from the failed sector, because no
        // progress was recorded.
        std::vector<Call> expected = zeroWrites(20, 25);
        expected.push_back({25, 1, 1});
        EXPECT_EQ(device.log, expected);
        EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).dirStart, 25u);
        EXPECT_EQ(context().build.nextSector, 26u);
    }
}

TEST_F(ExtentTest, FailedOrThrowingExtentWriteMovesNoCounter) {
    struct Case {
        const char *name;
        std::uint8_t tree;
        bool throws;
        IsoStatus status;
    };
    const Case cases[] = {
        {"iso write fails", 1, false, ISO_DIRECTORY_TRANSFER_FAILED},
        {"iso write throws", 1, true, ISO_FAULT},
        {"joliet write fails", 2, false, ISO_DIRECTORY_TRANSFER_FAILED},
        {"joliet write throws", 2, true, ISO_FAULT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        device = MemoryDevice{};
        open(true);
        ASSERT_EQ(add(1, {dir("D")}), ISO_OK);
        Counters before = counters();
        // The ISO directory goes directly behind the root at 19; the Joliet one goes behind the
        // two path table sectors at 20 and 21.
        const std::uint32_t target = c.tree == 1 ? 20 : 22;
        (c.throws ? device.throwSectors : device.failSectors) = {target};
        const std::int64_t live = testhooks::liveBlocks();
        clearLog();
        EXPECT_EQ(add(c.tree, filesFillingSectors(2)), c.status);
        EXPECT_EQ(testhooks::liveBlocks(), live);
        std::vector<Call> expected;
        if (c.tree == 2) {
            expected = zeroWrites(20, 22);  // the padding is done and stays done
            // The start of the Joliet area is recorded once the padding succeeds and before the
            // extent is written, so these two counters move even though the directory itself
            // fails.
            before.jolietDirStart = before.nextSector = 22;
        }
        expected.push_back({target, 2, 1});
        EXPECT_EQ(device.log, expected);
        EXPECT_EQ(counters(), before);

        device.throwSectors.clear();
        device.failSectors.clear();
        clearLog();
        ASSERT_EQ(add(c.tree, filesFillingSectors(2)), ISO_OK);
        // The retry writes the extent alone. For the Joliet tree this shows that finished padding
        // is not repeated.
        EXPECT_EQ(device.log, (std::vector<Call>{{target, 2, 1}}));
        EXPECT_EQ(context().build.nextSector, target + 2);
    }
}

TEST_F(ExtentTest, EveryFailedAllocationGivesOutOfMemoryAndLeavesNothingBehind) {
    open(true);
    ASSERT_EQ(add(1, {}), ISO_OK);
    // Both areas must have begun before the snapshot; otherwise the padding would write sectors
    // and move counters before an allocation failed.
    ASSERT_EQ(add(2, {}), ISO_OK);
    const Counters before = counters();
    const std::int64_t live = testhooks::liveBlocks();
    const std::vector<EntryRow> entries = filesFillingSectors(3);
    // Three sector blocks of two allocations each, then the contiguous extent.
    for (std::uint64_t k = 1; k <= 7; ++k) {
        SCOPED_TRACE(k);
        clearLog();
        testhooks::failAllocationAt(k);
        EXPECT_EQ(add(2, entries), ISO_OUT_OF_MEMORY);
        EXPECT_TRUE(device.log.empty());
        EXPECT_EQ(counters(), before);
        // Blocks obtained before the failed allocation are given back, whether one or six had
        // succeeded.
        EXPECT_EQ(testhooks::liveBlocks(), live);
    }
    // The call makes seven allocations, so the eighth is not reached and the directory is added.
    // The hook is still armed afterwards and has to be switched off.
    testhooks::failAllocationAt(8);
    EXPECT_EQ(add(2, entries), ISO_OK);
    testhooks::failAllocationAt(0);
    EXPECT_EQ(testhooks::liveBlocks(), live);
}

TEST_F(ExtentTest, IdentifiersThatARecordCannotHoldAreRefused) {
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    std::string emoji;  // one character, two UTF-16 units
    emoji = "\xF0\x9F\x98\x80";
    auto repeat = [](const std::string &s, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char *name;
        std::uint8_t tree;
        bool noSuffix;
        std::vector<EntryRow> entries;
        IsoStatus status;
    };
    // The record length is a single byte and must be even, so 254 is the limit. That leaves 221
    // bytes for an ISO identifier, suffix included, and 220 bytes or 110 UTF-16 units for a Joliet
    // one. Units count, not characters or input bytes: 54 pairs, one letter and ;1 make 108 + 1 +
    // 2 = 111 and are refused, while 110 two-byte characters fit.
    const Case cases[] = {
        {"iso file 219 + ;1", 1, false, {file(nameOf(219))}, ISO_OK},
        {"iso file 220 + ;1", 1, false, {file(nameOf(220))}, ISO_INVALID_ARGUMENT},
        {"iso file 221 without suffix", 1, true, {file(nameOf(221))}, ISO_OK},
        {"iso file 222 without suffix", 1, true, {file(nameOf(222))}, ISO_INVALID_ARGUMENT},
        {"iso directory 221", 1, false, {dir(nameOf(221))}, ISO_OK},
        {"iso directory 222", 1, false, {dir(nameOf(222))}, ISO_INVALID_ARGUMENT},
        {"iso empty file name", 1, false, {file("")}, ISO_INVALID_ARGUMENT},
        {"iso empty file name without suffix", 1, true, {file("")}, ISO_INVALID_ARGUMENT},
        {"iso empty directory name", 1, false, {dir("")}, ISO_INVALID_ARGUMENT},
        {"iso bad element among good ones", 1, false, {file("A"), file(nameOf(300)), file("B")}, ISO_INVALID_ARGUMENT},
        {"joliet file 108 + ;1", 2, false, {file(nameOf(108, 'a'))}, ISO_OK},
        {"joliet file 109 + ;1", 2, false, {file(nameOf(109, 'a'))}, ISO_INVALID_ARGUMENT},
        {"joliet directory 110", 2, false, {dir(nameOf(110, 'a'))}, ISO_OK},
        {"joliet directory 111", 2, false, {dir(nameOf(111, 'a'))}, ISO_INVALID_ARGUMENT},
        {"joliet 55 surrogate pairs", 2, false, {dir(repeat(emoji, 55))}, ISO_OK},
        {"joliet 55 surrogate pairs + ;1", 2, false, {file(repeat(emoji, 55))}, ISO_INVALID_ARGUMENT},
        {"joliet 54 pairs and one unit + ;1", 2, false, {file(repeat(emoji, 54) + "a")}, ISO_INVALID_ARGUMENT},
        {"joliet 220 bytes of 2-byte characters", 2, false, {dir(repeat("\xC3\xA9", 110))}, ISO_OK},
        {"joliet 300 bytes of 2-byte characters", 2, false, {dir(repeat("\xC3\xA9", 150))}, ISO_INVALID_ARGUMENT},
        {"joliet empty name", 2, false, {file("")}, ISO_INVALID_ARGUMENT},
        {"joliet bad element last", 2, true, {file("a"), dir(nameOf(111))}, ISO_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        open(true, c.noSuffix);
        if (c.tree == 2) {
            ASSERT_EQ(add(1, {}), ISO_OK);
        }
        // The snapshot comes after the ISO root of the Joliet cases, so that a refused call can be
        // compared alone.
        const Counters before = counters();
        clearLog();
        ASSERT_EQ(add(c.tree, c.entries), c.status);
        if (c.status != ISO_OK) {
            EXPECT_TRUE(device.log.empty());
            EXPECT_EQ(counters(), before);
            continue;
        }
        // The ISO case writes the root itself at 19; the Joliet root comes after one ISO sector
        // and two table sectors, at 22.
        const std::uint32_t first = c.tree == 1 ? 19 : 22;
        const std::vector<FoundRecord> recs = records(first, 1);
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(recs[2].length(), 254) << "the longest identifier makes the longest record";
    }
    // As the first call of a build it does not even start the build.
    IsoClose();
    open(false);
    clearLog();
    // Identifiers are checked before the start, so even the zero sectors are not written.
    EXPECT_EQ(add(1, {file("")}), ISO_INVALID_ARGUMENT);
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(context().build.phase, BuildPhase::Idle);
}

TEST_F(ExtentTest, FaultWhileReleasingSectorBlocksIsShownAndTheCallGoesOn) {
    open(false);
    ASSERT_EQ(add(1, {}), ISO_OK);
    // The directory needs three sector blocks, and the fault is armed for the release of the
    // second.
    builder::testhooks::faultSectorBlockReleaseAt(2);
    testing::internal::CaptureStderr();
    const IsoStatus status = add(1, filesFillingSectors(3));
    const std::string shown = testing::internal::GetCapturedStderr();
    builder::testhooks::faultSectorBlockReleaseAt(0);
    // The fault does not change the result: the directory is written and counted, one root sector
    // plus three.
    EXPECT_EQ(status, ISO_OK);
    EXPECT_EQ(shown, "Found Except!\n");
    EXPECT_EQ(context().build.tree(ISO_TREE_ISO9660).dirSectors, 4u);
    // The rest of the chain, from the block whose release faulted, was left alone.
    builder::SectorBlock *abandoned = builder::testhooks::takeAbandonedSectorBlocks();
    int length = 0;
    for (const builder::SectorBlock *b = abandoned; b != nullptr; b = b->next) ++length;
    // The first block was released; the second, where the fault struck, and the third are still
    // linked.
    EXPECT_EQ(length, 2);
    testing::internal::CaptureStderr();
    // Taking the chain made the test its owner, so it releases the blocks here. With the hook off
    // this prints nothing.
    builder::FreeSectorBlocks(abandoned);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace isokit::test
