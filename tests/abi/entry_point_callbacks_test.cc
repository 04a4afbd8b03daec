// entry_point_callbacks_test.cc -- each entry point calls exactly the callbacks isokit.h names for it.
//
// A host relies on that list: it tells which callbacks must be ready when, and which calls can
// never reach its device. A small image is built through the library and read back, and every
// call records which callbacks ran during it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "isokit.h"
#include "support/host_records.h"
#include "support/memory_device.h"

namespace {

using isokit::test::Callback;
using isokit::test::CallbackCall;
using isokit::test::DeviceScope;
using isokit::test::EntryRow;
using isokit::test::MemoryDevice;

// The callbacks a call reached, transferSectors told apart by direction.
enum Reached : unsigned {
    // Each callback has a bit of its own, so one unsigned holds any set of them: a finish that
    // reads and writes gives 16 | 32 = 48.
    kNone = 0,
    kQuerySessions = 1,
    kReadSectors = 2,
    kReceiveData = 4,
    kVisitEntry = 8,
    kTransferRead = 16,
    kTransferWrite = 32,
};

// Folds a call log into a set of bits. How often and in what order the callbacks ran is lost, so
// ten reads and one read compare equal.
unsigned reached(const std::vector<CallbackCall> &calls) {
    unsigned out = kNone;
    for (const CallbackCall &c : calls) {
        switch (c.which) {
            case Callback::QuerySessions: out |= kQuerySessions; break;
            case Callback::ReadSectors: out |= kReadSectors; break;
            case Callback::ReceiveData: out |= kReceiveData; break;
            case Callback::VisitEntry: out |= kVisitEntry; break;
            // Direction 1 is a write; any other value counts as a read.
            case Callback::TransferSectors: out |= c.direction == 1 ? kTransferWrite : kTransferRead; break;
        }
    }
    return out;
}

// Turns a set into text so that a failed comparison prints callback names, not numbers. Names come
// out in table order whatever the call order was: 2 | 4 gives "readSectors receiveData". A bit
// without a row here would vanish from both sides of the comparison.
std::string describe(unsigned calls) {
    static const std::pair<unsigned, const char *> names[] = {
        {kQuerySessions, "querySessions"}, {kReadSectors, "readSectors"},
        {kReceiveData, "receiveData"},     {kVisitEntry, "visitEntry"},
        {kTransferRead, "transferSectors(0)"}, {kTransferWrite, "transferSectors(1)"},
    };
    std::string text;
    for (const auto &[bit, name] : names) {
        if ((calls & bit) != 0) text += std::string(text.empty() ? "" : " ") + name;
    }
    // An empty set gets a word of its own, so a step that should call nothing fails with a
    // readable message.
    return text.empty() ? "none" : text;
}

// IsoBuildEntry elements of 5-byte files and of directories, dated 2026-12-23.
std::vector<std::uint8_t> elements(std::initializer_list<std::pair<std::uint8_t, const char *>> entries) {
    std::vector<EntryRow> rows;
    for (const auto &[kind, name] : entries) {
        // The size 5 matches the five data bytes build() later stores for each file.
        rows.push_back({name, kind, kind == ISO_KIND_DIRECTORY ? 0u : 5u, 2026, 12, 23, 0, 0, 0});
    }
    return isokit::test::pack(rows);
}

// One library call under test: its label for the failure trace, the call itself, and the exact set
// of callbacks it must reach. A missing callback fails the step just as an extra one does.
struct Step {
    const char *call;
    std::function<void()> run;
    unsigned expected;
};

class EntryPointCallbacks : public ::testing::Test {
protected:
    // Runs the steps in order, clearing the log before each so that a call is charged only with
    // its own callbacks. An ASSERT inside a step's lambda leaves just that lambda: the comparison
    // and the later steps still run.
    void expectCalls(const std::vector<Step> &steps) {
        for (const Step &step : steps) {
            SCOPED_TRACE(step.call);
            device.clearLog();
            step.run();
            EXPECT_EQ(describe(reached(device.calls)), describe(step.expected));
        }
    }

    // Must stay declared before scope, which is constructed from it and destroyed first.
    MemoryDevice device;
    DeviceScope scope{device};

    // A Joliet build of root {A.TXT, SUB/}, SUB {B.TXT}; the host writes the data and the padding.
    void build() {
        // Starts from an empty image, before any step writes to it.
        device.bytes.clear();
        const IsoConfig config = MemoryDevice::buildConfig();
        const IsoBuildOptions options{0, 1};
        // Filled in by the first step and used by the rest. The lambdas capture it and the other
        // locals by reference, which holds because expectCalls runs them all before build()
        // returns.
        std::uint32_t h = 0;
        const std::vector<std::uint8_t> root = elements({{ISO_KIND_FILE, "A.TXT"}, {ISO_KIND_DIRECTORY, "SUB"}});
        const std::vector<std::uint8_t> sub = elements({{ISO_KIND_FILE, "B.TXT"}});
        IsoVolumeText text{};
        std::strcpy(text.date, "2026122320000000");
        std::strcpy(text.volumeId, "CALLBACKS");
        std::int32_t depth = -1;
        // The order matters: the open supplies the handle, each tree gets its root before SUB, and
        // both trees are complete before the finish. The element counts 2 and 1 must match what
        // root and sub were packed with.
        expectCalls({
            {"IsoOpen (build)", [&] { h = IsoOpen(&config, ISO_FORMAT_ISO9660, &options); }, kNone},
            {"IsoAddDirectory (ISO 9660 root)",
             [&] { ASSERT_EQ(IsoAddDirectory(h, ISO_TREE_ISO9660, root.data(), 2), ISO_OK); },
             kTransferWrite},
            {"IsoSetJolietGap", [&] { ASSERT_EQ(IsoSetJolietGap(h, 2), ISO_OK); }, kNone},
            {"IsoAddDirectory (ISO 9660 SUB)",
             [&] { ASSERT_EQ(IsoAddDirectory(h, ISO_TREE_ISO9660, sub.data(), 1), ISO_OK); },
             kTransferWrite},
            {"IsoAddDirectory (Joliet root)",
             [&] { ASSERT_EQ(IsoAddDirectory(h, ISO_TREE_JOLIET, root.data(), 2), ISO_OK); },
             kTransferWrite},
            {"IsoAddDirectory (Joliet SUB)",
             [&] { ASSERT_EQ(IsoAddDirectory(h, ISO_TREE_JOLIET, sub.data(), 1), ISO_OK); },
             kTransferWrite},
            {"IsoFinishImage", [&] { ASSERT_EQ(IsoFinishImage(h, &text), ISO_OK); }, kTransferRead | kTransferWrite},
            {"IsoGetDataStart", [&] { EXPECT_NE(IsoGetDataStart(h), 0u); }, kNone},
            {"IsoGetVolumeEnd", [&] { EXPECT_NE(IsoGetVolumeEnd(h), 0u); }, kNone},
            {"IsoWriteDescriptors", [&] { ASSERT_EQ(IsoWriteDescriptors(h, &text), ISO_OK); }, kTransferWrite},
            {"IsoGetLevel (build)", [&] { ASSERT_EQ(IsoGetLevel(h, &depth), ISO_OK); }, kNone},
            // The finish read the trees back; going back to that level reads it once more.
            {"IsoSetLevel (build)", [&] { EXPECT_EQ(IsoSetLevel(h, 0), ISO_OK); }, kTransferRead},
            {"IsoLookupOrdinal", [&] { EXPECT_NE(IsoLookupOrdinal(2), nullptr); }, kNone},
        });
        // Sector numbers become byte offsets here; widening to size_t first keeps the
        // multiplication out of 32 bits. Both positions are asked for while the build is still
        // open.
        const std::size_t dataStart = std::size_t{IsoGetDataStart(h)} * ISO_SECTOR_SIZE;
        // The image has to be grown before the copies below, which write straight into the vector.
        device.bytes.resize(std::size_t{IsoGetVolumeEnd(h) + 150} * ISO_SECTOR_SIZE);
        std::memcpy(&device.bytes[dataStart], "aaaaa", 5);
        // The second file's data goes one whole sector after the first, although each is only five
        // bytes long.
        std::memcpy(&device.bytes[dataStart + ISO_SECTOR_SIZE], "bbbbb", 5);
        // Restart needs an open build, so it precedes the close. The close in turn lets the read
        // test open the library again.
        expectCalls({
            {"IsoRestartBuild", [&] { ASSERT_EQ(IsoRestartBuild(), ISO_OK); }, kNone},
            {"IsoClose (build)", [&] { ASSERT_EQ(IsoClose(), ISO_OK); }, kNone},
        });
    }
};

// The checks are the steps inside build(), so the body needs nothing more.
TEST_F(EntryPointCallbacks, BuildModeCallsOnlyTransferSectorsAndOnlyWhereTheManualSays) { build(); }

TEST_F(EntryPointCallbacks, ReadModeCallsWhatTheManualNamesPerEntryPoint) {
    // Leaves a finished image in device and the library closed, ready to be opened for reading.
    build();
    IsoConfig config = MemoryDevice::readConfig(&MemoryDevice::querySessions);
    config.transferSectors = &MemoryDevice::transferSectors;  // not a read-mode callback: never to be called
    std::uint32_t h = 0;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> listing;
    std::int32_t depth = -1;
    IsoTreeTotals totals{};
    // These steps lean on each other too: the size query sets the size the listing needs, and
    // IsoSetLevel returns from SUB to the root so that the three walks cover the whole tree.
    expectCalls({
        {"IsoOpen (read)", [&] { h = IsoOpen(&config, 0, nullptr); ASSERT_NE(h, 0u); }, kQuerySessions | kReadSectors},
        {"IsoListEntries (size query)",
         [&] { ASSERT_EQ(IsoListEntries(h, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL); },
         kNone},
        {"IsoListEntries",
         [&] {
             // Resized inside the lambda because size is still 0 while the step list is being
             // built.
             listing.resize(size);
             ASSERT_EQ(IsoListEntries(h, listing.data(), size, &size, &depth, nullptr), ISO_OK);
         },
         kNone},
        {"IsoGetLevel", [&] { ASSERT_EQ(IsoGetLevel(h, &depth), ISO_OK); }, kNone},
        {"IsoExtract",
         [&] { ASSERT_EQ(IsoExtract(h, reinterpret_cast<std::uintptr_t>("A.TXT"), 0, 0), ISO_OK); },
         kReadSectors | kReceiveData},
        {"IsoEnterDirectory", [&] { ASSERT_EQ(IsoEnterDirectory(h, "SUB"), ISO_OK); }, kReadSectors},
        {"IsoSetLevel", [&] { ASSERT_EQ(IsoSetLevel(h, 0), ISO_OK); }, kReadSectors},
        {"IsoWalkTree (totals)", [&] { ASSERT_EQ(IsoWalkTree(h, ISO_WALK_TOTALS, &totals), ISO_OK); }, kReadSectors},
        {"IsoWalkTree (visit)",
         [&] { ASSERT_EQ(IsoWalkTree(h, ISO_WALK_VISIT, &totals), ISO_OK); },
         kReadSectors | kVisitEntry},
        {"IsoWalkTree (extract)",
         [&] { ASSERT_EQ(IsoWalkTree(h, ISO_WALK_EXTRACT, &totals), ISO_OK); },
         kReadSectors | kReceiveData},
        {"IsoLookupOrdinal", [&] { EXPECT_EQ(IsoLookupOrdinal(1), nullptr); }, kNone},
        {"IsoClose", [&] { ASSERT_EQ(IsoClose(), ISO_OK); }, kNone},
    });
    // The walks share totals, yet the counts are those of a single walk, because each successful
    // walk overwrites the structure instead of adding to it: A.TXT and B.TXT make 2, not 6. The
    // one directory is SUB; the starting root is not counted.
    EXPECT_EQ(totals.fileCount, 2u);
    EXPECT_EQ(totals.directoryCount, 1u);
    // Stops before the cast below unless the listing holds more than a bare 13-byte header, so
    // there is at least one byte of name to read.
    ASSERT_GT(listing.size(), std::size_t{ISO_ENTRY_HEADER_SIZE});
    EXPECT_STREQ(IsoEntryName(reinterpret_cast<const IsoEntryInfo *>(listing.data())), "A.TXT");
}

}  // namespace
