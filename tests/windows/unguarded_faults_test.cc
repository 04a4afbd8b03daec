// unguarded_faults_test.cc -- at the entry points without a fault guard a structured exception
// raised in a callback reaches the host's own handler (32-bit Windows), after the library has
// released what it held.
//
// The test stands in for a host's __try/__except with the library's catcher, armed around the
// call, and watches every exception raised with a vectored handler. The host must see the
// callback's exception (its code, non-continuable now), the call must not have returned, the
// library must be as before the call and hold nothing more, and it must close and open again.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "faults/scenarios.h"
#include "frame/memory.h"
#include "platform/platform.h"
#include "structured_raise.h"
#include "support/memory_device.h"

namespace isokit::test {
namespace {

// Runs call as a host would inside __try; true when a structured exception ended it.
bool hostCatches(const std::function<void()> &call) {
    const platform::ArmedSehCatcher armed;
    return platform::runCatchingSeh([](void *c) { (*static_cast<const std::function<void()> *>(c))(); },
                                 const_cast<std::function<void()> *>(&call));
}

// The last exception raised anywhere in the process.
EXCEPTION_RECORD gLastRaised{};
LONG CALLBACK recordRaised(EXCEPTION_POINTERS *pointers) {
    gLastRaised = *pointers->ExceptionRecord;
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(UnguardedFaults, ReachTheHostAfterTheLibraryHasReleasedWhatItHeld) {
    PVOID watcher = AddVectoredExceptionHandler(1, &recordRaised);
    ASSERT_NE(watcher, nullptr);
    const std::vector<std::uint8_t> image = openAndReadEverything().image;
    IsoTreeTotals totals{};
    const std::uint8_t root[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0};  // one file "A", size 0
    const IsoVolumeText text{};
    struct Case {
        const char *name;
        bool build;
        std::function<IsoStatus(std::uint32_t)> prepare;  // runs before the injection is set
        std::function<IsoStatus(std::uint32_t)> call;
    };
    const auto nothing = [](std::uint32_t) { return IsoStatus{ISO_OK}; };
    const auto addRoot = [&](std::uint32_t h) { return IsoAddDirectory(h, ISO_TREE_ISO9660, root, 1); };
    const Case cases[] = {
        {"IsoWalkTree extract", false, nothing, [](std::uint32_t h) { return IsoWalkTree(h, ISO_WALK_EXTRACT, nullptr); }},
        {"IsoWalkTree totals", false, nothing, [&](std::uint32_t h) { return IsoWalkTree(h, ISO_WALK_TOTALS, &totals); }},
        {"IsoEnterDirectory", false, nothing, [](std::uint32_t h) { return IsoEnterDirectory(h, "A"); }},
        {"IsoSetLevel", false, [](std::uint32_t h) { return IsoEnterDirectory(h, "A"); },
         [](std::uint32_t h) { return IsoSetLevel(h, 0); }},
        {"IsoAddDirectory's system area", true, nothing, addRoot},
        {"IsoFinishImage", true, addRoot, [&](std::uint32_t h) { return IsoFinishImage(h, &text); }},
        {"IsoWriteDescriptors", true,
         [&](std::uint32_t h) {
             const IsoStatus added = addRoot(h);
             return added != ISO_OK ? added : IsoFinishImage(h, &text);
         },
         [&](std::uint32_t h) { return IsoWriteDescriptors(h, &text); }},
    };
    for (const Case &c : cases) {
        for (void (*raise)() : {&raiseStructuredException, &causeAccessViolation}) {
            const bool raised = raise == &raiseStructuredException;
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(raised ? "RaiseException" : "access violation");
            MemoryDevice host;
            const DeviceScope scope(host);
            host.bytes = c.build ? std::vector<std::uint8_t>{} : image;
            const IsoConfig config = c.build ? MemoryDevice::buildConfig() : MemoryDevice::readConfig();
            const IsoBuildOptions options{0, 0};
            const std::uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
            ASSERT_NE(handle, 0u);
            ASSERT_EQ(c.prepare(handle), ISO_OK);
            const Snapshot before = snapshot(handle);
            MemoryDevice::raiseInstead = raise;
            host.throwAtCall = host.callCount + 1;  // the call's first callback

            IsoStatus status = 0xDEADu;
            EXPECT_TRUE(hostCatches([&] { status = c.call(handle); })) << "the fault did not reach the host";
            EXPECT_TRUE(host.injected);
            EXPECT_EQ(status, 0xDEADu) << "the entry point returned";
            MemoryDevice::raiseInstead = nullptr;
            EXPECT_EQ(gLastRaised.ExceptionCode, raised ? kRaisedCode : static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
            EXPECT_NE(gLastRaised.ExceptionFlags & EXCEPTION_NONCONTINUABLE, 0u);

            const Snapshot after = snapshot(handle);
            EXPECT_EQ(after.liveBlocks, before.liveBlocks) << "the library holds more than before the call";
            if (!c.build) {
                EXPECT_TRUE(after == before) << "the current directory changed";
            }
            EXPECT_EQ(IsoClose(), ISO_OK);
            EXPECT_EQ(testhooks::liveBlocks(), 0);

            host.throwAtCall = 0;
            host.bytes = image;
            const IsoConfig again = MemoryDevice::readConfig();
            const std::uint32_t reopened = IsoOpen(&again, 0, nullptr);
            ASSERT_NE(reopened, 0u);
            EXPECT_EQ(IsoEnterDirectory(reopened, "A"), ISO_OK);
            EXPECT_EQ(IsoWalkTree(reopened, ISO_WALK_TOTALS, &totals), ISO_OK);
        }
    }
    RemoveVectoredExceptionHandler(watcher);
}

}  // namespace
}  // namespace isokit::test
