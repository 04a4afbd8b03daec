// The directory area fix-up: file extents from the data start, placement of subdirectories,
// parent links and sizes, and what each failure leaves.
#include <gtest/gtest.h>

#include "builder_fixture.h"
#include "builder/builder_internal.h"
#include "frame/memory.h"

namespace isokit::test {
namespace {

using builder::FixDirectoryArea;
using Call = SectorCall;

class FixupTest : public BuilderTest {
protected:
    static constexpr std::uint32_t kDataStart = 500;

    // Opens a build and lays out the given directories of tree 1 in order.
    void layOut(const std::vector<std::vector<EntryRow>> &directories, bool joliet = false) {
        open(joliet, true);
        for (const auto &d : directories) ASSERT_EQ(add(1, d), ISO_OK);
        context().build.dataStart = kDataStart;
    }

    IsoStatus fix(std::uint8_t tree, std::uint32_t &nextFree) { return toC(FixDirectoryArea(tree, nextFree, reachable)); }
    std::uint32_t reachable = 0;

    // The records of a directory at first, "." and ".." excluded.
    std::vector<FoundRecord> entries(std::uint32_t first, std::uint32_t sectors = 1) {
        std::vector<FoundRecord> recs = records(first, sectors);
        recs.erase(recs.begin(), recs.begin() + 2);
        return recs;
    }
    FoundRecord dotDot(std::uint32_t first) { return records(first, 1)[1]; }
};

TEST_F(FixupTest, FilesOfARootOnlyTreeAreNumberedFromTheDataStart) {
    EntryRow hidden = file("HIDDEN", 1);
    hidden.kind = ISO_KIND_HIDDEN_FILE;
    layOut({{file("EMPTY", 0), file("BIG", 5000), file("ONE", 2048), file("OVER", 2049), hidden, file("LAST", 1)}});
    std::uint32_t nextFree = 0;
    clearLog();
    ASSERT_EQ(fix(1, nextFree), ISO_OK);
    EXPECT_EQ(device.log, (std::vector<Call>{{18, 1, 0}, {18, 1, 1}}));
    const std::vector<FoundRecord> recs = entries(18);
    ASSERT_EQ(recs.size(), 6u);
    // 0 bytes take the current sector without moving it; 5000 take 3, 2048 one, 2049 two.
    const std::uint32_t extents[] = {500, 500, 503, 504, 506, 507};
    for (std::size_t i = 0; i < recs.size(); ++i) {
        SCOPED_TRACE(recs[i].identifier());
        EXPECT_EQ(recs[i].extent(), extents[i]);
    }
    EXPECT_EQ(nextFree, 508u);
    // The root's ".." is the root itself.
    EXPECT_EQ(dotDot(18).extent(), 18u);
    EXPECT_EQ(dotDot(18).dataLength(), 2048u);
}

TEST_F(FixupTest, SubdirectoriesArePlacedInPreOrderWithParentsAndSizes) {
    // root: A, F, B;  A: A1 (two sectors), A2;  A1: F;  B: nothing.
    std::vector<EntryRow> bigA1;
    for (int i = 0; i < 60; ++i) bigA1.push_back(file("F" + std::to_string(100 + i), 1));
    layOut({{dir("A"), file("F", 10), dir("B")}, {dir("A1"), dir("A2")}, bigA1, {file("G", 4097)}, {}});
    // Layout: root 18, A 19, A1 20-21, A2 22, B 23.
    ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).dirSectors, 6u);
    std::uint32_t nextFree = 0;
    ASSERT_EQ(fix(1, nextFree), ISO_OK);

    const std::vector<FoundRecord> root = entries(18);
    EXPECT_EQ(root[0].extent(), 19u);
    EXPECT_EQ(root[0].dataLength(), 2048u);
    EXPECT_EQ(root[1].extent(), 500u);
    EXPECT_EQ(root[2].extent(), 23u);
    EXPECT_EQ(root[2].dataLength(), 2048u);
    const std::vector<FoundRecord> a = entries(19);
    EXPECT_EQ(a[0].extent(), 20u);
    EXPECT_EQ(a[0].dataLength(), 4096u) << "a two-sector subdirectory";
    EXPECT_EQ(a[1].extent(), 22u);

    EXPECT_EQ(dotDot(19).extent(), 18u);
    EXPECT_EQ(dotDot(19).dataLength(), 2048u);
    EXPECT_EQ(dotDot(20).extent(), 19u);
    EXPECT_EQ(dotDot(22).extent(), 19u);
    EXPECT_EQ(dotDot(23).extent(), 18u);
    EXPECT_EQ(records(20, 1)[0].dataLength(), 4096u);

    // Files in layout order: root's F (1 sector), then A1's 60 files, then A2's G (3 sectors).
    const std::vector<FoundRecord> a1 = entries(20, 2);
    ASSERT_EQ(a1.size(), 60u);
    for (std::size_t i = 0; i < a1.size(); ++i) EXPECT_EQ(a1[i].extent(), 501 + i);
    EXPECT_EQ(entries(22)[0].extent(), 561u);
    EXPECT_EQ(nextFree, 564u);
    EXPECT_EQ(reachable, 4u);
}

TEST_F(FixupTest, MultiSectorDirectoryQueuesSubdirectoriesFromAllItsSectors) {
    // A root of three sectors with a subdirectory record in each, then the three subdirectories.
    std::vector<EntryRow> root;
    for (int i = 0; i < 92; ++i) root.push_back(file("FILE" + std::to_string(1000000 + i), 0));  // 44-byte records
    root[10] = dir("S0000000001");
    root[60] = dir("S0000000002");
    root[91] = dir("S0000000003");
    layOut({root, {}, {}, {}});
    ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).dirSectors, 6u);
    std::uint32_t nextFree = 0;
    ASSERT_EQ(fix(1, nextFree), ISO_OK);
    const std::vector<FoundRecord> recs = entries(18, 3);
    EXPECT_EQ(recs[10].extent(), 21u);
    EXPECT_EQ(recs[60].extent(), 22u);
    EXPECT_EQ(recs[91].extent(), 23u);
    EXPECT_EQ(dotDot(22).dataLength(), 6144u);
    EXPECT_EQ(nextFree, kDataStart);
}

TEST_F(FixupTest, DirectoryFillingItsLastSectorExactlyIsCompleteThere) {
    // 45 records of 44 bytes fill the root's sector to its last byte; the subdirectory follows.
    std::vector<EntryRow> root;
    for (int i = 0; i < 45; ++i) root.push_back(file("FILE" + std::to_string(1000000 + i), 1));
    root[44] = dir("SUB00000001");
    layOut({root, {file("X", 1)}});
    ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).dirSectors, 2u);
    ASSERT_EQ(records(18, 1).back().offset + 44, 2048u);
    std::uint32_t nextFree = 0;
    ASSERT_EQ(fix(1, nextFree), ISO_OK);
    EXPECT_EQ(entries(18)[44].extent(), 19u);
    EXPECT_EQ(entries(19)[0].extent(), 544u);
}

TEST_F(FixupTest, BothTreesGiveTheSameExtents) {
    open(true, true);
    const std::vector<std::vector<EntryRow>> tree = {{file("A", 3000), dir("D"), file("B", 0)}, {file("C", 9000)}};
    for (const auto &d : tree) ASSERT_EQ(add(1, d), ISO_OK);
    for (const auto &d : tree) ASSERT_EQ(add(2, d), ISO_OK);
    context().build.dataStart = kDataStart;
    std::uint32_t isoNext = 0, jolietNext = 0;
    ASSERT_EQ(fix(1, isoNext), ISO_OK);
    ASSERT_EQ(fix(2, jolietNext), ISO_OK);
    EXPECT_EQ(isoNext, jolietNext);
    EXPECT_EQ(isoNext, kDataStart + 2 + 5);
    const std::uint32_t jolietRoot = context().build.tree(ISO_TREE_JOLIET).dirStart;
    const std::vector<FoundRecord> isoRoot = entries(19), jRoot = entries(jolietRoot);
    for (std::size_t i = 0; i < isoRoot.size(); ++i)
        if (isoRoot[i].flags() == 0) {
            EXPECT_EQ(isoRoot[i].extent(), jRoot[i].extent());
        }
    EXPECT_EQ(jRoot[1].extent(), jolietRoot + 1) << "subdirectories within their own area";
    EXPECT_EQ(entries(20)[0].extent(), entries(jolietRoot + 1)[0].extent());
}

TEST_F(FixupTest, MissingDirectoriesAndTheWaitingFlag) {
    // Three named, one laid out: the second goes past the area, the third still waits.
    layOut({{dir("A"), dir("B"), dir("C")}, {}});
    clearLog();
    std::uint32_t nextFree = 77;
    EXPECT_EQ(fix(1, nextFree), ISO_UNPLACED_DIRECTORIES);
    EXPECT_EQ(device.log, (std::vector<Call>{{18, 2, 0}})) << "nothing written back";
    EXPECT_EQ(nextFree, 77u);

    // Two named, one laid out: the last placement took the list's last record, so the flag is down
    // and the area is written back with the second directory pointing just past it.
    IsoClose();
    layOut({{dir("A"), dir("B")}, {}});
    clearLog();
    EXPECT_EQ(fix(1, nextFree), ISO_OK);
    EXPECT_EQ(device.log, (std::vector<Call>{{18, 2, 0}, {18, 2, 1}}));
    EXPECT_EQ(entries(18)[1].extent(), 20u);
    EXPECT_EQ(reachable, 2u);
}

TEST_F(FixupTest, DirectoriesPlacedBelowTheRootAreCounted) {
    struct Case {
        const char *name;
        std::vector<std::vector<EntryRow>> directories;
        std::uint32_t reachable;
    };
    const Case cases[] = {
        {"every directory named", {{dir("A"), dir("B")}, {dir("A1")}, {}, {}}, 3},
        {"a directory no record names, then its own subdirectory", {{file("F", 1)}, {dir("A")}, {}}, 0},
        // B is never placed (its list was not the last one used), Y goes past the area.
        {"one record never placed", {{dir("A"), dir("B")}, {dir("X"), dir("Y")}, {}}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        layOut(c.directories);
        std::uint32_t nextFree = 0;
        reachable = 99;
        ASSERT_EQ(fix(1, nextFree), ISO_OK);
        EXPECT_EQ(reachable, c.reachable);
    }
}

// root, D1, D2, ... Dn: a chain of n directories below the root.
std::vector<std::vector<EntryRow>> chain(int n) {
    std::vector<std::vector<EntryRow>> dirs;
    for (int i = 1; i <= n; ++i) dirs.push_back({dir("D" + std::to_string(i))});
    dirs.push_back({file("LEAF", 1)});
    return dirs;
}

TEST_F(FixupTest, TreeDeeperThanTheStackIsRefusedBeforeAnythingIsWritten) {
    layOut(chain(65));  // the deepest directory 65 levels below the root
    std::uint32_t nextFree = 0;
    ASSERT_EQ(fix(1, nextFree), ISO_OK);
    EXPECT_EQ(entries(18 + 65)[0].extent(), kDataStart);
    EXPECT_EQ(dotDot(18 + 65).extent(), 18u + 64);

    IsoClose();
    layOut(chain(66));
    clearLog();
    EXPECT_EQ(fix(1, nextFree), ISO_TOO_DEEP);
    EXPECT_EQ(device.log, (std::vector<Call>{{18, 67, 0}}));
}

TEST_F(FixupTest, FailuresAndWhatRemains) {
    const std::vector<std::vector<EntryRow>> tree = {{dir("A"), dir("B"), file("F", 1)}, {dir("A1")}, {}, {}};
    struct Case {
        const char *name;
        std::uint64_t failAllocation;  // 1 the area buffer, 2.. the pending nodes
        bool failRead, failWrite;
        IsoStatus status;
        std::vector<Call> log;
        bool stoppedAtB;  // the scan ended at B's record
    };
    const Case cases[] = {
        {"no memory for the area", 1, false, false, ISO_OUT_OF_MEMORY, {}, false},
        {"area read fails", 0, true, false, ISO_DIRECTORY_TRANSFER_FAILED, {{18, 4, 0}}, false},
        {"no memory for B's node", 3, false, false, ISO_OUT_OF_MEMORY, {{18, 4, 0}, {18, 4, 1}}, true},
        {"no memory, write-back fails", 3, false, true, ISO_WRITE_FAILED, {{18, 4, 0}, {18, 4, 1}}, false},
        {"write-back fails", 0, false, true, ISO_WRITE_FAILED, {{18, 4, 0}, {18, 4, 1}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        device = MemoryDevice{};
        layOut(tree);
        const std::int64_t live = testhooks::liveBlocks();
        clearLog();
        device.callCount = 0;
        device.failAtCall = c.failRead ? 1 : c.failWrite ? 2 : 0;
        testhooks::failAllocationAt(c.failAllocation);
        std::uint32_t nextFree = 77;
        EXPECT_EQ(fix(1, nextFree), c.status);
        testhooks::failAllocationAt(0);
        device.failAtCall = 0;
        EXPECT_EQ(device.log, c.log);
        EXPECT_EQ(nextFree, 77u);
        EXPECT_EQ(testhooks::liveBlocks(), live);
        if (c.stoppedAtB) {
            // A was queued but never placed; F, behind B, was not reached.
            const std::vector<FoundRecord> recs = entries(18);
            EXPECT_EQ(recs[0].extent(), 18u);
            EXPECT_EQ(recs[1].extent(), 18u);
            EXPECT_EQ(recs[2].extent(), 18u);
        }
    }
}

TEST_F(FixupTest, ExceptionFromTheHostPropagatesAndReleasesEverything) {
    layOut({{dir("A")}, {}});
    const std::int64_t live = testhooks::liveBlocks();
    for (std::uint64_t call : {1, 2}) {
        SCOPED_TRACE(call);
        device.callCount = 0;
        device.throwAtCall = call;
        std::uint32_t nextFree = 0;
        EXPECT_THROW(static_cast<void>(FixDirectoryArea(1, nextFree, reachable)), HostException);
        EXPECT_EQ(testhooks::liveBlocks(), live);
    }
    device.throwAtCall = 0;
}

TEST_F(FixupTest, RecordThatRunsPastItsSectorEndsTheSectorsRecords) {
    std::vector<EntryRow> root;
    for (int i = 0; i < 45; ++i) root.push_back(file("FILE" + std::to_string(1000000 + i), 1));
    layOut({root});
    // The host hands back other bytes than it was given: the last record, at 2004, claims 46 bytes.
    ASSERT_EQ(sector(18)[2004], 44);
    sector(18)[2004] = 46;
    std::uint32_t nextFree = 0;
    ASSERT_EQ(fix(1, nextFree), ISO_OK);
    EXPECT_EQ(le32(sector(18) + 2004 - 44 + 2), kDataStart + 43);
    EXPECT_EQ(le32(sector(18) + 2004 + 2), 18u) << "left as it was";
    EXPECT_EQ(nextFree, kDataStart + 44);
}

}  // namespace
}  // namespace isokit::test
