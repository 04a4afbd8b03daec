// Finishing a build: the write sequence and its positions, the queries, and what each failure
// leaves behind.
#include <gtest/gtest.h>

#include "builder_fixture.h"
#include "builder/builder_internal.h"
#include "frame/frame.h"
#include "frame/memory.h"

namespace isokit::test {
namespace {

using Call = SectorCall;

// Runs whole builds against an in-memory device and compares the logged transfers, each {sector,
// count, direction} with 0 for a read and 1 for a write, with call lists spelled out by hand. A
// test opens a build, adds directories in layout order, clears the log so that only the finish is
// recorded, and then checks the log, the sector bytes and the two position queries. The failure
// tests first measure a good finish, then repeat the same build with one transfer or allocation
// failing. They rely on a fresh device per round, because call numbers and bytes must repeat
// exactly.
void append(std::vector<Call> &to, const std::vector<Call> &calls) { to.insert(to.end(), calls.begin(), calls.end()); }

using FinishTest = BuilderTest;

// Without Joliet the root sits at 18, behind the descriptor at 16 and the terminator at 17. Its
// path table is 10 bytes, so L takes sector 19, M takes 20 and the data starts at 21.
TEST_F(FinishTest, IsoOnlyWriteSequenceAndPositions) {
    open(false);
    ASSERT_EQ(add(1, {file("F.TXT", 5)}), ISO_OK);
    clearLog();
    ASSERT_EQ(finish(), ISO_OK);
    std::vector<Call> expected = zeroWrites(19, 22);             // L table, M table, first data sector
    append(expected, {{18, 1, 0}, {18, 1, 1}});                  // fix-up: read and write back the area
    append(expected, {{16, 1, 1}, {17, 1, 1}});                  // primary descriptor, terminator
    append(expected, {{18, 1, 0}, {19, 1, 1}, {20, 1, 1}});      // root read back, L and M tables
    EXPECT_EQ(device.log, expected);
    EXPECT_EQ(IsoGetDataStart(handle), 21u);
    EXPECT_EQ(IsoGetVolumeEnd(handle), 22u);
    // The "." and ".." records take 34 bytes each, so the first real entry begins at byte 68; its
    // little-endian extent is 2 bytes further on.
    EXPECT_EQ(le32(sector(18) + 68 + 2), 21u) << "the file's extent";
    EXPECT_EQ(sector(17)[0], 255);
    // The size recorded in the descriptor is 150 sectors more than the volume end that the query
    // returns.
    EXPECT_EQ(both32(sector(16) + 80), 22u + 150u);
    EXPECT_EQ(context().build.phase, BuildPhase::Finished);
}

// The second descriptor moves everything up by one: ISO root 19 with tables 20 and 21, Joliet root
// 22 with tables 23 and 24, data from 25.
TEST_F(FinishTest, JolietWriteSequenceAndPositions) {
    open(true);
    ASSERT_EQ(add(1, {file("F.TXT", 5)}), ISO_OK);
    ASSERT_EQ(add(2, {file("f.txt", 5)}), ISO_OK);
    ASSERT_EQ(context().build.tree(ISO_TREE_JOLIET).dirStart, 22u);
    clearLog();
    ASSERT_EQ(finish(), ISO_OK);
    // The ISO tables' sectors 20 and 21 are missing here: the finish zero-fills only from the end
    // of the Joliet area, which is the last one laid out.
    std::vector<Call> expected = zeroWrites(23, 26);
    append(expected, {{19, 1, 0}, {19, 1, 1}, {22, 1, 0}, {22, 1, 1}});
    append(expected, {{16, 1, 1}, {17, 1, 1}, {18, 1, 1}});
    append(expected, {{19, 1, 0}, {20, 1, 1}, {21, 1, 1}});
    append(expected, {{22, 1, 0}, {23, 1, 1}, {24, 1, 1}});
    EXPECT_EQ(device.log, expected);
    EXPECT_EQ(IsoGetDataStart(handle), 25u);
    EXPECT_EQ(IsoGetVolumeEnd(handle), 26u);
    EXPECT_EQ(le32(sector(19) + 68 + 2), 25u);
    EXPECT_EQ(le32(sector(22) + 68 + 2), 25u) << "both trees share the file's data";
    EXPECT_EQ(sector(17)[0], 2);
    EXPECT_EQ(sector(18)[0], 255);
    EXPECT_EQ(context().read.nameMode, NameMode::Joliet) << "restored after the ISO tree's tables";
}

// Empty subdirectories whose path-table records add up to tableBytes (10 for the root included):
// 20-byte records for 11-character names, one shorter record for the rest.
std::vector<EntryRow> subdirectoriesForTable(std::uint32_t tableBytes) {
    std::vector<EntryRow> dirs;
    // The size must be even, and either 10 or at least 20: a subdirectory's record has 8 bytes
    // plus its name padded to an even length, so 10 is the smallest that can be added.
    std::uint32_t left = tableBytes - 10;
    // Going on only from 30 bytes keeps at least 10 for the closing record. 2048 leaves 2038,
    // which is 101 long records and 18 bytes; 2050 leaves 2040, which is exactly 102 long records.
    for (int i = 0; left >= 20 + 10 || left == 20; ++i, left -= 20) dirs.push_back(dir("D" + std::to_string(1000000000 + i)));
    // Both branches fill the remainder exactly, with an even name without padding or an odd one
    // with a padding byte. For 18 bytes, 18 % 4 is 2, so the name has 10 characters and the record
    // 8 + 10.
    if (left > 0) dirs.push_back(dir(std::string(left - 8 - (left % 4 == 2 ? 0 : 1), 'X')));
    return dirs;
}

// The zero-filled sectors are both tables plus the first data sector: 1 + 1 + 1 up to 2048 bytes
// of table, 2 + 2 + 1 from 2050 on.
TEST_F(FinishTest, PathTableSizeDecidesTheZeroSectorsAndTheDataStart) {
    const struct {
        std::uint32_t tableBytes, zeroSectors;
    } cases[] = {{10, 3}, {2048, 3}, {2050, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tableBytes);
        IsoClose();
        device = MemoryDevice{};
        open(false);
        const std::vector<EntryRow> dirs = c.tableBytes == 10 ? std::vector<EntryRow>{file("F", 1)}
                                                               : subdirectoriesForTable(c.tableBytes);
        ASSERT_EQ(add(1, dirs), ISO_OK);
        // A named subdirectory needs a directory of its own, here an empty one. The 10-byte case
        // holds only a file, so nothing may follow its root.
        for (std::size_t i = 0; i < dirs.size() && c.tableBytes != 10; ++i) ASSERT_EQ(add(1, {}), ISO_OK);
        ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).pathTableBytes, c.tableBytes);
        // Read only after the last add, since dirSectors grows with the directories laid out.
        const std::uint32_t areaEnd = 18 + context().build.tree(ISO_TREE_ISO9660).dirSectors;
        clearLog();
        ASSERT_EQ(finish(), ISO_OK);
        const std::vector<Call> zeros(device.log.begin(), device.log.begin() + c.zeroSectors);
        EXPECT_EQ(zeros, zeroWrites(areaEnd, areaEnd + c.zeroSectors));
        EXPECT_EQ(device.log[c.zeroSectors].direction, 0) << "the fix-up's read follows";
        // The last zero-filled sector is the first data sector. With a 10-byte table the area ends
        // at 19, sectors 19 to 21 are zeroed and the data starts at 21.
        EXPECT_EQ(IsoGetDataStart(handle), areaEnd + c.zeroSectors - 1);
    }
}

// An empty file adds no sector and 5000 bytes need three, as two hold only 4096, so the volume
// ends at 21 + 3 = 24 and the descriptor says 174.
TEST_F(FinishTest, VolumeEndCountsEveryFileRoundedUpToSectors) {
    open(false);
    ASSERT_EQ(add(1, {file("EMPTY", 0), file("BIG", 5000)}), ISO_OK);
    ASSERT_EQ(finish(), ISO_OK);
    const std::uint32_t start = IsoGetDataStart(handle);
    EXPECT_EQ(start, 21u);
    EXPECT_EQ(IsoGetVolumeEnd(handle), start + 3);
    EXPECT_EQ(both32(sector(16) + 80), start + 3 + 150);
}

TEST_F(FinishTest, RefusalsDoNothing) {
    const IsoVolumeText text = defaultText();
    open(true);
    clearLog();
    EXPECT_EQ(finish(), ISO_WRONG_PHASE) << "no directory added yet";
    // The phase is wrong here as well, so these three answers also pin the order of the checks:
    // arguments first, then the handle, then the phase.
    EXPECT_EQ(IsoFinishImage(handle, nullptr), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoFinishImage(0, &text), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoFinishImage(handle + 1, &text), ISO_WRONG_HANDLE);
    ASSERT_EQ(add(1, {file("F", 1)}), ISO_OK);
    clearLog();
    EXPECT_EQ(finish(), ISO_NOT_READY) << "Joliet requested, no Joliet directory";
    EXPECT_TRUE(device.log.empty());
    // A refusal for the missing Joliet tree must not use up the build; the phase stays at Adding,
    // so the caller can supply the directory and finish again.
    EXPECT_EQ(context().build.phase, BuildPhase::Adding);
    ASSERT_EQ(add(2, {file("f", 1)}), ISO_OK) << "the build goes on";
    ASSERT_EQ(finish(), ISO_OK);
    clearLog();
    EXPECT_EQ(finish(), ISO_WRONG_PHASE) << "finished already";
    EXPECT_TRUE(device.log.empty());
    IsoClose();
    // Once the library is closed, the handle that was valid a moment ago gives ISO_NOT_READY
    // rather than ISO_WRONG_HANDLE.
    EXPECT_EQ(IsoFinishImage(handle, &text), ISO_NOT_READY);

    // Only the Joliet tree added: the ISO 9660 area is empty.
    open(true);
    ASSERT_EQ(add(2, {file("f", 1)}), ISO_OK);
    EXPECT_EQ(finish(), ISO_NOT_READY);
    IsoClose();

    open(false, false, 5);
    // No directory was added, which alone gave ISO_WRONG_PHASE above, so the answer also shows
    // which of the two refusals wins.
    EXPECT_EQ(finish(), ISO_NOT_READY) << "format 5";
    IsoClose();

    const IsoConfig read = MemoryDevice::readConfig();
    handle = openLibrary(&read, 4, nullptr, [] { return Status::Ok; });
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(finish(), ISO_WRONG_MODE);
    // The missing text is reported ahead of the wrong mode, in line with the order seen in a
    // build.
    EXPECT_EQ(IsoFinishImage(handle, nullptr), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoGetDataStart(handle), 0u);
    EXPECT_EQ(IsoGetVolumeEnd(handle), 0u);
}

// A query has no status to return, so 0 stands both for a refused handle and for a position not
// known yet.
TEST_F(FinishTest, QueriesWithAFailingHandleCheckGiveZero) {
    open(false);
    ASSERT_EQ(add(1, {file("F", 1)}), ISO_OK);
    ASSERT_EQ(finish(), ISO_OK);
    EXPECT_EQ(IsoGetDataStart(handle), 21u);
    EXPECT_EQ(IsoGetDataStart(handle + 1), 0u);
    EXPECT_EQ(IsoGetVolumeEnd(handle + 1), 0u);
    EXPECT_EQ(IsoGetVolumeEnd(0), 0u);
    // Kept through a restart until the next build starts.
    ASSERT_EQ(IsoRestartBuild(), ISO_OK);
    EXPECT_EQ(IsoGetDataStart(handle), 21u);
    EXPECT_EQ(IsoGetVolumeEnd(handle), 22u);
    // The first directory of the next build is what resets both positions, not the restart before
    // it.
    ASSERT_EQ(add(1, {}), ISO_OK);
    EXPECT_EQ(IsoGetDataStart(handle), 0u);
    EXPECT_EQ(IsoGetVolumeEnd(handle), 0u);
    IsoClose();
    EXPECT_EQ(IsoGetDataStart(handle), 0u);
}

class FinishFailureTest : public BuilderTest {
protected:
    // ISO only, root {D, F}, D {}: area 18-19, tables 20 and 21, data from 22.
    void build() {
        IsoClose();
        device = MemoryDevice{};
        open(false);
        ASSERT_EQ(add(1, {dir("D"), file("F", 1)}), ISO_OK);
        ASSERT_EQ(add(1, {}), ISO_OK);
        clearLog();
        // Set to zero after the adds, whose own transfers would otherwise shift the numbers used
        // for failAtCall.
        device.callCount = 0;
    }
    // The 1-based number, within a successful finish, of the occurrence-th call equal to target.
    std::uint64_t callNumber(const Call &target, int occurrence) {
        build();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The 0 returned below marks the failure, and the caller asserts on it.
        EXPECT_EQ(finish(), ISO_OK);
        for (std::size_t i = 0; i < device.log.size(); ++i)
            if (device.log[i] == target && --occurrence == 0) return i + 1;
        ADD_FAILURE() << "no such call";
        return 0;
    }
};

// The position columns show how far the finish came: the data start is stored once the zero
// sectors are out, the volume end once the fix-up has succeeded. Table sectors are written twice,
// first as zeros and then with content, hence occurrence 2 for the L and M rows.
TEST_F(FinishFailureTest, EveryFailedCallEndsTheFinishAndLeavesThePhaseAtTwo) {
    struct Case {
        const char *name;
        Call target;
        int occurrence;
        IsoStatus status;
        std::uint32_t dataStart, volumeEnd;
    };
    const Case cases[] = {
        {"zero sector", {21, 1, 1}, 1, ISO_WRITE_FAILED, 0, 0},
        {"fix-up read", {18, 2, 0}, 1, ISO_DIRECTORY_TRANSFER_FAILED, 22, 0},
        {"fix-up write-back", {18, 2, 1}, 1, ISO_WRITE_FAILED, 22, 0},
        {"primary descriptor", {16, 1, 1}, 1, ISO_WRITE_FAILED, 22, 23},
        {"terminator", {17, 1, 1}, 1, ISO_WRITE_FAILED, 22, 23},
        {"root read back", {18, 1, 0}, 1, ISO_READ_FAILED, 22, 23},
        {"subdirectory read back", {19, 1, 0}, 1, ISO_READ_FAILED, 22, 23},
        {"L table", {20, 1, 1}, 2, ISO_WRITE_FAILED, 22, 23},
        {"M table", {21, 1, 1}, 2, ISO_WRITE_FAILED, 22, 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t number = callNumber(c.target, c.occurrence);
        ASSERT_NE(number, 0u);
        // Finding the number used up a complete build, so an identical one is made for the failing
        // run.
        build();
        device.failAtCall = number;
        EXPECT_EQ(finish(), c.status);
        device.failAtCall = 0;
        EXPECT_EQ(device.log.size(), number) << "nothing after the failed call";
        EXPECT_EQ(context().build.phase, BuildPhase::Finished);
        EXPECT_EQ(context().build.dataStart, c.dataStart);
        EXPECT_EQ(context().build.volumeEnd, c.volumeEnd);
        EXPECT_EQ(context().read.nameMode, NameMode::Iso9660);
        // A failed finish is as final as a good one: neither another finish nor another directory
        // is accepted until IsoRestartBuild.
        EXPECT_EQ(finish(), ISO_WRONG_PHASE);
        EXPECT_EQ(add(1, {}), ISO_WRONG_PHASE);
        ASSERT_EQ(IsoRestartBuild(), ISO_OK);
        EXPECT_EQ(add(1, {}), ISO_OK);
    }
}

TEST_F(FinishFailureTest, ExceptionsFromTheHostPropagateAndLeakNothing) {
    auto buildBothTrees = [this] {
        open(true);
        ASSERT_EQ(add(1, {dir("D"), file("F", 1)}), ISO_OK);
        ASSERT_EQ(add(1, {}), ISO_OK);
        ASSERT_EQ(add(2, {dir("d"), file("f", 1)}), ISO_OK);
        ASSERT_EQ(add(2, {}), ISO_OK);
        device.callCount = 0;
    };
    buildBothTrees();
    ASSERT_EQ(finish(), ISO_OK);
    // The transfers of a good run set the number of rounds, so an exception is raised once at each
    // of them.
    const std::uint64_t calls = device.callCount;
    for (std::uint64_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        IsoClose();
        // Checks the round before, whose build has just been closed; the last round is checked
        // after the loop.
        ASSERT_EQ(testhooks::liveBlocks(), 0);
        device = MemoryDevice{};
        buildBothTrees();
        device.throwAtCall = k;
        EXPECT_THROW(finish(), HostException);
        device.throwAtCall = 0;
        EXPECT_EQ(context().read.nameMode, NameMode::Joliet) << "the name mode is back";
        // Holds from k = 1 on, so the phase must already have changed before the first transfer.
        EXPECT_EQ(context().build.phase, BuildPhase::Finished);
    }
    IsoClose();
    EXPECT_EQ(testhooks::liveBlocks(), 0);
}

// Running out of memory may be reported or survived, but not hidden: a finish that answers ISO_OK
// must leave the same bytes as the clean run. The trees have nested directories and siblings, so
// that allocations fall in the fix-up and in the path tables.
TEST_F(FinishFailureTest, EveryFailedAllocationGivesOutOfMemoryOrTheImageOfACleanRun) {
    auto buildBothTrees = [this] {
        IsoClose();
        device = MemoryDevice{};
        open(true);
        ASSERT_EQ(add(1, {dir("D"), file("F", 1), dir("E")}), ISO_OK);
        ASSERT_EQ(add(1, {dir("D1")}), ISO_OK);
        ASSERT_EQ(add(1, {file("G", 3000)}), ISO_OK);
        ASSERT_EQ(add(1, {file("H", 1)}), ISO_OK);
        ASSERT_EQ(add(2, {dir("d"), file("f", 1), dir("e")}), ISO_OK);
        ASSERT_EQ(add(2, {dir("d1")}), ISO_OK);
        ASSERT_EQ(add(2, {file("g", 3000)}), ISO_OK);
        ASSERT_EQ(add(2, {file("h", 1)}), ISO_OK);
    };
    buildBothTrees();
    testhooks::failAllocationAt(0);
    ASSERT_EQ(finish(), ISO_OK);
    const std::uint64_t allocations = testhooks::allocationCount();
    const std::vector<std::uint8_t> clean = device.bytes;
    // Guards against a hook that counts nothing, which would leave the loop below without rounds
    // and the test passing.
    ASSERT_GT(allocations, 10u);
    for (std::uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        buildBothTrees();
        testhooks::failAllocationAt(k);
        const IsoStatus status = finish();
        testhooks::failAllocationAt(0);
        if (status == ISO_OK) {
            EXPECT_EQ(device.bytes, clean) << "reported as finished, but the image differs";
        } else {
            EXPECT_EQ(status, ISO_OUT_OF_MEMORY);
        }
        IsoClose();
        EXPECT_EQ(testhooks::liveBlocks(), 0);
    }
}

// An empty root passes the fix-up and is noticed only when it is read back for the path tables. By
// then the descriptors are written, while both tables still hold zeros.
TEST_F(FinishTest, RootWithoutElementsEndsInNoEntriesAfterTheDescriptors) {
    open(false);
    ASSERT_EQ(add(1, {}), ISO_OK);
    clearLog();
    EXPECT_EQ(finish(), ISO_NO_ENTRIES);
    std::vector<Call> expected = zeroWrites(19, 22);
    append(expected, {{18, 1, 0}, {18, 1, 1}, {16, 1, 1}, {17, 1, 1}, {18, 1, 0}});
    EXPECT_EQ(device.log, expected);
    EXPECT_EQ(context().build.phase, BuildPhase::Finished);
    // Equal to the data start, as there are no files to count.
    EXPECT_EQ(IsoGetVolumeEnd(handle), 21u);
}

}  // namespace
}  // namespace isokit::test
