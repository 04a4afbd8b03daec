// throw_faults_test.cc -- every callback call of every scenario throws once, in its own run.
//
// Where a fault guard stands the exception becomes a status: IsoOpen returns 0 with the library
// closed, IsoExtract and IsoAddDirectory return ISO_FAULT. Everywhere else it reaches the host, and the
// library is left as it was before the call's failed step: the previous directory current, the
// builder's counters unmoved. The system area's 20 writes at the start of a build stand before
// IsoAddDirectory's guard. In every case nothing is held but the entry list, and after IsoClose
// the whole scenario runs again exactly as the reference did.
#include <gtest/gtest.h>

#include "frame/memory.h"
#include "sweep.h"

namespace isokit::test {
namespace {

class ThrowFaults : public ::testing::TestWithParam<std::size_t> {
protected:
    const SweepCase &c() const { return sweepCases()[GetParam()]; }
};

void checkStep(const SweepCase &c, Session &session, RunLog &run, std::size_t s, std::uint64_t k) {
    const Scenario &sc = c.scenario;
    const RunLog &ref = c.reference;
    const Step &step = sc.steps[s];
    const StepRecord &got = run.steps[s];
    const Snapshot &before = stateBefore(ref, s);
    const CallbackCall &call = ref.calls[static_cast<std::size_t>(k - 1)];
    switch (step.kind) {
        case StepKind::Open:
            EXPECT_FALSE(got.threw) << "IsoOpen let the exception through";
            expectOpenRefused(got);
            return;
        case StepKind::Enter:
        case StepKind::SetLevel:
        case StepKind::Walk:
            EXPECT_TRUE(got.threw) << "no guard stands here: the exception reaches the host";
            EXPECT_EQ(got.after, before) << "the current directory changed";
            if (step.kind == StepKind::Walk) expectTotalsUntouched(got.totals);
            EXPECT_EQ(run.received, prefix(ref.received, call.which == Callback::ReceiveData ? call.receivedAt + 1
                                                                                          : receivesBefore(ref, k)));
            EXPECT_EQ(run.visited, prefix(ref.visited, call.which == Callback::VisitEntry ? visitsBefore(ref, k) + 1
                                                                                         : visitsBefore(ref, k)));
            return;
        case StepKind::Extract:
            EXPECT_FALSE(got.threw) << "IsoExtract let the exception through";
            EXPECT_EQ(got.status, ISO_FAULT);
            EXPECT_EQ(got.after, before);
            EXPECT_EQ(run.received, prefix(ref.received, call.which == Callback::ReceiveData ? call.receivedAt + 1
                                                                                          : receivesBefore(ref, k)));
            return;
        case StepKind::Add:
            if (step.startsBuild && k - callsBefore(ref, s) <= 20) {
                EXPECT_TRUE(got.threw) << "the system area is written before the guard";
                EXPECT_EQ(got.after.builder.buildPhase, 0) << "a build whose start failed has not started";
            } else {
                EXPECT_FALSE(got.threw) << "IsoAddDirectory let the exception through";
                EXPECT_EQ(got.status, ISO_FAULT);
                EXPECT_EQ(got.after.builder, countersBefore(c, s, k == ref.steps[s].callsEnd)) << "the counters moved";
            }
            expectBuildRecovers(c, session, run, s, true);
            return;
        case StepKind::Finish:
            EXPECT_TRUE(got.threw) << "no guard stands here: the exception reaches the host";
            EXPECT_EQ(got.after.builder.buildPhase, 2);
            expectBuildRecovers(c, session, run, s, false);
            return;
        case StepKind::Rewrite:
            EXPECT_TRUE(got.threw) << "no guard stands here: the exception reaches the host";
            expectBuildRecovers(c, session, run, s, true);
            return;
        default:
            FAIL() << "a step of kind " << static_cast<int>(step.kind) << " made a callback call";
    }
}

TEST_P(ThrowFaults, ThrowingFromEachCallIsCaughtWhereAGuardStandsAndLeaksNothing) {
    sweep(c(), SweepKind::ThrowFromCalls, &checkStep);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ThrowFaults, ::testing::Range<std::size_t>(0, kScenarioCount), sweepCaseName);

}  // namespace
}  // namespace isokit::test
