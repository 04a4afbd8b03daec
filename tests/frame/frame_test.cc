// Opening, closing and the handle check.
#include <gtest/gtest.h>

#include <cstring>

#include "frame/context.h"
#include "frame/frame.h"
#include "frame/memory.h"
#include "support/memory_device.h"

namespace isokit {
namespace {

using test::DeviceScope;
using test::HostException;
using test::MemoryDevice;

// A scan that succeeds without touching the image, and one that records what the context held.
Status scanOk() { return Status::Ok; }
IsoSessionTable gSeenSessions;
Status scanRecording() {
    gSeenSessions = context().read.sessions;
    return Status::Ok;
}
Status scanFails() { return Status::NoVolumeDescriptor; }
Status scanThrows() { throw HostException(); }

bool contextIsZero() {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&context());
    for (std::size_t i = 0; i < sizeof(IsoContext); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// The device answers every callback and logs it, so a test can tell that none was called.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override { static_cast<void>(closeLibrary()); }
    void TearDown() override { static_cast<void>(closeLibrary()); }

    MemoryDevice device;
    DeviceScope scope{device};
};

TEST_F(FrameTest, RefusedConfigurationsLeaveTheLibraryClosedAndCallNothing) {
    IsoConfig read{};
    read.kind = ISO_CONFIG_READ;
    read.readSectors = &MemoryDevice::readSectors;
    read.receiveData = &MemoryDevice::receiveData;
    read.querySessions = &MemoryDevice::querySessions;
    IsoConfig build{};
    build.kind = ISO_CONFIG_BUILD;
    build.transferSectors = &MemoryDevice::transferSectors;
    const IsoBuildOptions options{0, 1};

    struct Case {
        const char *name;
        IsoConfig config;
        bool nullConfig;
        std::uint8_t format;
        bool nullOptions;
    };
    IsoConfig noRead = read, noReceive = read, noTransfer = build, badKind = read, readWithTransferOnly{};
    noRead.readSectors = nullptr;
    noReceive.receiveData = nullptr;
    noTransfer.transferSectors = nullptr;
    badKind.kind = 5;
    readWithTransferOnly.kind = ISO_CONFIG_READ;
    readWithTransferOnly.transferSectors = &MemoryDevice::transferSectors;
    const Case cases[] = {
        {"null config", read, true, 4, false},
        {"kind 5", badKind, false, 4, false},
        {"kind 8", [&] { IsoConfig c = build; c.kind = 8; return c; }(), false, 4, false},
        {"read without readSectors", noRead, false, 4, false},
        {"read without receiveData", noReceive, false, 4, false},
        {"read with only transferSectors", readWithTransferOnly, false, 4, false},
        {"build without transferSectors", noTransfer, false, 4, false},
        {"build format 3", build, false, 3, false},
        {"build format 6", build, false, 6, false},
        {"build format 0", build, false, 0, false},
        {"build without options", build, false, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device.clearLog();
        const std::uint32_t handle =
            openLibrary(c.nullConfig ? nullptr : &c.config, c.format, c.nullOptions ? nullptr : &options, scanOk);
        EXPECT_EQ(handle, 0u);
        EXPECT_TRUE(device.calls.empty());
        EXPECT_TRUE(contextIsZero());
    }
}

TEST_F(FrameTest, BuildModeOpenSetsFormatNameModeAndOptions) {
    IsoConfig build{};
    build.kind = ISO_CONFIG_BUILD;
    build.transferSectors = &MemoryDevice::transferSectors;
    struct Case {
        std::uint8_t format;
        IsoBuildOptions options;
        NameMode nameMode;
    };
    const Case cases[] = {{4, {0, 1}, NameMode::Joliet},
                          {4, {1, 0}, NameMode::Iso9660},
                          {4, {7, 9}, NameMode::Joliet},
                          {5, {0, 1}, NameMode::None},
                          {5, {0, 0}, NameMode::None}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int{c.format} << " joliet " << int{c.options.joliet});
        const std::uint32_t handle = openLibrary(&build, c.format, &c.options, scanFails);
        ASSERT_NE(handle, 0u);
        const IsoContext &ctx = context();
        EXPECT_EQ(ctx.marker, kOpenMarker);
        EXPECT_EQ(ctx.handle, handle);
        EXPECT_EQ(ctx.format, c.format);
        EXPECT_EQ(ctx.read.nameMode, c.nameMode);
        EXPECT_EQ(ctx.options.noVersionSuffix, c.options.noVersionSuffix != 0);
        EXPECT_EQ(ctx.options.joliet, c.options.joliet != 0);
        EXPECT_EQ(ctx.build.phase, BuildPhase::Idle);
        EXPECT_EQ(std::memcmp(&ctx.config, &build, sizeof build), 0);
        EXPECT_TRUE(device.calls.empty()) << "a build-mode open writes nothing";
        static_cast<void>(closeLibrary());
    }
}

TEST_F(FrameTest, ReadModeIgnoresFormatAndOptionsAndSettlesTheSessionTable) {
    struct Query {
        const char *name;
        IsoQuerySessions query;
        std::uint8_t count, reserved;
        std::uint32_t start0, start1;
    };
    static IsoSessionTable seenByQuery;
    const Query queries[] = {
        {"no query", nullptr, 1, 1, 0, 0},
        {"query fills (1)",
         [](IsoSessionTable *t) -> std::uint8_t {
             seenByQuery = *t;
             t->count = 3, t->reserved = 9, t->start[0] = 500, t->start[1] = 900;
             return 1;
         },
         3, 9, 500, 900},
        {"query answers 0",
         [](IsoSessionTable *t) -> std::uint8_t {
             t->count = 3, t->reserved = 9, t->start[0] = 500, t->start[1] = 900;
             return 0;
         },
         1, 1, 0, 900},
        {"query answers 2",
         [](IsoSessionTable *t) -> std::uint8_t {
             t->count = 3, t->start[0] = 500;
             return 2;
         },
         1, 1, 0, 0},
    };
    for (const Query &q : queries) {
        SCOPED_TRACE(q.name);
        IsoConfig read{};
        read.kind = ISO_CONFIG_READ;
        read.readSectors = &MemoryDevice::readSectors;
        read.receiveData = &MemoryDevice::receiveData;
        read.querySessions = q.query;
        std::memset(&seenByQuery, 0xAB, sizeof seenByQuery);
        const std::uint32_t handle = openLibrary(&read, 0xEE, nullptr, scanRecording);
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(gSeenSessions.count, q.count);
        EXPECT_EQ(gSeenSessions.reserved, q.reserved);
        const std::uint32_t start0 = gSeenSessions.start[0], start1 = gSeenSessions.start[1];  // packed fields
        EXPECT_EQ(start0, q.start0);
        EXPECT_EQ(start1, q.start1);
        EXPECT_FALSE(context().options.noVersionSuffix);
        EXPECT_FALSE(context().options.joliet);
        if (q.query != nullptr && q.count == 3) {
            const auto *bytes = reinterpret_cast<const unsigned char *>(&seenByQuery);
            for (std::size_t i = 0; i < sizeof seenByQuery; ++i) ASSERT_EQ(bytes[i], 0) << "table zero-filled at " << i;
        }
        static_cast<void>(closeLibrary());
    }
}

TEST_F(FrameTest, FailedOrThrowingOpenStepsLeaveTheContextCleared) {
    IsoConfig read{};
    read.kind = ISO_CONFIG_READ;
    read.readSectors = &MemoryDevice::readSectors;
    read.receiveData = &MemoryDevice::receiveData;
    EXPECT_EQ(openLibrary(&read, 4, nullptr, scanFails), 0u);
    EXPECT_TRUE(contextIsZero());
    EXPECT_EQ(openLibrary(&read, 4, nullptr, scanThrows), 0u);
    EXPECT_TRUE(contextIsZero());
    read.querySessions = [](IsoSessionTable *) -> std::uint8_t { throw HostException(); };
    EXPECT_EQ(openLibrary(&read, 4, nullptr, scanOk), 0u);
    EXPECT_TRUE(contextIsZero());
    // The library is usable after every one of them.
    read.querySessions = nullptr;
    EXPECT_NE(openLibrary(&read, 4, nullptr, scanOk), 0u);
}

TEST_F(FrameTest, SecondOpenIsRefusedAndTheFirstStaysUntouched) {
    IsoConfig build{};
    build.kind = ISO_CONFIG_BUILD;
    build.transferSectors = &MemoryDevice::transferSectors;
    const IsoBuildOptions joliet{0, 1};
    const std::uint32_t first = openLibrary(&build, 4, &joliet, scanOk);
    ASSERT_NE(first, 0u);
    context().read.depth = 3;  // stands for any state the open library has built up
    IsoConfig read{};
    read.kind = ISO_CONFIG_READ;
    read.readSectors = &MemoryDevice::readSectors;
    read.receiveData = &MemoryDevice::receiveData;
    EXPECT_EQ(openLibrary(&read, 4, nullptr, scanOk), 0u);
    EXPECT_EQ(openLibrary(&build, 4, &joliet, scanOk), 0u);
    EXPECT_EQ(context().handle, first);
    EXPECT_EQ(context().read.depth, 3);
    EXPECT_EQ(context().read.nameMode, NameMode::Joliet);
    EXPECT_EQ(IsoCheckHandle(first), Status::Ok);
}

TEST_F(FrameTest, HandleCheckOrder) {
    EXPECT_EQ(IsoCheckHandle(0), Status::InvalidArgument) << "zero handle while closed";
    EXPECT_EQ(IsoCheckHandle(12345), Status::NotReady) << "any handle while closed";
    IsoConfig build{};
    build.kind = ISO_CONFIG_BUILD;
    build.transferSectors = &MemoryDevice::transferSectors;
    const IsoBuildOptions options{0, 0};
    const std::uint32_t handle = openLibrary(&build, 4, &options, scanOk);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(IsoCheckHandle(0), Status::InvalidArgument) << "zero handle while open";
    EXPECT_EQ(IsoCheckHandle(handle ^ 1u), Status::WrongHandle);
    EXPECT_EQ(IsoCheckHandle(handle), Status::Ok);
    context().marker = 1;  // a context that is not marked open is not open, whatever its handle
    EXPECT_EQ(IsoCheckHandle(handle), Status::NotReady);
    context().marker = kOpenMarker;
    EXPECT_EQ(closeLibrary(), Status::Ok);
    EXPECT_EQ(IsoCheckHandle(handle), Status::NotReady) << "old handle after close";
    EXPECT_EQ(closeLibrary(), Status::Ok) << "closing a closed library";
    EXPECT_TRUE(contextIsZero());
}

TEST_F(FrameTest, CloseReleasesTheEntryList) {
    IsoConfig build{};
    build.kind = ISO_CONFIG_BUILD;
    build.transferSectors = &MemoryDevice::transferSectors;
    const IsoBuildOptions options{0, 0};
    ASSERT_NE(openLibrary(&build, 4, &options, scanOk), 0u);
    const std::int64_t before = testhooks::liveBlocks();
    EntryList list;
    for (int i = 0; i < 3; ++i) list.append(newEntry(5));
    installEntries(list.release(), 3, 3 * 19);
    EXPECT_EQ(testhooks::liveBlocks(), before + 3);
    static_cast<void>(closeLibrary());
    EXPECT_EQ(testhooks::liveBlocks(), before);
    EXPECT_TRUE(contextIsZero());
}

TEST_F(FrameTest, EntryPointsThroughTheCInterfaceCheckTheHandleFirst) {
    int32_t depth = 0;
    IsoTreeTotals totals{};
    // Closed library: handle 0 gives ISO_INVALID_ARGUMENT, any other handle ISO_NOT_READY; the value
    // getters give 0.
    for (std::uint32_t handle : {0u, 77u}) {
        const IsoStatus expected = handle == 0 ? ISO_INVALID_ARGUMENT : ISO_NOT_READY;
        SCOPED_TRACE(handle);
        std::uint32_t size = 0;
        EXPECT_EQ(IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr), expected);
        EXPECT_EQ(IsoExtract(handle, 1, 0, 0), expected);
        EXPECT_EQ(IsoGetLevel(handle, &depth), expected);
        EXPECT_EQ(IsoSetLevel(handle, 0), expected);
        EXPECT_EQ(IsoEnterDirectory(handle, "A"), expected);
        EXPECT_EQ(IsoWalkTree(handle, ISO_WALK_TOTALS, &totals), expected);
        EXPECT_EQ(IsoAddDirectory(handle, 1, "", 0), expected);
        EXPECT_EQ(IsoFinishImage(handle, nullptr), expected);
        EXPECT_EQ(IsoWriteDescriptors(handle, nullptr), expected);
        EXPECT_EQ(IsoSetJolietGap(handle, 1), expected);
        EXPECT_EQ(IsoGetVolumeEnd(handle), 0u);
        EXPECT_EQ(IsoGetDataStart(handle), 0u);
    }
    EXPECT_EQ(IsoRestartBuild(), ISO_INVALID_ARGUMENT) << "restart while closed";
    EXPECT_EQ(IsoClose(), ISO_OK);
}

TEST(StatusNames, EveryCodeHasItsName) {
    const std::pair<Status, const char *> names[] = {
        {Status::Ok, "Ok"}, {Status::TooDeep, "TooDeep"}, {Status::InvalidArgument, "InvalidArgument"},
        {Status::DirectoryTransferFailed, "DirectoryTransferFailed"}, {Status::OutOfMemory, "OutOfMemory"},
        {Status::ReadFailed, "ReadFailed"}, {Status::WriteFailed, "WriteFailed"}, {Status::Fault, "Fault"},
        {Status::NoEntries, "NoEntries"}, {Status::BufferTooSmall, "BufferTooSmall"},
        {Status::WrongHandle, "WrongHandle"}, {Status::Aborted, "Aborted"},
        {Status::NoVolumeDescriptor, "NoVolumeDescriptor"}, {Status::NotReady, "NotReady"},
        {Status::DescriptorSetEnd, "DescriptorSetEnd"}, {Status::WrongMode, "WrongMode"},
        {Status::WrongPhase, "WrongPhase"}, {Status::UnplacedDirectories, "UnplacedDirectories"},
    };
    const std::uint32_t numbers[] = {0, 1, 3, 7, 8, 10, 12, 18, 39, 44, 53, 54, 12288, 12289, 12290, 12291, 12293, 12294};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(names[i].first), numbers[i]);
        EXPECT_STREQ(statusName(names[i].first), names[i].second);
    }
    EXPECT_EQ(statusName(static_cast<Status>(2)), nullptr);
    EXPECT_EQ(statusName(static_cast<Status>(12292)), nullptr);
}

// Hosts name statuses through the header's own copy of the names: it must say what the library says.
TEST(StatusNames, HeaderNamesEveryStatusAsTheLibraryDoes) {
#define ISOKIT_EXPECT_HEADER_NAME(name, value) EXPECT_STREQ(IsoStatusName(value), #name);
    ISOKIT_STATUS_LIST(ISOKIT_EXPECT_HEADER_NAME)
#undef ISOKIT_EXPECT_HEADER_NAME
    for (const std::uint32_t other : {2u, 12292u, 12295u, 0xFFFFFFFFu}) EXPECT_STREQ(IsoStatusName(other), "Unknown") << other;
}

}  // namespace
}  // namespace isokit
