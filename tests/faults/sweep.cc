// sweep.cc -- the comparisons the three fault sweeps share.
#include "sweep.h"

#include <algorithm>
#include <cstring>

#include "frame/context.h"
#include "frame/memory.h"
#include "support/host_records.h"
#include "support/image_fields.h"

namespace isokit::test {

// Runs a scenario once for every callback call or allocation its reference run made, failing a
// different one each time, and checks what the library reports and leaves behind. The scenarios
// and their clean reference runs are built once and shared. For each point, the sweep locates the
// affected step from the reference, replays up to it on a fresh host and hands the result to the
// caller's check. It then closes the library and replays the whole scenario, so each point ends by
// proving that a clean run still matches. The other functions derive expected values from the
// reference or compare against it.
const std::vector<SweepCase> &sweepCases() {
    static const std::vector<SweepCase> cases = [] {
        std::vector<SweepCase> out;
        for (Scenario &sc : allScenarios()) {
            // The reference has to be taken before the next line moves the scenario away.
            RunLog reference = runScenario(sc);
            out.push_back({std::move(sc), std::move(reference)});
        }
        EXPECT_EQ(out.size(), kScenarioCount);
        return out;
    }();
    return cases;
}

// Names are matched to scenarios by position, so this table must keep the order of allScenarios().
// GoogleTest accepts only alphanumerics and underscores in a parameter name, hence the
// replacement.
std::string sweepCaseName(const ::testing::TestParamInfo<std::size_t> &info) {
    std::string name;
    static const char *const kNames[kScenarioCount] = {
        "OpenAndReadEverything", "ExtractWithoutContinue", "ExtractWithContinue", "WalkTotals",
        "WalkVisit", "WalkExtract", "FullBuildWithJolietGapAndRewrite"};
    for (char c : std::string(kNames[info.param])) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The size test alone would accept a changed or reordered record; the subsequence test requires
// the remaining ones to be equal and in order.
bool oneRecordFewer(const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &want) {
    const auto g = decodeListing(got);
    const auto w = decodeListing(want);
    return g.size() + 1 == w.size() && isSubsequence(g, w);
}

// k is 1-based and call k itself is not counted: k = 3 looks at calls[0] and calls[1]. Writing i +
// 1 < k instead of i < k - 1 keeps k = 0 from wrapping around.
std::size_t receivesBefore(const RunLog &reference, std::uint64_t k) {
    std::size_t n = 0;
    for (std::uint64_t i = 0; i + 1 < k; ++i) n += reference.calls[static_cast<std::size_t>(i)].which == Callback::ReceiveData ? 1 : 0;
    return n;
}

std::size_t visitsBefore(const RunLog &reference, std::uint64_t k) {
    std::size_t n = 0;
    for (std::uint64_t i = 0; i + 1 < k; ++i) n += reference.calls[static_cast<std::size_t>(i)].which == Callback::VisitEntry ? 1 : 0;
    return n;
}

// callsEnd is a running total over the run, so the previous step's end is this step's start.
std::size_t callsBefore(const RunLog &reference, std::size_t step) {
    return step == 0 ? 0 : reference.steps[step - 1].callsEnd;
}

void PrintTo(const Stream &stream, std::ostream *os) {
    *os << "{\"" << stream.path << "\" \"" << stream.name << "\", kind " << int{stream.kind} << ", "
        << stream.data.size() << " bytes" << (stream.complete ? "" : ", incomplete") << "}";
}

std::vector<Stream> streams(const std::vector<ReceivedChunk> &chunks) {
    std::vector<Stream> out;
    for (const ReceivedChunk &c : chunks) {
        // A chunk joins the previous stream only if it is marked continued and that stream is
        // still incomplete. Chunks of 32768 and 7232 bytes thus become one stream of 40000, which
        // makes runs with different buffer sizes comparable.
        if (c.entry.kind == ISO_KIND_DIRECTORY || c.continued == 0 || out.empty() || out.back().complete) {
            out.push_back({c.path, c.entry.name, c.entry.kind, {}, false});
        }
        out.back().data.insert(out.back().data.end(), c.data.begin(), c.data.end());
        out.back().complete = c.last != 0;
    }
    return out;
}

// Gives the counters a failed add should leave. areaBegun matters only for the first Joliet
// directory: when true, the area's start sector is already set; when false, the state before the
// step is expected unchanged.
BuilderFields countersBefore(const SweepCase &c, std::size_t s, bool areaBegun) {
    if (c.scenario.steps[s].startsJoliet && areaBegun) {
        BuilderFields begun = stateBefore(c.reference, s).builder;
        begun.jolietDirStart = begun.nextSector = c.reference.steps[s].after.builder.jolietDirStart;
        return begun;
    }
    if (!c.scenario.steps[s].startsBuild) return stateBefore(c.reference, s).builder;
    // The start of a build has run: phase 1, the first directory's sector, the path tables' root records.
    const std::uint32_t first = c.reference.steps[s].after.builder.isoDirStart;
    BuilderFields started;
    started.buildPhase = 1;
    started.nextSector = started.isoDirStart = first;
    started.isoPathTableBytes = started.jolietPathTableBytes = 10;
    return started;
}

// Works only if the record was filled with the sentinel before the walk; comparing raw bytes
// catches a write to any part of it.
void expectTotalsUntouched(const IsoTreeTotals &totals) {
    EXPECT_EQ(bytesAt(&totals, sizeof totals), std::vector<std::uint8_t>(sizeof totals, kTotalsSentinel))
        << "a failed walk wrote the host's totals";
}

void expectOpenRefused(const StepRecord &got) {
    EXPECT_EQ(got.status, kOpenFailed);
    EXPECT_FALSE(got.after.open);
    EXPECT_EQ(got.after.liveBlocks, 0);
}

// Each listed entry accounts for one live block, so three entries mean exactly three blocks, and
// an extraction buffer still held would show as a fourth.
void expectHoldsOnlyItsList(const Snapshot &state) {
    EXPECT_EQ(state.liveBlocks, static_cast<std::int64_t>(state.entryCount)) << "blocks held besides the entry list";
}

namespace {

void expectSameRun(const RunLog &got, const RunLog &want) {
    ASSERT_EQ(got.steps.size(), want.steps.size());
    for (std::size_t s = 0; s < want.steps.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        EXPECT_EQ(got.steps[s].status, want.steps[s].status);
        EXPECT_EQ(got.steps[s].threw, want.steps[s].threw);
        EXPECT_EQ(got.steps[s].after, want.steps[s].after);
    }
    EXPECT_EQ(got.received, want.received);
    EXPECT_EQ(got.visited, want.visited);
    EXPECT_EQ(got.image, want.image);
}

}  // namespace

// Live blocks are counted before the replay, which allocates again. The pending allocation failure
// is cleared so it cannot strike in that replay.
void expectUsableAfterwards(const SweepCase &c) {
    IsoClose();
    EXPECT_EQ(testhooks::liveBlocks(), 0) << "blocks left after IsoClose";
    testhooks::failAllocationAt(0);
    expectSameRun(runScenario(c.scenario), c.reference);
}

// With retry, the build resumes at step s in the same session; callers pass s + 1 when step s
// succeeded. Without it, the build must first refuse further work and be restarted, and s is not
// used.
void expectBuildRecovers(const SweepCase &c, Session &session, RunLog &run, std::size_t s, bool retry) {
    MemoryDevice &host = session.host;
    host.failAtCall = host.throwAtCall = 0;
    testhooks::failAllocationAt(0);
    const Scenario &sc = c.scenario;
    std::size_t from = s;
    if (!retry) {
        IsoVolumeText text{};
        std::memcpy(text.date, "2024010203040506", 16);
        EXPECT_EQ(IsoFinishImage(session.handle, &text), ISO_WRONG_PHASE);
        EXPECT_EQ(IsoAddDirectory(session.handle, ISO_TREE_ISO9660, "", 0), ISO_WRONG_PHASE);
        EXPECT_EQ(IsoRestartBuild(), ISO_OK);
        // The handle stays open across the restart, so the replay skips the opening step and
        // begins at the first add of the build.
        from = 0;
        while (from < sc.steps.size() && !sc.steps[from].startsBuild) ++from;
    }
    RunLog rest;
    runSteps(sc, session, from, false, 0, rest);
    ASSERT_EQ(rest.steps.size(), sc.steps.size() - from);
    for (std::size_t i = 0; i < rest.steps.size(); ++i) {
        SCOPED_TRACE("step " + sc.steps[from + i].name + " again");
        EXPECT_EQ(rest.steps[i].status, c.reference.steps[from + i].status);
        EXPECT_EQ(rest.steps[i].after.builder, c.reference.steps[from + i].after.builder);
    }
    EXPECT_EQ(rest.image, c.reference.image) << "the image differs from the one built without failure";
    run.image = rest.image;
}

void sweep(const SweepCase &c, SweepKind kind, StepCheck check) {
    const bool allocations = kind == SweepKind::FailAllocations;
    // allocationsEnd accumulates across steps, so the last step holds the run's total.
    const std::uint64_t points = allocations ? c.reference.steps.back().allocationsEnd : c.reference.calls.size();
    ASSERT_GT(points, 0u);
    static const char *const kWhat[] = {"callback calls, each failing once", "callback calls, each throwing once",
                                        "allocations, each failing once"};
    std::printf("[ sweep    ] %s: %llu %s\n", c.scenario.name.c_str(), static_cast<unsigned long long>(points),
                kWhat[static_cast<int>(kind)]);
    for (std::uint64_t k = 1; k <= points; ++k) {
        const std::size_t s = allocations ? stepOfAllocation(c.reference, k) : stepOfCall(c.reference, k);
        SCOPED_TRACE((allocations ? "allocation " : "call ") + std::to_string(k) + " of " + std::to_string(points) +
                     ", in step " + c.scenario.steps[s].name);
        MemoryDevice host;
        host.bytes = c.scenario.image;
        DeviceScope scope(host);
        if (allocations) {
            testhooks::failAllocationAt(k);
        } else {
            (kind == SweepKind::FailCalls ? host.failAtCall : host.throwAtCall) = k;
        }
        Session session{host};
        RunLog run;
        runSteps(c.scenario, session, 0, true, allocations ? k : 0, run);
        // The run stops after the step that met the injection, so its length shows whether the
        // failure landed where the reference predicts.
        ASSERT_EQ(run.steps.size(), s + 1) << "the injection did not meet the step the reference says";
        for (std::size_t i = 0; i < s; ++i) ASSERT_EQ(run.steps[i].status, c.reference.steps[i].status);
        check(c, session, run, s, k);
        // Taken after the check, so for builds it also covers the state after recovery. It must
        // precede the next call, which closes the library.
        expectHoldsOnlyItsList(snapshot(session.handle));
        expectUsableAfterwards(c);
        // A fatal assertion inside a helper returns only from that helper, so the loop has to look
        // for failures itself.
        if (::testing::Test::HasFailure()) return;  // one broken point is enough to read
    }
}

}  // namespace isokit::test
