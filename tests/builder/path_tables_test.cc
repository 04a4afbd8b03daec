// Path tables: record bytes in both byte orders, order and numbering, records split across
// sectors, placement, the name mode during a run, and the limits.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "builder_fixture.h"
#include "builder/builder_internal.h"
#include "frame/memory.h"

namespace isokit::test {
namespace {

using builder::LevelTable;
using Call = SectorCall;

// One path-table record, written here byte by byte rather than with the library's helpers.
std::vector<std::uint8_t> pathRecord(bool bigEndian, std::uint32_t extent, std::uint16_t parent,
                                     const std::vector<std::uint8_t> &identifier) {
    // The identifier's length and a zero byte for the extended attribute record length. The length
    // leaves out the padding byte added at the end.
    std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(identifier.size()), 0};
    // Split by shifts into little-endian order, so the result does not depend on the byte order of
    // the machine that runs the test.
    const std::uint8_t e[4] = {static_cast<std::uint8_t>(extent), static_cast<std::uint8_t>(extent >> 8),
                               static_cast<std::uint8_t>(extent >> 16), static_cast<std::uint8_t>(extent >> 24)};
    const std::uint8_t p[2] = {static_cast<std::uint8_t>(parent), static_cast<std::uint8_t>(parent >> 8)};
    if (bigEndian) {
        // The same bytes taken backwards: extent 18 with parent 1 becomes 0 0 0 18 0 1, against 18
        // 0 0 0 1 0 in the other table.
        r.insert(r.end(), {e[3], e[2], e[1], e[0], p[1], p[0]});
    } else {
        r.insert(r.end(), {e[0], e[1], e[2], e[3], p[0], p[1]});
    }
    r.insert(r.end(), identifier.begin(), identifier.end());
    // Keeps record lengths even: a 3-character name takes 8 + 3 + 1 = 12 bytes, a 4-byte one 8 + 4
    // = 12 as well.
    if (identifier.size() % 2 == 1) r.push_back(0);
    return r;
}
// Suits ISO names, whose identifier is the name's own bytes; Joliet identifiers have to be spelled
// out by the caller.
std::vector<std::uint8_t> bytesOf(const std::string &s) { return {s.begin(), s.end()}; }

// What the test expects of one subdirectory. The parent is the 1-based number of a record within
// the table, not a sector.
struct Directory {
    std::uint32_t extent;
    std::uint16_t parent;
    std::vector<std::uint8_t> identifier;
};
// Both tables as byte streams, root first.
std::vector<std::uint8_t> table(bool bigEndian, std::uint32_t root, const std::vector<Directory> &dirs) {
    // The root is its own parent, number 1, and its identifier is a single zero byte, which makes
    // its record 10 bytes long.
    std::vector<std::uint8_t> out = pathRecord(bigEndian, root, 1, {0});
    for (const Directory &d : dirs) {
        const std::vector<std::uint8_t> r = pathRecord(bigEndian, d.extent, d.parent, d.identifier);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

class PathTableTest : public BuilderTest {
protected:
    // The image bytes of sectors first.. holding a table of the expected size, followed by zeros up
    // to the end of its last sector.
    void expectTable(std::uint32_t first, const std::vector<std::uint8_t> &expected) {
        // Rounds up to whole sectors: 2048 bytes give 1, 2050 give 2.
        const std::uint32_t sectors = static_cast<std::uint32_t>((expected.size() + 2047) / 2048);
        // Must come before the pointer is taken: it makes the image reach to the table's last
        // sector, and growing the bytes could move them.
        device.ensureSector(first + sectors - 1);
        const std::uint8_t *at = device.bytes.data() + std::size_t{first} * 2048;
        EXPECT_EQ(bytesAt(at, expected.size()), expected);
        EXPECT_TRUE(allZero(at, expected.size(), std::size_t{sectors} * 2048));
    }
};

// The expected bytes are literals here, so this test also holds without the pathRecord helper that
// the later ones build on.
TEST_F(PathTableTest, RootOnlyTree) {
    open(false);
    ASSERT_EQ(add(1, {file("F", 1)}), ISO_OK);
    ASSERT_EQ(finish(), ISO_OK);
    const std::uint8_t l[] = {1, 0, 18, 0, 0, 0, 1, 0, 0, 0};
    const std::uint8_t m[] = {1, 0, 0, 0, 0, 18, 0, 1, 0, 0};
    expectTable(19, {l, l + 10});
    expectTable(20, {m, m + 10});
}

// Directories are added depth first but listed breadth first, so sector order and number order
// differ: B lies at 23, behind all of A's subtree, yet is number 3, while A1 at 20 is number 4.
TEST_F(PathTableTest, DirectoriesAreListedLevelByLevelAndNumberedInThatOrder) {
    open(false);
    // root {A, F, B}; A {A1, A2}; A1 {C}; C {}; A2 {}; B {B1}; B1 {}.
    ASSERT_EQ(add(1, {dir("A"), file("F", 1), dir("B")}), ISO_OK);  // 18
    ASSERT_EQ(add(1, {dir("A1"), dir("A2")}), ISO_OK);               // 19
    ASSERT_EQ(add(1, {dir("C")}), ISO_OK);                           // 20
    ASSERT_EQ(add(1, {}), ISO_OK);                                   // 21 C
    ASSERT_EQ(add(1, {}), ISO_OK);                                   // 22 A2
    ASSERT_EQ(add(1, {dir("B1")}), ISO_OK);                          // 23 B
    ASSERT_EQ(add(1, {}), ISO_OK);                                   // 24 B1
    ASSERT_EQ(finish(), ISO_OK);
    // Numbers: root 1, A 2, B 3, A1 4, A2 5, B1 6, C 7.
    const std::vector<Directory> dirs = {{19, 1, bytesOf("A")},  {23, 1, bytesOf("B")},  {20, 2, bytesOf("A1")},
                                         {22, 2, bytesOf("A2")}, {24, 3, bytesOf("B1")}, {21, 4, bytesOf("C")}};
    const std::vector<std::uint8_t> l = table(false, 18, dirs);
    // Seven records of 10 bytes, 70 in all: one-character names are padded, two-character ones are
    // not.
    ASSERT_EQ(l.size(), context().build.tree(ISO_TREE_ISO9660).pathTableBytes);
    expectTable(25, l);
    expectTable(26, table(true, 18, dirs));
}

// The tables of each tree follow its own directories: ISO directories at 19 and 20 with tables at
// 21 and 22, Joliet directories at 23 and 24 with tables at 25 and 26.
TEST_F(PathTableTest, IdentifiersOfBothTrees) {
    open(true);
    ASSERT_EQ(add(1, {dir("DIR")}), ISO_OK);  // 19
    ASSERT_EQ(add(1, {}), ISO_OK);            // 20
    ASSERT_EQ(add(2, {dir("Ab")}), ISO_OK);   // 23
    ASSERT_EQ(add(2, {}), ISO_OK);            // 24
    ASSERT_EQ(finish(), ISO_OK);
    const std::vector<std::uint8_t> isoL = table(false, 19, {{20, 1, bytesOf("DIR")}});
    ASSERT_EQ(isoL.size(), 22u) << "n = 3: one padding byte, a 12-byte record";
    expectTable(21, isoL);
    expectTable(22, table(true, 19, {{20, 1, bytesOf("DIR")}}));
    // Two bytes per character, high byte first. The identifier is the same in the L and the M
    // table; only the extent and parent number change their byte order.
    const std::vector<std::uint8_t> ab = {0x00, 0x41, 0x00, 0x62};
    const std::vector<std::uint8_t> jL = table(false, 23, {{24, 1, ab}});
    ASSERT_EQ(jL.size(), 22u) << "n = 4, no padding";
    expectTable(25, jL);
    expectTable(26, table(true, 23, {{24, 1, ab}}));
    EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).pathTableBytes, 22u);
}

// Lays out a root whose subdirectories make a path table in which the last record begins at
// splitAt: 101 records of 20 bytes, one filler record, then one more of 20 bytes.
std::vector<EntryRow> rootForSplitAt(std::size_t splitAt) {
    std::vector<EntryRow> dirs;
    for (int i = 0; i < 101; ++i) dirs.push_back(dir("D" + std::to_string(1000000000 + i)));
    // The root and the 101 long records take 2030 bytes, so the filler covers the distance from
    // there to splitAt. Values below 2040 would leave too little for a record.
    const std::size_t filler = splitAt - 10 - 101 * 20;  // 10, 12, 14 or 16 bytes
    dirs.push_back(dir(std::string(filler - 9, 'X')));   // odd names: 8 + n + 1 bytes
    dirs.push_back(dir("S1234567890"));
    return dirs;
}

// The last record straddles the boundary at 2048 in four ways. From 2040 the 8 fixed bytes fit and
// the name is cut off; from 2042 the parent number moves over; from 2044 the extent is cut in
// half; from 2046 only the length and the zero byte stay behind.
TEST_F(PathTableTest, RecordSplitAcrossSectorsKeepsEachTablesByteOrderOnBothSides) {
    for (const std::size_t splitAt : {2040u, 2042u, 2044u, 2046u}) {
        SCOPED_TRACE(splitAt);
        IsoClose();
        device = MemoryDevice{};
        open(false);
        const std::vector<EntryRow> dirs = rootForSplitAt(splitAt);
        ASSERT_EQ(add(1, dirs), ISO_OK);
        // Taken while the root is the only directory laid out; afterwards dirSectors counts the
        // subdirectories too.
        const std::uint32_t rootSectors = context().build.tree(ISO_TREE_ISO9660).dirSectors;
        for (std::size_t i = 0; i < dirs.size(); ++i) ASSERT_EQ(add(1, {}), ISO_OK);
        ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).pathTableBytes, splitAt + 20);
        clearLog();
        ASSERT_EQ(finish(), ISO_OK);
        std::vector<Directory> expected;
        // The empty subdirectories take one sector each, directly behind the root and in the order
        // in which the root names them.
        for (std::size_t i = 0; i < dirs.size(); ++i)
            expected.push_back({static_cast<std::uint32_t>(18 + rootSectors + i), 1, bytesOf(dirs[i].name)});
        const std::vector<std::uint8_t> l = table(false, 18, expected), m = table(true, 18, expected);
        ASSERT_EQ(l.size(), splitAt + 20);
        // The first sector behind the directory area. Both tables need two sectors, so L lies at e
        // and e + 1, M at e + 2 and e + 3.
        const std::uint32_t e = 18 + context().build.tree(ISO_TREE_ISO9660).dirSectors;
        expectTable(e, l);
        expectTable(e + 2, m);
        // The tables' sectors go out in pairs: L then M of the same part.
        const std::vector<Call> tail(device.log.end() - 4, device.log.end());
        EXPECT_EQ(tail, (std::vector<Call>{{e, 1, 1}, {e + 2, 1, 1}, {e + 1, 1, 1}, {e + 3, 1, 1}}));
        // The split record's extent, whole or in part before the boundary, is big-endian in M.
        const std::uint32_t split = static_cast<std::uint32_t>(18 + rootSectors + dirs.size() - 1);
        // Bytes 2 to 5 of a record hold the extent and 6 and 7 the parent number, so in M the low
        // bytes are at 5 and 7.
        EXPECT_EQ(m[splitAt + 2], static_cast<std::uint8_t>(split >> 24));
        EXPECT_EQ(m[splitAt + 5], static_cast<std::uint8_t>(split));
        EXPECT_EQ(m[splitAt + 7], 1) << "parent number 1, big-endian";
    }
}

// The boundary from both sides: 10 + 101 * 20 + 18 = 2048 bytes still fit one sector, while a last
// record of 20 bytes gives 2050 and a second sector for both tables.
TEST_F(PathTableTest, TableOfExactlyOneSectorAndOneOfTwoBytesMore) {
    struct Case {
        std::uint32_t bytes, sectors;
    };
    for (const Case c : {Case{2048, 1}, Case{2050, 2}}) {
        SCOPED_TRACE(c.bytes);
        IsoClose();
        device = MemoryDevice{};
        open(false);
        std::vector<EntryRow> dirs;
        for (int i = 0; i < 101; ++i) dirs.push_back(dir("D" + std::to_string(1000000000 + i)));
        dirs.push_back(dir(c.bytes == 2048 ? "XXXXXXXXXX" : "S1234567890"));  // 18 or 20 bytes
        ASSERT_EQ(add(1, dirs), ISO_OK);
        for (std::size_t i = 0; i < dirs.size(); ++i) ASSERT_EQ(add(1, {}), ISO_OK);
        ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).pathTableBytes, c.bytes);
        clearLog();
        ASSERT_EQ(finish(), ISO_OK);
        const std::uint32_t e = 18 + context().build.tree(ISO_TREE_ISO9660).dirSectors;
        std::vector<Call> writes;
        // The upper bound leaves out the first data sector, which is zero-filled along with the
        // tables but belongs to neither.
        for (const Call &call : device.log)
            if (call.direction == 1 && call.sector >= e && call.sector < e + 2 * c.sectors) writes.push_back(call);
        // The zero-filled sectors first, then the tables.
        std::vector<Call> expected;
        for (std::uint32_t s = e; s < e + 2 * c.sectors; ++s) expected.push_back({s, 1, 1});
        for (std::uint32_t k = 0; k < c.sectors; ++k) {
            expected.push_back({e + k, 1, 1});
            expected.push_back({e + c.sectors + k, 1, 1});
        }
        EXPECT_EQ(writes, expected);
        if (c.sectors == 2) {
            EXPECT_TRUE(allZero(sector(e + 1), 2, 2048));
            EXPECT_TRUE(allZero(sector(e + 3), 2, 2048));
            // The last record, "S1234567890", ends in its identifier's last byte and the padding.
            EXPECT_EQ(sector(e + 1)[0], '0');
            EXPECT_EQ(sector(e + 3)[0], '0');
        }
    }
}

// A transfer together with the name mode in force when the library made it, which the device's own
// log does not keep.
struct SeenCall {
    Call call;
    std::uint8_t nameMode;
};
// Global because the transfer callback is a plain function without a context argument through
// which a test could pass its own list.
std::vector<SeenCall> gSeen;
std::uint8_t recordingTransfer(std::uint32_t sector, std::uint32_t count, void *buffer, std::uint8_t direction) {
    // Noted before the call is passed on, so the mode is the one the library had set for this very
    // transfer.
    gSeen.push_back({{sector, count, direction}, static_cast<std::uint8_t>(context().read.nameMode)});
    return MemoryDevice::transferSectors(sector, count, buffer, direction);
}

TEST_F(PathTableTest, NameModeIsTheTreesWhileItIsReadBackAndRestoredAfter) {
    // Opened by hand instead of through open(), since the recording callback has to be in the
    // configuration from the start.
    IsoConfig config = MemoryDevice::buildConfig();
    config.transferSectors = recordingTransfer;
    const IsoBuildOptions options{0, 1};
    handle = IsoOpen(&config, 4, &options);
    ASSERT_NE(handle, 0u);
    // Both trees need a subdirectory: it makes their areas two sectors long, so that the fix-up's
    // reads have count 2 and can be told from the single-sector reads of the walk.
    ASSERT_EQ(add(1, {dir("D"), file("F", 1)}), ISO_OK);  // 19
    ASSERT_EQ(add(1, {}), ISO_OK);                        // 20; tables 21, 22
    ASSERT_EQ(add(2, {dir("d"), file("f", 1)}), ISO_OK);  // 23
    ASSERT_EQ(add(2, {}), ISO_OK);                        // 24; tables 25, 26
    gSeen.clear();
    ASSERT_EQ(finish(), ISO_OK);
    std::set<std::uint32_t> read;
    for (const SeenCall &s : gSeen) {
        if (s.call.direction != 0 || s.call.count != 1) continue;  // the fix-up reads whole areas
        SCOPED_TRACE(s.call.sector);
        // The ISO tree's sectors end below 23, where the Joliet root begins, so the sector alone
        // tells which mode must be set: 1 for ISO, 2 for Joliet.
        EXPECT_EQ(s.nameMode, s.call.sector < 23 ? 1 : 2);
        read.insert(s.call.sector);
    }
    EXPECT_EQ(read, (std::set<std::uint32_t>{19, 20, 23, 24})) << "each tree's root and subdirectory";
    EXPECT_EQ(gSeen.back().nameMode, 2);
    EXPECT_EQ(context().read.nameMode, NameMode::Joliet);
    // The read state is left as if standing at a root again, not in the last subdirectory visited.
    EXPECT_EQ(context().read.depth, 0);
    EXPECT_EQ(context().read.limitSector, 24u) << "the Joliet area's last sector";
    gSeen.clear();
}

// The Joliet mode has to come back even when the ISO tree's walk ends at its very first read.
TEST_F(PathTableTest, RootThatCannotBeReadBackRestoresTheNameMode) {
    open(true);
    ASSERT_EQ(add(1, {file("F", 1)}), ISO_OK);
    ASSERT_EQ(add(2, {file("f", 1)}), ISO_OK);
    device.callCount = 0;
    // Three zero-filled sectors, a read and a write-back for each of the two trees, three
    // descriptors, and then the ISO root at 19 as call 11.
    device.failAtCall = 3 + 4 + 3 + 1;  // the first read after the descriptors
    EXPECT_EQ(finish(), ISO_READ_FAILED);
    EXPECT_EQ(context().read.nameMode, NameMode::Joliet);
    EXPECT_EQ(device.log.back(), (Call{19, 1, 0}));
}

// The path tables are made from names read back off the image, so a name the reader cannot hold in
// full would give a wrong identifier. The finish refuses it instead of writing a shortened one.
TEST_F(PathTableTest, DirectoryNameThatDoesNotReadBackAsWrittenIsRefusedBeforeAnyTableSector) {
    // The names below are UTF-8, so the locale must be a UTF-8 one while they are added and read
    // back.
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    std::string cjk99, cjk100;  // 297 and 300 bytes of UTF-8; the reader holds names of 299
    // One character of three UTF-8 bytes, so 99 of them make 297 and one more makes 300, just over
    // the limit. On the image it takes only two bytes, so both names still fit a directory record.
    for (int i = 0; i < 99; ++i) cjk99 += "\xE6\x97\xA5";
    cjk100 = cjk99 + "\xE6\x97\xA5";
    struct Case {
        const char *name;
        std::string isoName, jolietName;
        IsoStatus status;
    };
    const Case cases[] = {
        {"Joliet name the reader holds", "D", cjk99, ISO_OK},
        {"Joliet name longer than the reader holds", "D", cjk100, ISO_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        device = MemoryDevice{};
        open(true);
        ASSERT_EQ(add(1, {dir(c.isoName), file("F", 1)}), ISO_OK);  // 19, 20; tables 21, 22
        ASSERT_EQ(add(1, {}), ISO_OK);
        ASSERT_EQ(add(2, {dir(c.jolietName), file("f", 1)}), ISO_OK);  // 23, 24; tables 25, 26
        ASSERT_EQ(add(2, {}), ISO_OK);
        clearLog();
        EXPECT_EQ(finish(), c.status);
        // The ISO tables go out before the Joliet tree is read, so they count in both cases: 21
        // and 22 once each, 25 and 26 once as zeros and, when accepted, once more with content, 6
        // against 4.
        std::size_t tableWrites = 0;
        for (const Call &call : device.log)
            if (call.direction == 1 && (call.sector == 21 || call.sector == 22 || call.sector == 25 || call.sector == 26))
                ++tableWrites;
        // A refused Joliet table writes nothing beyond its zero-filled sectors 25 and 26.
        EXPECT_EQ(tableWrites, c.status == ISO_OK ? 6u : 4u);
    }
}

// The size counted while laying out is 20 bytes, 10 for the root and 10 for A, but the walk from
// the root finds no subdirectory and would fill only 10.
TEST_F(PathTableTest, TablesThatWouldNotMatchTheirSizeAfterABrokenOrderAreRefused) {
    // A directory that no record names, holding a subdirectory: the tree read back from the root
    // has no subdirectory, but the size counted while laying out has one. No memory ran short.
    open(false);
    ASSERT_EQ(add(1, {file("F", 1)}), ISO_OK);
    ASSERT_EQ(add(1, {dir("A")}), ISO_OK);
    ASSERT_EQ(add(1, {}), ISO_OK);
    clearLog();
    EXPECT_EQ(finish(), ISO_INVALID_ARGUMENT);
    for (const Call &call : device.log) {
        if (call.direction == 1 && (call.sector == 21 || call.sector == 22)) {
            // The address difference is the call's index in the log; the finish starts with three
            // zero writes, at indexes 0 to 2.
            EXPECT_LT(&call - device.log.data(), 3) << "only the zero-filled sectors";
        }
    }
}

// A directory's parent is the one collected last on the level above, so the calls must come in the
// order of a depth-first walk: A1 follows A and hangs below it, B1 follows B.
TEST_F(PathTableTest, CollectionRefusesLevelsOutsideOneToSixtySixAndLinksParents) {
    LevelTable levels;
    EXPECT_EQ(toC(levels.CollectPathDirectory(0, 5, "X")), ISO_TOO_DEEP);
    EXPECT_EQ(toC(levels.CollectPathDirectory(67, 5, "X")), ISO_TOO_DEEP);
    EXPECT_EQ(levels.directories(), 0u);
    ASSERT_EQ(toC(levels.CollectPathDirectory(1, 10, "A")), ISO_OK);
    ASSERT_EQ(toC(levels.CollectPathDirectory(2, 11, "A1")), ISO_OK);
    ASSERT_EQ(toC(levels.CollectPathDirectory(1, 12, "B")), ISO_OK);
    ASSERT_EQ(toC(levels.CollectPathDirectory(2, 13, "B1")), ISO_OK);
    // Level 66 is the deepest accepted. Nothing was collected on level 65, and the call succeeds
    // all the same.
    ASSERT_EQ(toC(levels.CollectPathDirectory(66, 14, "DEEP")), ISO_OK);
    const builder::PathDirectory *a = levels.first(1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "A");
    // The root itself is not collected, so a null parent on level 1 stands for it.
    EXPECT_EQ(a->parent, nullptr);
    ASSERT_NE(a->next, nullptr);
    EXPECT_STREQ(a->next->name, "B");
    const builder::PathDirectory *a1 = levels.first(2);
    EXPECT_EQ(a1->parent, a);
    EXPECT_EQ(a1->next->parent, a->next);
    EXPECT_EQ(a1->next->firstSector, 13u);
    EXPECT_STREQ(levels.first(66)->name, "DEEP");
    // The two refused calls are not counted.
    EXPECT_EQ(levels.directories(), 5u);
    levels.clear();
    EXPECT_EQ(levels.first(1), nullptr);
    // Checked while the table still exists, so the blocks must have been released by clear() and
    // not by the destructor.
    EXPECT_EQ(testhooks::liveBlocks(), 0);
}

// The root has number 1, so 65534 further directories use the numbers 2 to 65535, the largest that
// the 16-bit parent field can hold.
TEST_F(PathTableTest, CollectionStopsAtTheLastSixteenBitNumber) {
    LevelTable levels;
    for (std::uint32_t i = 0; i < 65534; ++i) ASSERT_EQ(toC(levels.CollectPathDirectory(1, i, "D")), ISO_OK);
    EXPECT_EQ(toC(levels.CollectPathDirectory(1, 1, "D")), ISO_TOO_DEEP) << "with the root, 65536 directories";
    EXPECT_EQ(levels.directories(), 65534u);
    // Set before clear(), which allocates nothing, so the failure meets the next collection. That
    // this gives ISO_OUT_OF_MEMORY and not ISO_TOO_DEEP shows that clear() also reset the count.
    testhooks::failAllocationAt(1);
    levels.clear();
    EXPECT_EQ(toC(levels.CollectPathDirectory(1, 1, "D")), ISO_OUT_OF_MEMORY);
    testhooks::failAllocationAt(0);
}

// One directory too many: 65535 subdirectories and the root make 65536. Laying them out and fixing
// them up succeeds, and the limit is met only when the tree is walked for the tables.
TEST_F(PathTableTest, TreeOfMoreThan65535DirectoriesIsRefusedBeforeAnyTableSector) {
    open(false);
    std::vector<EntryRow> dirs;
    for (int i = 0; i < 65535; ++i) dirs.push_back(dir("D" + std::to_string(100000 + i)));
    ASSERT_EQ(add(1, dirs), ISO_OK);
    // Packed once and passed straight to IsoAddDirectory, which spares 65535 rounds of packing an
    // empty list.
    const std::vector<std::uint8_t> empty = pack({});
    for (std::size_t i = 0; i < dirs.size(); ++i) ASSERT_EQ(IsoAddDirectory(handle, 1, empty.data(), 0), ISO_OK);
    const std::uint32_t e = 18 + context().build.tree(ISO_TREE_ISO9660).dirSectors;
    clearLog();
    EXPECT_EQ(finish(), ISO_TOO_DEEP);
    // Valid although the finish failed, as the data start is stored before the walk begins.
    const std::uint32_t dataStart = IsoGetDataStart(handle);
    std::size_t tableWrites = 0;
    for (const Call &call : device.log)
        if (call.direction == 1 && call.sector >= e && call.sector < dataStart) ++tableWrites;
    // The 7-character names make 16-byte records, so a table has 10 + 65535 * 16 = 1048570 bytes
    // or 512 sectors, and the two together 1024. One write for each means that no table content
    // followed the zeros.
    EXPECT_EQ(tableWrites, dataStart - e) << "only the zero-filled sectors";
    EXPECT_EQ(device.log.back().direction, 0) << "the walk's reads were the last calls";
    EXPECT_EQ(context().read.nameMode, NameMode::Iso9660);
}

}  // namespace
}  // namespace isokit::test
