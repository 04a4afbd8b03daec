// io_faults_test.cc -- every callback call of every scenario fails once, in its own run.
//
// For the k-th call the test knows from the reference run which step made it and what the call was
// for, and so which status the step must give and what state it must leave: a failed directory read
// leaves the previous directory current, a failed chunk read ends an extraction with
// ISO_READ_FAILED (or, with the continue flag, arrives as zeros), a failed write of the builder
// gives ISO_DIRECTORY_TRANSFER_FAILED or ISO_WRITE_FAILED with the counters as they stood before
// the failed call, and so on. Then nothing may be held but the entry list, and after IsoClose the
// whole scenario must run again exactly as the reference did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "frame/context.h"
#include "frame/memory.h"
#include "sweep.h"

namespace isokit::test {
namespace {

class IoFaults : public ::testing::TestWithParam<std::size_t> {
protected:
    const SweepCase &c() const { return sweepCases()[GetParam()]; }
};

// The reference chunks with the one at index `at` delivered as a failed read: zeros, readOk 0.
std::vector<ReceivedChunk> withZeroedChunk(const std::vector<ReceivedChunk> &chunks, std::size_t at) {
    std::vector<ReceivedChunk> out = chunks;
    std::fill(out[at].data.begin(), out[at].data.end(), 0);
    out[at].readOk = 0;
    return out;
}

// The reference chunks without those of the entry of chunk `at` that come after it.
std::vector<ReceivedChunk> withEntryStoppedAfter(const std::vector<ReceivedChunk> &chunks, std::size_t at) {
    std::vector<ReceivedChunk> out(chunks.begin(), chunks.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    std::size_t i = at + 1;
    if (chunks[at].last == 0) {
        while (i < chunks.size() && chunks[i].continued != 0 && chunks[i].entry.kind != ISO_KIND_DIRECTORY) {
            const bool last = chunks[i].last != 0;
            ++i;
            if (last) break;
        }
    }
    out.insert(out.end(), chunks.begin() + static_cast<std::ptrdiff_t>(i), chunks.end());
    return out;
}

void checkReadStep(const SweepCase &c, const RunLog &run, std::size_t s, std::uint64_t k) {
    const Scenario &sc = c.scenario;
    const RunLog &ref = c.reference;
    const Step &step = sc.steps[s];
    const StepRecord &got = run.steps[s];
    const StepRecord &want = ref.steps[s];
    const Snapshot &before = stateBefore(ref, s);
    const CallbackCall &call = ref.calls[static_cast<std::size_t>(k - 1)];
    const std::vector<ReceivedChunk> refChunks = prefix(ref.received, want.receivedEnd);
    const std::vector<VisitedEntry> refVisits = prefix(ref.visited, want.visitedEnd);
    switch (step.kind) {
        case StepKind::Open: {
            if (call.which == Callback::QuerySessions) {
                // The host's table is not taken; the default, session 0 at sector 0, is the same.
                EXPECT_EQ(got.status, ISO_OK);
                EXPECT_EQ(got.after, want.after);
                return;
            }
            ASSERT_EQ(call.which, Callback::ReadSectors);
            std::size_t earlier = 0;
            for (std::size_t i = callsBefore(ref, s); i + 1 < k; ++i) earlier += ref.calls[i].sector == call.sector ? 1 : 0;
            if (call.sector == 17 && earlier == 0) {
                // The Joliet descriptor unreadable: the walk ends there and the primary is used.
                EXPECT_EQ(got.status, ISO_OK);
                EXPECT_EQ(got.after.nameMode, 1);
                EXPECT_EQ(got.after.listing, sc.isoRootListing);
            } else if (call.sector == 18) {
                // The terminator unreadable: the walk ends there all the same.
                EXPECT_EQ(got.status, ISO_OK);
                EXPECT_EQ(got.after, want.after);
            } else {
                // The first descriptor, the chosen one read again, or the root directory.
                expectOpenRefused(got);
            }
            return;
        }
        case StepKind::Enter:
        case StepKind::SetLevel:
            ASSERT_EQ(call.which, Callback::ReadSectors);
            EXPECT_EQ(got.status, ISO_READ_FAILED);
            EXPECT_EQ(got.after, before) << "a failed read changed the current directory";
            return;
        case StepKind::Extract:
            EXPECT_EQ(got.after, before) << "an extraction changed the current directory";
            if (call.which == Callback::ReadSectors) {
                const std::size_t chunk = receivesBefore(ref, k);
                if (step.continueOnError) {
                    EXPECT_EQ(got.status, want.status);
                    EXPECT_EQ(run.received, withZeroedChunk(refChunks, chunk));
                } else {
                    EXPECT_EQ(got.status, ISO_READ_FAILED);
                    EXPECT_EQ(run.received, prefix(ref.received, chunk)) << "chunks past the failed read";
                }
            } else {
                ASSERT_EQ(call.which, Callback::ReceiveData);
                if (ref.received[call.receivedAt].entry.kind == ISO_KIND_DIRECTORY) {
                    EXPECT_EQ(got.status, want.status) << "an announcement's result is not examined";
                    EXPECT_EQ(run.received, refChunks);
                } else {
                    EXPECT_EQ(got.status, ISO_ABORTED);
                    EXPECT_EQ(run.received, prefix(ref.received, call.receivedAt + 1));
                }
            }
            return;
        case StepKind::Walk:
            if (call.which == Callback::ReadSectors && sc.directorySectors.count(call.sector) != 0) {
                EXPECT_EQ(got.status, ISO_READ_FAILED);
                expectTotalsUntouched(got.totals);
                EXPECT_EQ(got.after, before) << "the start directory is not current after a failed walk";
                EXPECT_EQ(run.received, prefix(ref.received, receivesBefore(ref, k)));
                EXPECT_EQ(run.visited, prefix(ref.visited, visitsBefore(ref, k)));
            } else if (call.which == Callback::ReadSectors) {
                // File data in the walk's extraction: the continue flag is set.
                EXPECT_EQ(got.status, ISO_OK);
                EXPECT_EQ(got.after, want.after);
                EXPECT_EQ(run.received, withZeroedChunk(refChunks, receivesBefore(ref, k)));
            } else if (call.which == Callback::VisitEntry) {
                EXPECT_EQ(got.status, ISO_OK) << "visitEntry's result is not examined";
                EXPECT_EQ(run.visited, refVisits);
            } else {
                ASSERT_EQ(call.which, Callback::ReceiveData);
                EXPECT_EQ(got.status, ISO_OK) << "the walk goes on whatever the streaming returns";
                EXPECT_EQ(got.after, want.after);
                EXPECT_EQ(run.received, (ref.received[call.receivedAt].entry.kind == ISO_KIND_DIRECTORY
                                               ? refChunks
                                               : withEntryStoppedAfter(refChunks, call.receivedAt)));
            }
            if (got.status == ISO_OK) {
                EXPECT_EQ(got.totals, want.totals);
            }
            return;
        default:
            FAIL() << "a read step of kind " << static_cast<int>(step.kind) << " made a callback call";
    }
}

// The finishing step's calls, in the order the reference made them: the zero sectors behind the
// last area, the ISO 9660 area read and written back, the Joliet area read and written back, the
// three descriptors, then the path tables of both trees (directory reads and table writes).
IsoStatus finishStatusFor(const RunLog &ref, std::size_t s, std::uint64_t k, std::size_t &position, std::size_t &firstRead) {
    const std::size_t begin = callsBefore(ref, s);
    position = static_cast<std::size_t>(k - 1 - begin);
    firstRead = 0;
    while (ref.calls[begin + firstRead].direction != 0) ++firstRead;
    EXPECT_EQ(ref.calls[begin + firstRead + 4].sector, 16u);
    EXPECT_EQ(ref.calls[begin + firstRead + 5].sector, 17u);
    EXPECT_EQ(ref.calls[begin + firstRead + 6].sector, 18u);
    if (position < firstRead) return ISO_WRITE_FAILED;
    switch (position - firstRead) {
        case 0: case 2: return ISO_DIRECTORY_TRANSFER_FAILED;
        case 1: case 3: case 4: case 5: case 6: return ISO_WRITE_FAILED;
        default: return ref.calls[static_cast<std::size_t>(k - 1)].direction == 0 ? ISO_READ_FAILED : ISO_WRITE_FAILED;
    }
}

void checkBuildStep(const SweepCase &c, Session &session, RunLog &run, std::size_t s, std::uint64_t k) {
    const Scenario &sc = c.scenario;
    const RunLog &ref = c.reference;
    const Step &step = sc.steps[s];
    const StepRecord &got = run.steps[s];
    const StepRecord &want = ref.steps[s];
    ASSERT_EQ(ref.calls[static_cast<std::size_t>(k - 1)].which, Callback::TransferSectors);
    switch (step.kind) {
        case StepKind::Add:
            if (step.startsBuild && k - callsBefore(ref, s) <= 20) {
                // The system area's writes are not examined.
                EXPECT_EQ(got.status, want.status);
                EXPECT_EQ(got.after.builder, want.after.builder);
                expectBuildRecovers(c, session, run, s + 1, true);
            } else {
                EXPECT_EQ(got.status, ISO_DIRECTORY_TRANSFER_FAILED);
                EXPECT_EQ(got.after.builder, countersBefore(c, s, k == ref.steps[s].callsEnd)) << "a failed directory moved the counters";
                expectBuildRecovers(c, session, run, s, true);
            }
            return;
        case StepKind::Finish: {
            std::size_t position = 0, firstRead = 0;
            EXPECT_EQ(got.status, finishStatusFor(ref, s, k, position, firstRead));
            EXPECT_EQ(got.after.builder.buildPhase, 2);
            EXPECT_EQ(got.after.builder.dataStart, position < firstRead ? 0 : want.after.builder.dataStart);
            EXPECT_EQ(got.after.builder.volumeEnd, position <= firstRead + 1 ? 0 : want.after.builder.volumeEnd);
            expectBuildRecovers(c, session, run, s, false);
            return;
        }
        case StepKind::Rewrite:
            EXPECT_EQ(got.status, ISO_WRITE_FAILED);
            EXPECT_EQ(got.after.builder, want.after.builder);
            expectBuildRecovers(c, session, run, s, true);
            return;
        default:
            FAIL() << "a build step of kind " << static_cast<int>(step.kind) << " made a callback call";
    }
}

void checkStep(const SweepCase &c, Session &session, RunLog &run, std::size_t s, std::uint64_t k) {
    if (c.scenario.image.empty()) checkBuildStep(c, session, run, s, k);
    else checkReadStep(c, run, s, k);
}

TEST_P(IoFaults, FailingEachCallGivesTheDocumentedStatusAndState) {
    sweep(c(), SweepKind::FailCalls, &checkStep);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, IoFaults, ::testing::Range<std::size_t>(0, kScenarioCount), sweepCaseName);

}  // namespace
}  // namespace isokit::test
