// structured_faults_test.cc -- structured exceptions where a fault guard stands (32-bit Windows).
//
// Every callback call that happens under a guard (IsoOpen, IsoExtract, IsoAddDirectory after the
// system area) raises a structured exception once, in its own run of each fault scenario: by
// RaiseException and by an access violation. Each run must match the run in which the same call
// threw a C++ exception, which the throw sweep checks against the failure tables: the same
// statuses, the same state and held blocks after every step, the same deliveries and image, and
// the same recovery in the steps after the fault. Then host memory that is not there: the
// configuration, the build options, the listing buffer, the size pointer, a name to extract, the
// entry array.
#include <gtest/gtest.h>

#include <cstring>

#include "faults/scenarios.h"
#include "faults/sweep.h"
#include "frame/memory.h"
#include "structured_raise.h"
#include "support/memory_device.h"

namespace isokit::test {
namespace {

// An address in the first page, which Windows never maps.
template <typename T>
T *unmapped() {
    return reinterpret_cast<T *>(std::uintptr_t{16});
}

// For a scope, every callback call that would throw raises a structured exception instead.
class RaisingInstead {
public:
    explicit RaisingInstead(void (*raise)()) { MemoryDevice::raiseInstead = raise; }
    ~RaisingInstead() { MemoryDevice::raiseInstead = nullptr; }
    RaisingInstead(const RaisingInstead &) = delete;
    RaisingInstead &operator=(const RaisingInstead &) = delete;
};

bool guardedCall(const Scenario &sc, const RunLog &ref, std::uint64_t k) {
    const std::size_t s = stepOfCall(ref, k);
    const Step &step = sc.steps[s];
    switch (step.kind) {
        case StepKind::Open:
        case StepKind::Extract:
            return true;
        case StepKind::Add:
            return !(step.startsBuild && k - callsBefore(ref, s) <= 20);  // the system area stands before the guard
        default:
            return false;
    }
}

void expectSameRun(const RunLog &got, const RunLog &want) {
    ASSERT_EQ(got.steps.size(), want.steps.size());
    for (std::size_t s = 0; s < got.steps.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(got.steps[s].status, want.steps[s].status);
        EXPECT_EQ(got.steps[s].threw, want.steps[s].threw);
        EXPECT_TRUE(got.steps[s].after == want.steps[s].after) << "state or held blocks differ";
        EXPECT_EQ(std::memcmp(&got.steps[s].totals, &want.steps[s].totals, sizeof(IsoTreeTotals)), 0);
    }
    EXPECT_EQ(got.calls.size(), want.calls.size());
    EXPECT_TRUE(got.received == want.received);
    EXPECT_TRUE(got.visited == want.visited);
    EXPECT_TRUE(got.image == want.image);
}

class StructuredFaults : public ::testing::TestWithParam<std::size_t> {};

TEST_P(StructuredFaults, AreCaughtUnderAGuardExactlyAsACppExceptionIs) {
    const SweepCase &c = sweepCases()[GetParam()];
    std::size_t guarded = 0;
    for (std::uint64_t k = 1; k <= c.reference.calls.size(); ++k) {
        if (!guardedCall(c.scenario, c.reference, k)) continue;
        ++guarded;
        SCOPED_TRACE(k);
        const RunLog thrown = runScenario(c.scenario, Injection::Throw, k);
        for (void (*raise)() : {&raiseStructuredException, &causeAccessViolation}) {
            SCOPED_TRACE(raise == &raiseStructuredException ? "RaiseException" : "access violation");
            const RaisingInstead raising(raise);
            expectSameRun(runScenario(c.scenario, Injection::Throw, k), thrown);
        }
        EXPECT_EQ(testhooks::liveBlocks(), 0) << "the library holds something after IsoClose";
    }
    EXPECT_GT(guarded, 0u) << "every scenario has guarded callback calls";
    // And the whole scenario still runs as the reference did.
    expectSameRun(runScenario(c.scenario), c.reference);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StructuredFaults, ::testing::Range<std::size_t>(0, kScenarioCount), sweepCaseName);

// A fresh host over the read scenarios' image.
class HostMemory : public ::testing::Test {
protected:
    void openRead() {
        device_.bytes = openAndReadEverything().image;
        const IsoConfig config = MemoryDevice::readConfig();
        handle_ = IsoOpen(&config, 0, nullptr);
        ASSERT_NE(handle_, 0u);
    }
    std::vector<std::uint8_t> list() {
        std::uint32_t size = 0;
        EXPECT_EQ(IsoListEntries(handle_, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
        std::vector<std::uint8_t> out(size);
        EXPECT_EQ(IsoListEntries(handle_, out.data(), size, &size, nullptr, nullptr), ISO_OK);
        return out;
    }
    MemoryDevice device_;
    DeviceScope scope_{device_};
    std::uint32_t handle_ = 0;
};

TEST_F(HostMemory, ABadConfigurationOrOptionsRecordMakesIsoOpenReturnZero) {
    EXPECT_EQ(IsoOpen(unmapped<const IsoConfig>(), 0, nullptr), 0u);
    const IsoConfig build = MemoryDevice::buildConfig();
    EXPECT_EQ(IsoOpen(&build, ISO_FORMAT_ISO9660, unmapped<const IsoBuildOptions>()), 0u);
    EXPECT_EQ(testhooks::liveBlocks(), 0);
    // Closed, and opens as usual afterwards.
    EXPECT_EQ(IsoGetLevel(1, nullptr), ISO_NOT_READY);
    openRead();
    EXPECT_FALSE(list().empty());
}

TEST_F(HostMemory, ABadListingBufferOrSizePointerGivesFaultAndChangesNothing) {
    openRead();
    const std::vector<std::uint8_t> listing = list();
    const std::int64_t held = testhooks::liveBlocks();
    std::uint32_t size = 0;
    const auto capacity = static_cast<std::uint32_t>(listing.size());
    EXPECT_EQ(IsoListEntries(handle_, unmapped<void>(), capacity, &size, nullptr, nullptr), ISO_FAULT);
    EXPECT_EQ(size, 0u) << "the size is stored only with a complete listing";
    EXPECT_EQ(IsoListEntries(handle_, nullptr, 0, unmapped<std::uint32_t>(), nullptr, nullptr), ISO_FAULT);
    std::vector<std::uint8_t> buffer(listing.size());
    EXPECT_EQ(IsoListEntries(handle_, buffer.data(), capacity, &size, unmapped<std::int32_t>(), nullptr), ISO_FAULT);
    EXPECT_EQ(testhooks::liveBlocks(), held);
    EXPECT_EQ(list(), listing);
}

TEST_F(HostMemory, ABadNameToExtractGivesFaultAndDeliversNothing) {
    openRead();
    device_.clearLog();
    // Above 65535 a selector is the address of a name; the top page is never user memory.
    EXPECT_EQ(IsoExtract(handle_, std::uintptr_t{0xFFFFF000u}, 0, 0), ISO_FAULT);
    EXPECT_TRUE(device_.calls.empty());
    EXPECT_EQ(IsoExtract(handle_, 1, 0, 0), ISO_OK);
    EXPECT_FALSE(device_.received.empty());
}

TEST_F(HostMemory, ABadEntryArrayGivesFaultBeforeAnythingIsWritten) {
    const IsoConfig build = MemoryDevice::buildConfig();
    const IsoBuildOptions options{0, 0};
    handle_ = IsoOpen(&build, ISO_FORMAT_ISO9660, &options);
    ASSERT_NE(handle_, 0u);
    EXPECT_EQ(IsoAddDirectory(handle_, ISO_TREE_ISO9660, unmapped<const void>(), 1), ISO_FAULT);
    EXPECT_TRUE(device_.calls.empty()) << "the system area waits for an array that can be read";
    // An array whose second element runs into memory that is not there.
    const std::uint8_t header[13] = {};
    std::vector<std::uint8_t> one(header, header + 13);
    one.insert(one.end(), {'A', 0});
    EXPECT_EQ(IsoAddDirectory(handle_, ISO_TREE_ISO9660, one.data(), 1), ISO_OK);
    const std::size_t writes = device_.calls.size();
    EXPECT_EQ(IsoAddDirectory(handle_, ISO_TREE_ISO9660, unmapped<const void>(), 2), ISO_FAULT);
    EXPECT_EQ(device_.calls.size(), writes);
    EXPECT_EQ(IsoAddDirectory(handle_, ISO_TREE_ISO9660, one.data(), 1), ISO_OK);
    EXPECT_EQ(IsoClose(), ISO_OK);
    EXPECT_EQ(testhooks::liveBlocks(), 0);
}

}  // namespace
}  // namespace isokit::test
