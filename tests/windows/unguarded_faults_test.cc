// unguarded_faults_test.cc -- at the entry points without a fault guard a structured exception
// raised in a callback reaches the host's own handler (32-bit Windows).
//
// The test stands in for a host's __try/__except with the library's shield, armed around the
// call. The library's frames are skipped on the way, so this program checks nothing about what
// the library held; only that the fault arrived, that nothing was returned, and that after
// IsoClose the library opens and reads again.
#include <gtest/gtest.h>

#include <functional>

#include "faults/scenarios.h"
#include "platform/platform.h"

namespace isokit::test {
namespace {

// Runs call as a host would inside __try; true when a structured exception ended it.
bool hostCatches(const std::function<void()> &call) {
    const platform::ArmedShield armed;
    return platform::runShielded([](void *c) { (*static_cast<const std::function<void()> *>(c))(); },
                                 const_cast<std::function<void()> *>(&call));
}

TEST(UnguardedFaults, ReachTheHostFromWalkEnterSetLevelAndFinish) {
    const std::vector<std::uint8_t> image = openAndReadEverything().image;
    struct Case {
        const char *name;
        bool build;
        std::function<IsoStatus(std::uint32_t)> call;
    };
    IsoTreeTotals totals{};
    const std::uint8_t root[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 0};  // one file "A", size 0
    const IsoVolumeText text{};
    const Case cases[] = {
        {"IsoWalkTree", false, [&](std::uint32_t h) { return IsoWalkTree(h, ISO_WALK_TOTALS, &totals); }},
        {"IsoEnterDirectory", false, [](std::uint32_t h) { return IsoEnterDirectory(h, "A"); }},
        {"IsoSetLevel", false, [](std::uint32_t h) { return IsoSetLevel(h, 0); }},
        {"IsoFinishImage", true,
         [&](std::uint32_t h) {
             EXPECT_EQ(IsoAddDirectory(h, ISO_TREE_ISO9660, root, 1), ISO_OK);
             FaultHost::current->injectAt = FaultHost::current->calls.size() + 1;
             return IsoFinishImage(h, &text);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FaultHost host;
        const HostScope scope(host);
        host.image = image;
        const IsoConfig config = c.build ? host.buildConfig() : host.readConfig();
        const IsoBuildOptions options{0, 0};
        const std::uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
        ASSERT_NE(handle, 0u);
        host.injection = Injection::Raise;
        host.injectAt = host.calls.size() + 1;  // the call's first callback
        IsoStatus status = 0xDEADu;
        EXPECT_TRUE(hostCatches([&] { status = c.call(handle); })) << "the fault did not reach the host";
        EXPECT_TRUE(host.injected);
        EXPECT_EQ(status, 0xDEADu) << "the entry point returned";

        EXPECT_EQ(IsoClose(), ISO_OK);
        host.injection = Injection::None;
        const IsoConfig again = host.readConfig();
        host.image = image;
        const std::uint32_t reopened = IsoOpen(&again, 0, nullptr);
        ASSERT_NE(reopened, 0u);
        std::uint32_t size = 0;
        EXPECT_EQ(IsoListEntries(reopened, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
        EXPECT_GT(size, 0u);
    }
}

}  // namespace
}  // namespace isokit::test
