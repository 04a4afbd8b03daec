// host_manual_test.cc -- what isokit.h tells a host to work out for itself, worked out its way.
//
// The header reports some things only through what the host's own callbacks see: why IsoOpen
// returned 0, which tree an image is read through. Each test here is a host that follows the
// header's words with nothing but its callbacks and the entry points, and checks that they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "isokit.h"
#include "support/host_records.h"
#include "support/image_maker.h"
#include "support/memory_device.h"

namespace {

using namespace isokit::test;

// ---- Packing build entries --------------------------------------------------------------------

TEST(PackBuildEntry, WritesTheHeaderThenTheNameOrNothingAtAll) {
    // The time fields all differ from one another, so a swapped pair would show up in the expected
    // bytes. In the same way a sizeLow of 0x04030201 has to come out as 1, 2, 3, 4, and any other
    // byte order fails the comparison.
    IsoBuildEntry header{};
    header.sizeLow = 0x04030201u;
    header.sizeHigh = 0x05;
    header.kind = ISO_KIND_HIDDEN_FILE;
    header.year = 2024;  // 0x07E8
    header.month = 2;
    header.day = 29;
    header.hour = 23;
    header.minute = 59;
    header.second = 58;
    // sizeLow, little-endian; sizeHigh; kind; year, little-endian; month, day, hour, minute, second.
    const std::vector<std::uint8_t> headerBytes{1, 2, 3, 4, 5, ISO_KIND_HIDDEN_FILE, 0xE8, 0x07, 2, 29, 23, 59, 58};
    const std::string longName(250, 'n');
    const struct {
        const char *what;
        std::string name;
        std::size_t offset;  // where in the buffer the element goes: any address will do
        std::size_t room;    // SIZE_MAX: exactly the element's size
        // False means the call must leave the buffer untouched; the returned size is checked
        // either way.
        bool written;
    } cases[] = {
        {"a short name", "README.TXT", 0, SIZE_MAX, true},
        {"an empty name", "", 0, SIZE_MAX, true},
        {"a long name at an odd address", longName, 3, SIZE_MAX, true},
        {"room to spare", "A", 1, 100, true},
        {"one byte short", "README.TXT", 0, 13 + 10, false},
        {"a size query", "README.TXT", 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Thirteen header bytes, the name and its terminating zero. README.TXT needs 13 + 10 + 1 =
        // 24 bytes, so the case with a room of 23 falls short by exactly the terminator.
        const std::size_t size = 13 + c.name.size() + 1;
        const std::size_t room = c.room == SIZE_MAX ? size : c.room;
        // The buffer holds the larger of the room and the full size plus one spare byte, all set
        // to 0xEE. A call that ignored a room of 23 and wrote all 24 bytes would still stay inside
        // the vector, where the comparison below can see it.
        std::vector<std::uint8_t> buffer(c.offset + std::max(room, size) + 1, 0xEE);
        void *out = c.room == 0 ? nullptr : buffer.data() + c.offset;
        // The full size is expected back in every case, also when nothing is written, so a host
        // can ask first and allocate afterwards.
        EXPECT_EQ(IsoPackBuildEntry(out, room, &header, c.name.c_str()), size);
        std::vector<std::uint8_t> expected(buffer.size(), 0xEE);
        if (c.written) {
            std::copy(headerBytes.begin(), headerBytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
            std::copy(c.name.begin(), c.name.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset + 13));
            expected[c.offset + size - 1] = 0;
        }
        // Comparing the whole buffer checks the bytes before the offset and after the terminator
        // as well as the element itself.
        EXPECT_EQ(buffer, expected);
    }
}

// ---- Why IsoOpen returned 0, and which tree it chose ------------------------------------------

// What a host's readSectors saw during one IsoOpen: every sector asked for, what it answered, and
// whether a callback threw.
struct ReadLog {
    struct Read {
        std::uint32_t sector;
        std::uint8_t result;
        // Stays 0 when the read failed, because the buffer then holds nothing to look at.
        std::uint8_t typeByte;  // byte 0 of what was handed over
    };
    std::vector<Read> reads;
    // Set only by loggingReadSectors. The call that throws adds no entry to reads, so this flag is
    // its only trace.
    bool threw = false;
    bool sessionsAsked = false;
};
// The callbacks take no context argument, so they can reach their record only through a global.
// OpenDiagnosis::open replaces it before each IsoOpen, which keeps one attempt's reads out of the
// next diagnosis.
ReadLog gLog;

std::uint8_t loggingQuerySessions(IsoSessionTable *table) {
    // Noted before the call is forwarded, so the question counts as asked even if the device fails
    // it.
    gLog.sessionsAsked = true;
    return MemoryDevice::querySessions(table);
}

std::uint8_t loggingReadSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    std::uint8_t result = 0;
    try {
        result = MemoryDevice::readSectors(sector, count, buffer);
    } catch (...) {
        gLog.threw = true;
        // Rethrown unchanged, so that IsoOpen meets the same exception it would without the
        // logging.
        throw;
    }
    // Logs the first sector of the request, not its count. Diagnosis relies on the order of these
    // entries, so each call that returns adds one, failed reads included.
    gLog.reads.push_back({sector, result, result != 0 ? static_cast<const std::uint8_t *>(buffer)[0] : std::uint8_t{0}});
    return result;
}

// An open handle and a nested call share one value because both leave an empty log beside a valid
// configuration, and nothing else in the record separates them.
enum class Cause { Opened, AlreadyOpenOrNested, Refused, Threw, NoDescriptor, ReadFailed, EmptyRoot };

// The tests compare these strings rather than the enum values, so a mismatch prints both causes in
// words.
const char *causeName(Cause c) {
    switch (c) {
        case Cause::Opened: return "opened";
        case Cause::AlreadyOpenOrNested: return "already open";
        case Cause::Refused: return "configuration refused";
        case Cause::Threw: return "a callback threw";
        case Cause::NoDescriptor: return "no usable descriptor";
        case Cause::ReadFailed: return "a read failed";
        case Cause::EmptyRoot: return "an empty root";
    }
    return "?";
}

// The configuration rules IsoOpen's manual lists, checked by the host on its own record.
bool validConfig(const IsoConfig *config, std::uint8_t format, const IsoBuildOptions *options) {
    if (config == nullptr) return false;
    // The format and options are not looked at in read mode; the tests pass 0 and null there.
    if (config->kind == ISO_CONFIG_READ) return config->readSectors != nullptr && config->receiveData != nullptr;
    if (config->kind == ISO_CONFIG_BUILD) {
        // All three conditions must hold: format 3 is refused even with options, and a valid
        // format is refused without them.
        return config->transferSectors != nullptr && (format == 4 || format == 5) && options != nullptr;
    }
    return false;
}

// The index of the first read of a sector asked for before, or reads.size().
std::size_t firstRepeat(const std::vector<ReadLog::Read> &reads) {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // insert reports false in second when the sector is in the set already. Reads of 16, 17,
        // 18, 17 give index 3.
        if (!seen.insert(reads[i].sector).second) return i;
    }
    return reads.size();
}

// The header's rules for a failed IsoOpen, in its order.
Cause diagnose(std::uint32_t handle, bool configValid, const ReadLog &log) {
    if (handle != 0) return Cause::Opened;
    // With no callback seen at all, IsoOpen gave up before touching the device, so only the
    // arguments or the library's state can be the cause.
    if (log.reads.empty() && !log.sessionsAsked && !log.threw) {
        return configValid ? Cause::AlreadyOpenOrNested : Cause::Refused;
    }
    // This has to come before the search for a repeat. When sector 17 throws, the log ends without
    // a repeated sector and would otherwise pass for a missing descriptor.
    if (log.threw) return Cause::Threw;
    const std::size_t repeat = firstRepeat(log.reads);
    // IsoOpen reads the descriptor it chose a second time, so a log without a repeat means that
    // none was chosen.
    if (repeat == log.reads.size()) return Cause::NoDescriptor;
    // The search starts at the repeat itself, since that second read can be the one that failed:
    // in 16, 17, 18, 17 with the last one failing, the loop stops at index 3. Failures earlier in
    // the scan do not count here.
    for (std::size_t i = repeat; i < log.reads.size(); ++i) {
        if (log.reads[i].result == 0) return Cause::ReadFailed;
    }
    // Each read from the repeat on succeeded, yet there is no handle, which leaves a root without
    // entries.
    return Cause::EmptyRoot;
}

// Names differ between the trees, so the listing shows which one was read.
Node sampleTree() {
    Node file = patternFile("Mixed Case.txt", 300);
    // The version suffix is stored in the image but not listed: the tests expect MIXED.TXT back.
    file.isoName = "MIXED.TXT;1";
    Node sub = directory("Sub dir", {patternFile("x", 1)});
    sub.isoName = "SUBDIR";
    return directory("", {file, sub});
}

// Records what the callbacks see during one IsoOpen, so that a test can explain the result from
// the log alone.
class OpenDiagnosis : public ::testing::Test {
protected:
    // Must be declared before scope, which is built from it. Members are destroyed in reverse
    // order, so the device outlives the scope.
    MemoryDevice device;
    DeviceScope scope{device};

    // Starts from the device's working configuration and swaps in the logging callbacks, which
    // forward to the device's own. Tests may then damage the returned copy.
    IsoConfig readConfig() {
        IsoConfig config = MemoryDevice::readConfig(&loggingQuerySessions);
        config.readSectors = &loggingReadSectors;
        return config;
    }
    std::uint32_t open(const IsoConfig *config, std::uint8_t format = 0, const IsoBuildOptions *options = nullptr) {
        gLog = ReadLog{};
        return IsoOpen(config, format, options);
    }
    std::vector<std::string> rootNames(std::uint32_t handle) {
        std::uint32_t size = 0;
        // The first call passes no buffer and learns the size; the second fetches exactly that
        // many bytes.
        EXPECT_EQ(IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
        std::vector<std::uint8_t> listing(size);
        EXPECT_EQ(IsoListEntries(handle, listing.data(), size, &size, nullptr, nullptr), ISO_OK);
        return namesOf(decodeListing(listing));
    }
};

TEST_F(OpenDiagnosis, WhatTheCallbacksSawTellsWhyIsoOpenReturnedZero) {
    // Built once and left unchanged; each case damages its own copy of the bytes.
    const TreeImage good = makeTreeImage(sampleTree());
    const IsoBuildOptions options{0, 0};
    struct Case {
        const char *name;
        // Damages the image, the device or the configuration just before the open under test. It
        // may do nothing, as none does.
        std::function<void(Image &, MemoryDevice &, IsoConfig &)> change;
        Cause expected;
        std::uint8_t format = 0;
        const IsoBuildOptions *options = nullptr;
        bool openFirst = false;
    };
    const auto none = [](Image &, MemoryDevice &, IsoConfig &) {};
    const Case cases[] = {
        {"a good image", none, Cause::Opened},
        {"opened already", none, Cause::AlreadyOpenOrNested, 0, nullptr, true},
        {"kind 5", [](Image &, MemoryDevice &, IsoConfig &c) { c.kind = 5; }, Cause::Refused},
        {"no receiveData", [](Image &, MemoryDevice &, IsoConfig &c) { c.receiveData = nullptr; }, Cause::Refused},
        {"build mode without options",
         [](Image &, MemoryDevice &, IsoConfig &c) { c = MemoryDevice::buildConfig(); }, Cause::Refused,
         ISO_FORMAT_ISO9660},
        {"build mode with format 3", [](Image &, MemoryDevice &, IsoConfig &c) { c = MemoryDevice::buildConfig(); },
         Cause::Refused, 3, &options},
        {"readSectors throws at 17", [](Image &, MemoryDevice &d, IsoConfig &) { d.throwSectors = {17}; },
         Cause::Threw},
        {"no CD001 at 16", [](Image &i, MemoryDevice &, IsoConfig &) { i[16 * 2048 + 1] = 'X'; },
         Cause::NoDescriptor},
        {"a terminator at 16", [](Image &i, MemoryDevice &, IsoConfig &) { writeDescriptor(i, 16, terminator()); },
         Cause::NoDescriptor},
        {"reading 16 fails", [](Image &, MemoryDevice &d, IsoConfig &) { d.failSectors = {16}; },
         Cause::NoDescriptor},
        // Reads: 16, 17, 18 (the terminator), then 17 again.
        {"reading the chosen descriptor again fails", [](Image &, MemoryDevice &d, IsoConfig &) { d.failAtCall = 5; },
         Cause::ReadFailed},
        {"the root lies past the image's end",
         [](Image &i, MemoryDevice &, IsoConfig &) { FieldWriter(i, 17 * 2048 + 158).both32(90000); },
         Cause::ReadFailed},
        {"the root holds only . and ..",
         [&](Image &i, MemoryDevice &, IsoConfig &) {
             // This image is read through its Joliet tree, so that is the root to empty. Emptying
             // the primary tree's root would not affect the open.
             const std::uint32_t root = good.jolietDirectories.at("");
             writeDirectory(i, root, {dotRecord(root, 2048), dotDotRecord(root, 2048)});
         },
         Cause::EmptyRoot},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left an image open, which would turn every later result into
        // the already open one.
        IsoClose();
        // Assigning in place drops the failures, throws and bytes set by the last case while
        // keeping the very object that scope was built over.
        device = MemoryDevice{};
        device.bytes = good.bytes;
        IsoConfig config = readConfig();
        // This open uses the undamaged configuration and must succeed; the second open below then
        // finds the library busy. Its log is discarded when open is called again.
        if (c.openFirst) {
            ASSERT_NE(open(&config), 0u);
        }
        c.change(device.bytes, device, config);
        // failAtCall counts querySessions as the first call.
        const std::uint32_t handle = open(&config, c.format, c.options);
        // The same configuration and format that IsoOpen received are judged here, after the case
        // has changed them.
        const Cause seen = diagnose(handle, validConfig(&config, c.format, c.options), gLog);
        EXPECT_STREQ(causeName(seen), causeName(c.expected));
    }
}

TEST_F(OpenDiagnosis, TheSectorReadTwiceIsTheChosenDescriptor) {
    using K = DescriptorKind;
    // The table pins the choice: a Joliet descriptor wins after a primary, also with a boot record
    // between them, but loses when a second primary stands between them or when it comes before
    // the primary. Alone it is used.
    const struct {
        const char *name;
        std::vector<K> descriptors;
        // Byte 0 of a volume descriptor: 1 for a primary one, 2 for a supplementary one, which is
        // the type Joliet uses.
        std::uint8_t chosenType;
        std::vector<std::string> names;
    } cases[] = {
        {"primary, Joliet, terminator", {K::Primary, K::Joliet, K::Terminator}, 2, {"Mixed Case.txt", "Sub dir"}},
        {"primary, terminator", {K::Primary, K::Terminator}, 1, {"MIXED.TXT", "SUBDIR"}},
        {"primary, boot record, Joliet", {K::Primary, K::Boot, K::Joliet, K::Terminator}, 2, {"Mixed Case.txt", "Sub dir"}},
        {"primary, Joliet, boot record", {K::Primary, K::Joliet, K::Boot, K::Terminator}, 2, {"Mixed Case.txt", "Sub dir"}},
        {"primary, second primary, Joliet", {K::Primary, K::Primary, K::Joliet, K::Terminator}, 1, {"MIXED.TXT", "SUBDIR"}},
        {"Joliet, primary", {K::Joliet, K::Primary, K::Terminator}, 1, {"MIXED.TXT", "SUBDIR"}},
        {"Joliet alone", {K::Joliet, K::Terminator}, 2, {"Mixed Case.txt", "Sub dir"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IsoClose();
        TreeOptions options;
        options.descriptors = c.descriptors;
        device.bytes = makeTreeImage(sampleTree(), options).bytes;
        const IsoConfig config = readConfig();
        const std::uint32_t handle = open(&config);
        ASSERT_NE(handle, 0u);
        const std::size_t repeat = firstRepeat(gLog.reads);
        // Without a repeat the index equals the log's size, so this must stop the test before the
        // element is read.
        ASSERT_LT(repeat, gLog.reads.size());
        EXPECT_EQ(gLog.reads[repeat].typeByte, c.chosenType);
        // A second, independent proof of the choice: only the Joliet tree yields the mixed-case
        // names.
        EXPECT_EQ(rootNames(handle), c.names);
    }
}

// ---- Listing, levels and walks ---------------------------------------------------------------

class ReadHost : public ::testing::Test {
protected:
    MemoryDevice device;
    DeviceScope scope{device};
    std::uint32_t handle = 0;

    // Returns void because a fatal gtest assertion can only be used in such a function. The log is
    // cleared last, so tests see only the calls they cause themselves.
    void open(const Node &root) {
        device.bytes = makeTreeImage(root).bytes;
        const IsoConfig config = MemoryDevice::readConfig();
        handle = IsoOpen(&config, 0, nullptr);
        ASSERT_NE(handle, 0u);
        device.clearLog();
    }
};

TEST_F(ReadHost, ListingGivesDepthAndCountOnlyWithTheRecords) {
    open(directory("", {directory("A", {patternFile("one", 1), patternFile("two", 2), directory("B")}),
                        patternFile("top", 3)}));
    ASSERT_EQ(IsoEnterDirectory(handle, "A"), ISO_OK);
    // 77 is a marker that no expected result equals, so an untouched output can be told from a
    // stored one.
    std::uint32_t size = 0, count = 77;
    std::int32_t depth = 77;
    ASSERT_EQ(IsoListEntries(handle, nullptr, 0, &size, &depth, &count), ISO_BUFFER_TOO_SMALL);
    // Each entry takes 14 bytes beside its name: 3 * 14 = 42, and the names one, two and B add 7,
    // making 49.
    EXPECT_EQ(size, 14u * 3 + 3 + 3 + 1);
    EXPECT_EQ(depth, 77) << "a size query stores the size alone";
    EXPECT_EQ(count, 77u);
    std::vector<std::uint8_t> listing(size);
    ASSERT_EQ(IsoListEntries(handle, listing.data(), size, &size, &depth, &count), ISO_OK);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(namesOf(decodeListing(listing)), (std::vector<std::string>{"one", "two", "B"}));

    // IsoSetLevel reads only the low 8 bits of a level.
    ASSERT_EQ(IsoEnterDirectory(handle, "B"), ISO_NO_ENTRIES) << "B is empty";
    // The low 8 bits are 255, far deeper than the current directory.
    EXPECT_EQ(IsoSetLevel(handle, 0xFFFFFFFFu), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoSetLevel(handle, 2), ISO_INVALID_ARGUMENT);
    // The low 8 bits of 0x100 are 0, so this goes to the root, as the depth read back below
    // confirms.
    EXPECT_EQ(IsoSetLevel(handle, 0x100), ISO_OK);
    ASSERT_EQ(IsoGetLevel(handle, &depth), ISO_OK);
    EXPECT_EQ(depth, 0);
}

TEST_F(ReadHost, AWalkExtractionGoesOnPastAnAbortAndUnreadableData) {
    Node first = patternFile("f1", 40000, 1);  // two pieces: 32768 bytes, then 7232
    Node second = patternFile("f2", 100, 2);
    const Node root = directory("", {first, second, directory("D", {patternFile("g", 7, 3)})});
    open(root);
    // Building the same tree again gives the same layout, which is how the test learns the sector
    // of f2 in the image already open.
    const std::uint32_t f2Extent = makeTreeImage(root).fileExtents.at("f2");

    // f1's first piece answers abort; f2's sector cannot be read.
    device.failSectors = {f2Extent};
    device.answers = {ISO_DATA_ABORT};
    IsoTreeTotals totals{};
    ASSERT_EQ(IsoWalkTree(handle, ISO_WALK_EXTRACT, &totals), ISO_OK);
    std::vector<std::pair<std::string, std::string>> seen;
    // One pair for each delivered piece, so f1 would appear twice if its second piece had been
    // sent. Directories are delivered too, which is why D is in the list.
    for (const ReceivedChunk &c : device.received) seen.emplace_back(c.path, c.entry.name);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"", "f1"}, {"", "f2"}, {"", "D"}, {"D", "g"}}))
        << "f1 ends after its first piece, everything else is streamed";
    ASSERT_EQ(device.received.size(), 4u);
    EXPECT_EQ(device.received[1].readOk, 0);
    // Unreadable data still arrives at its full length, filled with zeros, and only readOk tells
    // it from a file of zeros.
    EXPECT_EQ(device.received[1].data, std::vector<std::uint8_t>(100, 0));
    EXPECT_EQ(device.received[3].data, pattern(7, 3));
    // f1, f2 and g count, though f1 was cut short and f2 was unreadable. D is not a file.
    EXPECT_EQ(totals.fileCount, 3u);

    // The same answer ends IsoExtract, and no later entry is streamed.
    device.reset();
    // With f2 readable again, the abort is the only reason left for the extraction to stop.
    device.failSectors.clear();
    device.answers = {ISO_DATA_ABORT};
    EXPECT_EQ(IsoExtract(handle, 0, 1, 0), ISO_ABORTED);
    EXPECT_EQ(device.received.size(), 1u);
    // ISO_DATA_GO_ON_TOO goes on as ISO_DATA_GO_ON does; ISO_DATA_SKIP_REST ends the entry well.
    const struct {
        const char *name;
        std::uint8_t answer;
        // How many of the two pieces of f1 are delivered under this answer.
        std::size_t pieces;
    } answers[] = {{"go on", ISO_DATA_GO_ON, 2}, {"go on too", ISO_DATA_GO_ON_TOO, 2}, {"skip the rest", ISO_DATA_SKIP_REST, 1}};
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        device.reset();
        device.answers = {a.answer};
        EXPECT_EQ(IsoExtract(handle, 1, 0, 0), ISO_OK);
        EXPECT_EQ(device.received.size(), a.pieces);
    }
}

TEST_F(ReadHost, ABackslashInANameMakesTwoDirectoriesShareAWalkPath) {
    // The root holds A (with B, with x) and a directory named "A\B" (with y).
    open(directory("", {directory("A", {directory("B", {patternFile("x", 1)})}),
                        directory("A\\B", {patternFile("y", 1)})}));
    ASSERT_EQ(IsoWalkTree(handle, ISO_WALK_VISIT, nullptr), ISO_OK);
    std::vector<std::string> pathsOfFiles;
    for (const VisitedEntry &v : device.visited) {
        // The walk visits directories as well, and they would only blur the comparison.
        if (v.entry.kind == ISO_KIND_FILE) pathsOfFiles.push_back(v.path + " " + v.entry.name);
    }
    // Walk paths join names with a backslash, so B inside A and the root's own A\B both give the
    // path A\B.
    EXPECT_EQ(pathsOfFiles, (std::vector<std::string>{"A\\B x", "A\\B y"}));
    // Listing the directory itself tells them apart: IsoEnterDirectory takes the name whole.
    ASSERT_EQ(IsoEnterDirectory(handle, "A\\B"), ISO_OK);
    std::uint32_t size = 0;
    ASSERT_EQ(IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
    std::vector<std::uint8_t> listing(size);
    ASSERT_EQ(IsoListEntries(handle, listing.data(), size, &size, nullptr, nullptr), ISO_OK);
    // Finding y and not x shows that the name was matched whole in the root, not split into A and
    // then B.
    EXPECT_EQ(namesOf(decodeListing(listing)), std::vector<std::string>{"y"});
}

}  // namespace
