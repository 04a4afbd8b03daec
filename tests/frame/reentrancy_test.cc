// A host calling back into the library from inside a callback: calls that would free or replace
// what the running call uses refuse and change nothing, and the running call ends as it would have.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/context.h"
#include "support/host_records.h"
#include "support/image_maker.h"
#include "support/memory_device.h"

namespace isokit {
namespace {

using test::Callback;
using test::CallbackCall;
using test::MemoryDevice;

// Which callback calls back, and what it calls; the call runs once, at the callback's first call.
// A readSectors call back waits for the first directory sector of the call under test, past the
// descriptors the open reads.
struct CallBack {
    Callback where = Callback::ReceiveData;
    // May be empty, which means the callbacks run undisturbed and the one shot is not used up.
    std::function<std::uint32_t()> nested;
    bool fired = false;
    std::uint32_t result = 0;

    // The hook keeps a pointer to this object, so the object must stay where it is for as long as
    // the device may call it.
    void arm(MemoryDevice &device) {
        device.onEveryCall = [this](const CallbackCall &call) {
            if (call.which != where || fired || !nested) return;
            if (call.which == Callback::ReadSectors && call.sector < 20) return;
            // Set before the nested call, so that a callback the nested call itself causes cannot
            // start another one.
            fired = true;
            result = nested();
        };
    }
};

// Root: F1, F2 and directory SUB holding G. Root at 20, SUB at 21.
test::Image readImage() {
    using namespace test;
    Image image;
    writeDescriptor(image, 16, primaryDescriptor(20, 30));
    writeDescriptor(image, 17, terminator());
    writeDirectory(image, 20, {dotRecord(20, 2048), dotDotRecord(20, 2048), fileRecord(isoIdentifier("F1;1"), 40, 5),
                               fileRecord(isoIdentifier("F2;1"), 41, 5), directoryRecord(isoIdentifier("SUB"), 21, 2048)});
    writeDirectory(image, 21, {dotRecord(21, 2048), dotDotRecord(20, 2048), fileRecord(isoIdentifier("G;1"), 42, 5)});
    // Fifty sectors put the file extents at 40, 41 and 42 inside the image, although nothing is
    // written to them.
    image.resize(50 * 2048);
    return image;
}

// The root: directory D, then the 5-byte file F. D holds nothing.
const std::uint8_t kRootElements[] = {0, 0, 0, 0, 0, ISO_KIND_DIRECTORY, 0xD7, 0x07, 1, 1, 0, 0, 0, 'D', 0,
                                      5, 0, 0, 0, 0, ISO_KIND_FILE,      0xD7, 0x07, 1, 1, 0, 0, 0, 'F', 0};
// Passed with a count of 0, so the byte is no element; it just gives the call a valid pointer.
const std::uint8_t kNoElements[] = {0};

class ReentrancyTest : public ::testing::Test {
protected:
    // Declared ahead of scope and callBack: the scope is built on the device, and the device's
    // hook points at callBack.
    MemoryDevice device;
    std::optional<test::DeviceScope> scope;
    CallBack callBack;

    void SetUp() override {
        scope.emplace(device);
        callBack.arm(device);
    }
    void TearDown() override {
        // The nested lambdas refer to locals of a test body that has returned by now. Clearing
        // them before the scope ends keeps a late callback from running one.
        callBack.nested = nullptr;
        scope.reset();
    }
    // Arms the call back anew: where, and nothing to call yet.
    void rearm(Callback where) {
        callBack.where = where;
        // Allows one more shot; the hook itself stays installed in the device.
        callBack.fired = false;
        // Left empty until the test sets it, so an open made after rearm does not trigger the
        // nested call unless the test wants that.
        callBack.nested = nullptr;
        callBack.result = 0;
    }
    std::uint32_t openRead() {
        // This also runs nested inside another open. It then puts an identical image in place, so
        // the outer open goes on reading the same content.
        device.bytes = readImage();
        // The configuration includes querySessions, which gives the open a callback from which the
        // nested calls can be made.
        const IsoConfig config = MemoryDevice::readConfig(&MemoryDevice::querySessions);
        return IsoOpen(&config, 0, nullptr);
    }
    std::uint32_t openBuild() {
        const IsoConfig config = MemoryDevice::buildConfig();
        const IsoBuildOptions options{0, 0};
        return IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
    }
    // Asks twice: a null buffer yields the needed size, then a buffer of that size is filled. Any
    // unexpected result gives an empty list, which fails the caller's comparison.
    std::vector<std::string> names(std::uint32_t handle) {
        std::uint32_t size = 0;
        if (IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr) != ISO_BUFFER_TOO_SMALL) return {};
        std::vector<std::uint8_t> buffer(size);
        if (IsoListEntries(handle, buffer.data(), size, &size, nullptr, nullptr) != ISO_OK) return {};
        return test::namesOf(test::decodeListing(buffer));
    }
};

const std::vector<std::string> kRootNames{"F1", "F2", "SUB"};

TEST_F(ReentrancyTest, ReadModeCallsThatWouldFreeOrReplaceTheRunningCallsStateRefuse) {
    struct Case {
        const char *name;
        Callback where;
        // The handle is a parameter because the table is built before any open has produced one.
        std::function<std::uint32_t(std::uint32_t handle)> nested;
        std::function<std::uint32_t(std::uint32_t handle)> outer;  // runs after the open
        std::uint32_t nestedResult, outerResult;
    };
    const auto close = [](std::uint32_t) { return IsoClose(); };
    const auto extractAll = [](std::uint32_t h) { return IsoExtract(h, 0, 1, 0); };
    const auto walkVisit = [](std::uint32_t h) { return IsoWalkTree(h, ISO_WALK_VISIT, nullptr); };
    const auto enterSub = [](std::uint32_t h) { return IsoEnterDirectory(h, "SUB"); };
    const Case cases[] = {
        {"IsoClose from receiveData during IsoExtract", Callback::ReceiveData, close, extractAll, ISO_NOT_READY, ISO_OK},
        {"IsoClose from visitEntry during a walk", Callback::VisitEntry, close, walkVisit, ISO_NOT_READY, ISO_OK},
        {"IsoClose from readSectors while a directory is read", Callback::ReadSectors, close, enterSub, ISO_NOT_READY,
         ISO_OK},
        {"IsoSetLevel from readSectors while a directory is read", Callback::ReadSectors,
         [](std::uint32_t h) { return IsoSetLevel(h, 0); }, enterSub, ISO_NOT_READY, ISO_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the session the previous case left open. The result is ignored, since in the first
        // case there may be none.
        IsoClose();
        rearm(c.where);
        const std::uint32_t handle = openRead();
        ASSERT_NE(handle, 0u);
        // Set after the open succeeded, so the shot is kept for the outer call. The lambda refers
        // to this round's handle.
        callBack.nested = [&] { return c.nested(handle); };
        EXPECT_EQ(c.outer(handle), c.outerResult);
        EXPECT_TRUE(callBack.fired);
        EXPECT_EQ(callBack.result, c.nestedResult);
        // Still open under the same handle, and the outer call's work complete.
        std::int32_t depth = -1;
        EXPECT_EQ(IsoGetLevel(handle, &depth), ISO_OK);
        // The readSectors cases are those whose outer call enters SUB, so they end one level down
        // with G listed; the others stay at the root.
        if (c.where == Callback::ReadSectors) {
            EXPECT_EQ(depth, 1);
            EXPECT_EQ(names(handle), std::vector<std::string>{"G"});
        } else {
            EXPECT_EQ(depth, 0);
            EXPECT_EQ(names(handle), kRootNames);
        }
    }
    // One device serves all four cases, so these are totals: a single case extracts and a single
    // case walks.
    EXPECT_EQ(device.callsOf(Callback::ReceiveData), 3u) << "the extraction streamed every entry of the root";
    EXPECT_EQ(device.callsOf(Callback::VisitEntry), 4u) << "the walk visited F1, F2, SUB and G";
}

TEST_F(ReentrancyTest, OpenAndCloseFromQuerySessionsDuringOpenChangeNothing) {
    const struct {
        const char *name;
        std::function<std::uint32_t()> nested;
        // IsoOpen returns a handle, so its refusal is 0, while IsoClose reports a status code.
        std::uint32_t nestedResult;
    } cases[] = {
        {"IsoOpen", [this] { return openRead(); }, 0u},
        {"IsoClose", [] { return IsoClose(); }, ISO_NOT_READY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        rearm(Callback::QuerySessions);
        // Set before the open this time, because the open is itself the running call.
        callBack.nested = c.nested;
        const std::uint32_t handle = openRead();
        // In the IsoOpen case the expected result, 0, is also what rearm stores. This check tells
        // a refused call from one that never ran.
        EXPECT_TRUE(callBack.fired);
        EXPECT_EQ(callBack.result, c.nestedResult);
        EXPECT_NE(handle, 0u) << "the outer open reads the good image";
        EXPECT_EQ(names(handle), kRootNames);
    }
}

TEST_F(ReentrancyTest, BuildCallsFromTransferSectorsRefuse) {
    const IsoVolumeText text{"2024010203040506", "V", "A"};
    struct Case {
        const char *name;
        std::function<std::uint32_t(std::uint32_t handle)> nested;
        bool duringFinish;  // else during the write of D's extent
    };
    const auto close = [](std::uint32_t) { return IsoClose(); };
    const auto restart = [](std::uint32_t) { return IsoRestartBuild(); };
    const Case cases[] = {
        {"IsoClose during IsoAddDirectory", close, false},
        {"IsoClose during IsoFinishImage", close, true},
        {"IsoRestartBuild during IsoAddDirectory", restart, false},
        {"IsoRestartBuild during IsoFinishImage", restart, true},
        {"IsoAddDirectory during IsoAddDirectory",
         [](std::uint32_t h) { return IsoAddDirectory(h, ISO_TREE_ISO9660, kNoElements, 0); }, false},
        {"IsoFinishImage during IsoAddDirectory", [&](std::uint32_t h) { return IsoFinishImage(h, &text); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        // A fresh device gives each case an empty medium. The assignment also replaces the hook,
        // which is why arm is called again. The close above comes first, so the old session ends
        // before its device is replaced.
        device = MemoryDevice{};
        callBack.arm(device);
        rearm(Callback::TransferSectors);
        const std::uint32_t handle = openBuild();
        ASSERT_NE(handle, 0u);
        // Nothing is set to be called yet, so the root is written undisturbed and D becomes the
        // directory to lay out next.
        ASSERT_EQ(IsoAddDirectory(handle, ISO_TREE_ISO9660, kRootElements, 2), ISO_OK);
        // Armed here, the call back comes at the next call's first write.
        if (!c.duringFinish) callBack.nested = [&] { return c.nested(handle); };
        // The refused call must leave this one whole: D's empty extent is still written and the
        // build moves on by one sector.
        ASSERT_EQ(IsoAddDirectory(handle, ISO_TREE_ISO9660, kNoElements, 0), ISO_OK);
        EXPECT_EQ(context().build.nextSector, 20u) << "the root at 18, D at 19";
        // The shot is still unused in these cases, because nested was empty during both additions.
        if (c.duringFinish) callBack.nested = [&] { return c.nested(handle); };
        EXPECT_EQ(IsoFinishImage(handle, &text), ISO_OK);
        EXPECT_TRUE(callBack.fired);
        EXPECT_EQ(callBack.result, ISO_NOT_READY);
        // Path tables at 20 and 21, F at the first data sector 22.
        EXPECT_EQ(IsoGetDataStart(handle), 22u);
        // F has 5 bytes and takes one sector, so the volume ends at 22 + 1.
        EXPECT_EQ(IsoGetVolumeEnd(handle), 23u);
    }
}

}  // namespace
}  // namespace isokit
