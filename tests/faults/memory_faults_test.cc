// memory_faults_test.cc -- every allocation of every scenario fails once, in its own run; and the
// extraction buffer under memory pressure.
//
// What an allocation failure may do is written down per operation: the directory reader leaves the
// record out and reads on; a walk leaves out an entry it cannot visit or stream, and gives
// ISO_OUT_OF_MEMORY when it cannot remember a subdirectory; an extraction shrinks its buffer, or
// gives ISO_OUT_OF_MEMORY when an entry's record cannot be had; the builder gives ISO_OUT_OF_MEMORY
// and keeps its counters. A build that still finishes with ISO_OK must have written exactly the
// image it writes without the failure.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "frame/context.h"
#include "frame/memory.h"
#include "support/image_maker.h"
#include "sweep.h"

namespace isokit::test {
namespace {

class MemoryFaults : public ::testing::TestWithParam<std::size_t> {
protected:
    const SweepCase &c() const { return sweepCases()[GetParam()]; }
};

// A directory read that met the failure: the record left out, or nothing changed when that was
// the directory's only entry.
void expectRecordLeftOut(const StepRecord &got, const StepRecord &want, const Snapshot &before, bool opening) {
    if (got.status == ISO_OK) {
        EXPECT_TRUE(oneRecordFewer(got.after.listing, want.after.listing)) << "not exactly one record left out";
        EXPECT_EQ(got.after.depth, want.after.depth);
    } else if (opening) {
        ADD_FAILURE() << "IsoOpen failed over a root that still holds entries";
    } else {
        EXPECT_EQ(got.status, ISO_NO_ENTRIES);
        EXPECT_EQ(decodeListing(want.after.listing).size(), 1u);
        EXPECT_EQ(got.after, before);
    }
}

void checkStep(const SweepCase &c, Session &session, RunLog &run, std::size_t s, std::uint64_t) {
    const Scenario &sc = c.scenario;
    const RunLog &ref = c.reference;
    const Step &step = sc.steps[s];
    const StepRecord &got = run.steps[s];
    const StepRecord &want = ref.steps[s];
    const Snapshot &before = stateBefore(ref, s);
    EXPECT_FALSE(got.threw);
    switch (step.kind) {
        case StepKind::Open:
            expectRecordLeftOut(got, want, before, true);
            return;
        case StepKind::Enter:
        case StepKind::SetLevel:
            expectRecordLeftOut(got, want, before, false);
            return;
        case StepKind::Extract: {
            EXPECT_EQ(got.after, before);
            const auto gotStreams = streams(run.received);
            const auto wantStreams = streams(prefix(ref.received, want.receivedEnd));
            if (got.status == ISO_OK) {
                // The buffer shrank: other chunk sizes, the same bytes.
                EXPECT_EQ(gotStreams, wantStreams);
            } else {
                EXPECT_EQ(got.status, ISO_OUT_OF_MEMORY);
                EXPECT_EQ(gotStreams, prefix(wantStreams, gotStreams.size())) << "an entry after the failure";
            }
            return;
        }
        case StepKind::Walk:
            EXPECT_EQ(got.after, before) << "the start directory is not current after the walk";
            if (got.status == ISO_OK) {
                // Something may be left out: an entry that could not be visited or streamed, or a
                // record the directory reader could not keep, with what lies below it.
                EXPECT_TRUE(isSubsequence(run.visited, ref.visited));
                EXPECT_TRUE(isSubsequence(streams(run.received), streams(ref.received)));
                EXPECT_LE(got.totals.fileCount, want.totals.fileCount);
                EXPECT_LE(got.totals.directoryCount, want.totals.directoryCount);
                EXPECT_LE(got.totals.byteCount, want.totals.byteCount);
            } else {
                EXPECT_EQ(got.status, ISO_OUT_OF_MEMORY);
            }
            return;
        case StepKind::Add:
            if (got.status == ISO_OK) {
                EXPECT_EQ(got.after.builder, want.after.builder);
                expectBuildRecovers(c, session, run, s + 1, true);
            } else {
                EXPECT_EQ(got.status, ISO_OUT_OF_MEMORY);
                EXPECT_EQ(got.after.builder, countersBefore(c, s, true)) << "a failed directory moved the counters";
                expectBuildRecovers(c, session, run, s, true);
            }
            return;
        case StepKind::Finish:
            if (got.status == ISO_OK) {
                // Reported as success: then the image must be the one built without the failure.
                expectBuildRecovers(c, session, run, s + 1, true);
            } else {
                EXPECT_EQ(got.status, ISO_OUT_OF_MEMORY);
                EXPECT_EQ(got.after.builder.buildPhase, 2);
                expectBuildRecovers(c, session, run, s, false);
            }
            return;
        default:
            FAIL() << "a step of kind " << static_cast<int>(step.kind) << " allocated";
    }
}

TEST_P(MemoryFaults, FailingEachAllocationGivesOutOfMemoryOrLeavesTheItemOut) {
    sweep(c(), SweepKind::FailAllocations, &checkStep);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, MemoryFaults, ::testing::Range<std::size_t>(0, kScenarioCount), sweepCaseName);

// ---- The extraction buffer under memory pressure ----

// The read scenario's image, open, with BIG.BIN (40000 bytes) in the root.
class ExtractionBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        host.bytes = sweepCases()[0].scenario.image;
        scope.emplace(host);
        const IsoConfig config = MemoryDevice::readConfig(&MemoryDevice::querySessions);
        handle = IsoOpen(&config, 0, nullptr);
        ASSERT_NE(handle, 0u);
    }
    MemoryDevice host;
    std::optional<DeviceScope> scope;
    std::uint32_t handle = 0;
};

TEST_F(ExtractionBuffer, ShrinksInTwoKibibyteStepsDownToOneSector) {
    static const char kBig[] = "BIG.BIN";
    const std::vector<std::uint8_t> contents = pattern(40000, 3);
    for (std::size_t limit = 32768; limit >= 2048; limit -= 2048) {
        SCOPED_TRACE("allocations above " + std::to_string(limit) + " bytes fail");
        host.clearLog();
        testhooks::failAllocationsAbove(limit);
        ASSERT_EQ(IsoExtract(handle, reinterpret_cast<std::uintptr_t>(kBig), 0, 0), ISO_OK);
        testhooks::failAllocationsAbove(0);
        const std::size_t full = contents.size() / limit, rest = contents.size() % limit;
        ASSERT_EQ(host.received.size(), full + (rest != 0 ? 1 : 0));
        std::vector<std::uint8_t> joined;
        for (std::size_t i = 0; i < host.received.size(); ++i) {
            EXPECT_EQ(host.received[i].data.size(), i < full ? limit : rest);
            joined.insert(joined.end(), host.received[i].data.begin(), host.received[i].data.end());
        }
        EXPECT_EQ(joined, contents);
        // Each chunk is one read of the buffer's sectors; the last reads what the rest needs.
        std::vector<std::uint32_t> counts;
        for (const CallbackCall &call : host.calls)
            if (call.which == Callback::ReadSectors) counts.push_back(call.count);
        std::vector<std::uint32_t> expected(full, static_cast<std::uint32_t>(limit / 2048));
        if (rest != 0) expected.push_back(static_cast<std::uint32_t>((rest + 2047) / 2048));
        EXPECT_EQ(counts, expected);
        expectHoldsOnlyItsList(snapshot(handle));
    }
}

TEST_F(ExtractionBuffer, WithoutEvenOneSectorExtractionGivesOutOfMemoryAndTheWalkSkipsEveryEntry) {
    IsoTreeTotals reference{};
    ASSERT_EQ(IsoWalkTree(handle, ISO_WALK_TOTALS, &reference), ISO_OK);
    host.clearLog();
    testhooks::failAllocationsAbove(2047);
    EXPECT_EQ(IsoExtract(handle, 3, 0, 0), ISO_OUT_OF_MEMORY);
    EXPECT_EQ(IsoExtract(handle, 0, 1, 1), ISO_OUT_OF_MEMORY);
    EXPECT_TRUE(host.received.empty());
    EXPECT_TRUE(host.calls.empty()) << "nothing is read without a buffer";
    // The walk's extraction leaves out each entry it has no buffer for, and still counts it.
    IsoTreeTotals totals{};
    EXPECT_EQ(IsoWalkTree(handle, ISO_WALK_EXTRACT, &totals), ISO_OK);
    testhooks::failAllocationsAbove(0);
    EXPECT_TRUE(host.received.empty());
    EXPECT_EQ(totals, reference);
    expectHoldsOnlyItsList(snapshot(handle));
}

}  // namespace
}  // namespace isokit::test

namespace isokit::test {
namespace {

// The path tables are built from the directory area read back through the directory reader, which
// leaves out a record it cannot allocate. A subdirectory left out that way must not give tables
// without it under a status of 0.
TEST(FinishAfterAllocationFailure, NeverReportsSuccessWithIncompletePathTables) {
    Scenario sc = fullBuild();
    sc.steps.pop_back();  // no rewrite: the image as IsoFinishImage leaves it
    const RunLog reference = runScenario(sc);
    const std::size_t finish = sc.steps.size() - 1;
    ASSERT_EQ(sc.steps[finish].kind, StepKind::Finish);
    const std::uint64_t first = reference.steps[finish - 1].allocationsEnd + 1;
    const std::uint64_t last = reference.steps[finish].allocationsEnd;
    int refused = 0;
    for (std::uint64_t k = first; k <= last; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        const RunLog run = runScenario(sc, Injection::None, 0, k);
        ASSERT_EQ(run.steps.size(), finish + 1);
        const IsoStatus status = run.steps[finish].status;
        if (status == ISO_OK) {
            // A file record left out does not touch the tables; anything else would.
            EXPECT_EQ(run.image, reference.image) << "reported as finished, but the image differs";
        } else {
            EXPECT_EQ(status, ISO_OUT_OF_MEMORY);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace isokit::test

namespace isokit::test {
namespace {

// OutOfMemory means an allocation failed. A build that breaks the documented order (a second
// directory added behind a root that names no subdirectory) meets fewer directories when the path
// tables read the area back, with no allocation failing: it gets InvalidArgument, the status of a
// tree that does not read back as laid out. Found by the build_tree fuzz target
// (fuzz/regressions/build_tree/out_of_memory_reported_without_an_allocation_failure). The other
// way to meet fewer, an element named by the single byte 0x01 that reads back as a third "." or
// ".." record, no longer gets that far: IsoAddDirectory refuses the name.
TEST(FinishWithoutAllocationFailure, NeverReportsOutOfMemory) {
    const std::uint8_t file[] = {5, 0, 0, 0, 0, ISO_KIND_FILE, 0xD7, 0x07, 1, 1, 0, 0, 0, 'F', 0};
    const std::uint8_t dir[] = {0, 0, 0, 0, 0, ISO_KIND_DIRECTORY, 0xD7, 0x07, 1, 1, 0, 0, 0, 'A', 0};
    struct Directory {
        const std::uint8_t *elements;
        std::uint32_t count;
    };
    const struct {
        const char *name;
        std::vector<Directory> directories;
    } cases[] = {
        {"a directory behind a root that names none", {{file, 1}, {dir, 1}, {reinterpret_cast<const std::uint8_t *>(""), 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDevice host;
        DeviceScope scope(host);
        const IsoConfig config = MemoryDevice::buildConfig();
        const IsoBuildOptions options{1, 0};
        const std::uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
        ASSERT_NE(handle, 0u);
        for (const Directory &d : c.directories) ASSERT_EQ(IsoAddDirectory(handle, ISO_TREE_ISO9660, d.elements, d.count), ISO_OK);
        IsoVolumeText text{};
        std::memcpy(text.date, "2024010203040506", 16);
        EXPECT_EQ(IsoFinishImage(handle, &text), ISO_INVALID_ARGUMENT);
        expectHoldsOnlyItsList(snapshot(handle));
    }
}

}  // namespace
}  // namespace isokit::test
