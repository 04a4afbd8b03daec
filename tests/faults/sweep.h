// sweep.h -- the comparisons the three fault sweeps share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scenarios.h"

namespace isokit::test {

// The scenarios by index, each with its reference run, made once for the whole test program.
struct SweepCase {
    Scenario scenario;
    RunLog reference;
};
const std::vector<SweepCase> &sweepCases();
std::string sweepCaseName(const ::testing::TestParamInfo<std::size_t> &info);

// got is want with exactly one record left out.
bool oneRecordFewer(const std::vector<std::uint8_t> &got, const std::vector<std::uint8_t> &want);

// How many receiveData (visitEntry) calls the reference made before its k-th callback call.
std::size_t receivesBefore(const RunLog &reference, std::uint64_t k);
std::size_t visitsBefore(const RunLog &reference, std::uint64_t k);
std::size_t callsBefore(const RunLog &reference, std::size_t step);

// One entry's delivery: its announcement or its chunks joined, whatever the chunk size.
struct Stream {
    std::string path, name;
    std::uint8_t kind;
    std::vector<std::uint8_t> data;
    bool complete;
    bool operator==(const Stream &) const = default;
};
void PrintTo(const Stream &stream, std::ostream *os);
std::vector<Stream> streams(const std::vector<ReceivedChunk> &chunks);
template <typename T>
bool isSubsequence(const std::vector<T> &part, const std::vector<T> &whole) {
    std::size_t at = 0;
    for (const T &item : whole)
        if (at < part.size() && part[at] == item) ++at;
    return at == part.size();
}
template <typename T>
std::vector<T> prefix(const std::vector<T> &v, std::size_t n) {
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

// The builder's counters a failed step s must leave: those before it; for the first
// IsoAddDirectory of a build, those of the build it started; for the first of the Joliet tree
// once its padding is written (areaBegun), with the Joliet area's start recorded.
BuilderFields countersBefore(const SweepCase &c, std::size_t s, bool areaBegun);

// A failed walk leaves the host's totals record as the step filled it before the call.
void expectTotalsUntouched(const IsoTreeTotals &totals);
// A refused IsoOpen: the library closed, nothing held.
void expectOpenRefused(const StepRecord &got);

// The library holds its current entry list and nothing else.
void expectHoldsOnlyItsList(const Snapshot &state);

// Closes the library, checks that nothing is held, and runs the whole scenario again on a fresh
// host: it must give the reference exactly.
void expectUsableAfterwards(const SweepCase &c);

// Build mode after a failed step s: the host goes on as the failed call's status allows and the
// image it ends with must be the reference image. retry: call the failed step again and go on;
// otherwise (a failed finish) the phase is over: IsoFinishImage and IsoAddDirectory give
// ISO_WRONG_PHASE, and a restart with every directory added again rebuilds the same image.
void expectBuildRecovers(const SweepCase &c, Session &session, RunLog &run, std::size_t s, bool retry);

// What a sweep injects at its k-th point.
enum class SweepKind { FailCalls, ThrowFromCalls, FailAllocations };
using StepCheck = void (*)(const SweepCase &c, Session &session, RunLog &run, std::size_t step, std::uint64_t k);

// Runs the scenario once for every injection point k (each callback call, or each allocation, of
// the reference), stopping after the step that met the injection. The steps before it must give
// the reference's statuses; check judges the step itself; then the library must hold only its
// entry list and, once closed, run the whole scenario again as the reference did.
void sweep(const SweepCase &c, SweepKind kind, StepCheck check);

}  // namespace isokit::test
