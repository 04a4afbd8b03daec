// Files stored in several extents: a run of same-named records, all but the last flagged
// multi-extent, is one entry when its parts lie back to back, and one entry of kind other else.
#include <cstring>

#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;

constexpr std::uint8_t kPart = 0x80;  // the multi-extent flag
constexpr std::uint32_t kRoot = 20;
constexpr std::uint32_t kData = 40;  // the first part's sector

// A run's last part must pass flags 0 explicitly, because the default marks the record as having
// more parts behind it.
Record part(const char *identifier, std::uint32_t extent, std::uint32_t bytes, std::uint8_t flags = kPart) {
    Record r = fileRecord(isoIdentifier(identifier), extent, bytes, flags);
    r.date.minute = static_cast<std::uint8_t>(extent % 60);  // tells the parts' dates apart
    return r;
}

// An image whose root at 20 holds records (after "." and ".."), with "." claiming sectors sectors.
Image imageWith(const std::vector<Record> &records, std::uint32_t sectors = 1) {
    // The "." record claims sectors * 2048 bytes whatever the records really fill, so a caller
    // with a longer directory has to pass its size.
    Image image;
    writeDescriptor(image, 16, primaryDescriptor(kRoot, 18));
    writeDescriptor(image, 17, terminator());
    std::vector<Record> all{dotRecord(kRoot, sectors * 2048), dotDotRecord(kRoot, 2048)};
    all.insert(all.end(), records.begin(), records.end());
    writeDirectory(image, kRoot, all);
    // Sectors 0 to 39 exist after this, so the directory has to end below 40 or the resize would
    // cut it off. Parts from sector 40 up have no bytes behind them until a test grows the image.
    image.resize(kData * 2048);
    return image;
}

class MultiExtentTest : public ReaderTest {
protected:
    // EXPECT is used because a fatal ASSERT cannot be used in a function that returns a value; a
    // failed walk is recorded and the test goes on with what t holds.
    IsoTreeTotals totals() {
        IsoTreeTotals t{};
        EXPECT_EQ(IsoWalkTree(handle_, ISO_WALK_TOTALS, &t), ISO_OK);
        return t;
    }
};

TEST_F(MultiExtentTest, ContiguousPartsAreOneFileThatListsWalksAndExtractsWhole) {
    // F in three parts: 40 (one sector), 41..42 (two), 43 (100 bytes); G a plain file behind it.
    Image image = imageWith({part("F;1", 40, 2048), part("F;1", 41, 4096), part("F;1", 43, 100, 0),
                             fileRecord(isoIdentifier("G;1"), 44, 7)});
    // The first two parts fill their sectors exactly, so the 6244 bytes lie without a gap from
    // sector 40 on and one copy places all three parts.
    const std::vector<std::uint8_t> contents = pattern(2048 + 4096 + 100, 3);
    image.resize(45 * 2048);
    std::memcpy(image.data() + 40 * 2048, contents.data(), contents.size());
    std::memcpy(image.data() + 44 * 2048, "seventh", 7);
    ASSERT_NE(open(image), 0u);

    const std::vector<ListedEntry> listed = list();
    ASSERT_EQ(namesOf(listed), (std::vector<std::string>{"F", "G"}));
    EXPECT_EQ(listed[0].kind, ISO_KIND_FILE);
    EXPECT_EQ(listed[0].size, contents.size());
    EXPECT_EQ(listed[0].minute, 43 % 60) << "the last part's date";
    // Four file records were written, but the listing takes the room of two entries, 15 bytes
    // each.
    EXPECT_EQ(context().read.infoBytes, 2u * 15);

    const IsoTreeTotals t = totals();
    EXPECT_EQ(t.fileCount, 2u);
    EXPECT_EQ(t.byteCount, contents.size() + 7);

    ASSERT_EQ(IsoExtract(handle_, reinterpret_cast<std::uintptr_t>("F"), 0, 0), ISO_OK);
    std::vector<std::uint8_t> got;
    // Chunks are joined in the order they arrived, so the comparison also catches swapped,
    // repeated or padded chunks.
    for (const ReceivedChunk &call : device_.received) got.insert(got.end(), call.data.begin(), call.data.end());
    EXPECT_EQ(got, contents);
    ASSERT_FALSE(device_.received.empty());
    EXPECT_EQ(device_.received.back().last, 1);
    // The parts take 1 + 2 + 1 sectors, hence a single read of 4 from sector 40; a read per part
    // would log three.
    EXPECT_EQ(reads(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{40, 4}})) << "one run from the first part";
}

TEST_F(MultiExtentTest, PartsThatDoNotFollowEachOtherAreOneEntryOfKindOther) {
    // 2^40 bytes in 257 parts of 0xFFFFF800 bytes (2097151 sectors) each, but the last.
    constexpr std::uint32_t kFull = 0xFFFFF800u;
    // kFull is the largest multiple of 2048 that fits 32 bits, so a full part ends on a sector
    // boundary and the next can follow directly.
    constexpr std::uint32_t kFullSectors = kFull / 2048;
    // The 256 full parts hold 2^40 - 524288 bytes together, so a last part of 524287 gives 2^40 -
    // 1 and one of 524288 gives exactly 2^40, the first size refused.
    const auto huge = [&](std::uint32_t lastBytes) {
        std::vector<Record> r;
        for (std::uint32_t i = 0; i < 256; ++i) r.push_back(part("H;1", kData + i * kFullSectors, kFull));
        r.push_back(part("H;1", kData + 256 * kFullSectors, lastBytes, 0));
        return r;
    };
    struct Case {
        const char *name;
        std::vector<Record> records;
        std::uint8_t kind;
        std::uint64_t size;
    };
    // In the 2000-byte case the sectors do adjoin, 40 and then 41, but 48 unused bytes would end
    // up inside the file, so the parts are not joined.
    const Case cases[] = {
        {"contiguous", {part("F;1", 40, 2048), part("F;1", 41, 10, 0)}, ISO_KIND_FILE, 2058},
        {"hidden last part", {part("F;1", 40, 2048, kPart | 1), part("F;1", 41, 10, 1)}, ISO_KIND_HIDDEN_FILE, 2058},
        {"a gap between the parts", {part("F;1", 40, 2048), part("F;1", 42, 10, 0)}, ISO_KIND_OTHER, 0},
        {"the second part before the first", {part("F;1", 40, 2048), part("F;1", 39, 10, 0)}, ISO_KIND_OTHER, 0},
        {"a first part that does not fill its sector", {part("F;1", 40, 2000), part("F;1", 41, 10, 0)}, ISO_KIND_OTHER, 0},
        {"a last part of kind other", {part("F;1", 40, 2048), part("F;1", 41, 10, 4)}, ISO_KIND_OTHER, 0},
        {"2^40 - 1 bytes", huge(524287), ISO_KIND_FILE, (std::uint64_t{1} << 40) - 1},
        {"2^40 bytes", huge(524288), ISO_KIND_OTHER, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Record> records = c.records;
        // A plain one-byte file behind the run shows that joining stops at the next name and that
        // the entries after a refused run are still listed.
        records.push_back(fileRecord(isoIdentifier("Z;1"), 39, 1));
        // The huge cases have 258 records, far more than one sector holds, so the claimed size is
        // worked out from the records.
        ASSERT_NE(open(imageWith(records, directorySectors(records) + 1)), 0u);
        const std::vector<ListedEntry> listed = list();
        ASSERT_EQ(namesOf(listed), (std::vector<std::string>{c.records[0].identifier[0] == 'H' ? "H" : "F", "Z"}));
        EXPECT_EQ(listed[0].kind, c.kind);
        EXPECT_EQ(listed[0].size, c.size);
        const IsoTreeTotals t = totals();
        // An entry of kind other counts neither as a file nor in bytes, which leaves Z alone with
        // 1 file and 1 byte; a hidden file does count.
        EXPECT_EQ(t.fileCount, c.kind == ISO_KIND_OTHER ? 1u : 2u);
        EXPECT_EQ(t.byteCount, c.size + 1);
    }
}

TEST_F(MultiExtentTest, AFlaggedRecordWithoutItsLastPartStaysKindOther) {
    const Record b = fileRecord(isoIdentifier("B;1"), 41, 5);
    struct Case {
        const char *name;
        std::vector<Record> records;
        std::vector<std::string> names;
        std::vector<std::uint8_t> kinds;  // kind other has size 0, the files 5 bytes
    };
    // B lies at sector 41, just where a second part of A would be, so position alone must not join
    // them. A;1 and A;2 are both listed as "A", yet the version keeps them apart.
    const Case cases[] = {
        {"another name follows", {part("A;1", 40, 2048), b}, {"A", "B"}, {ISO_KIND_OTHER, ISO_KIND_FILE}},
        {"the directory ends", {b, part("A;1", 40, 2048)}, {"B", "A"}, {ISO_KIND_FILE, ISO_KIND_OTHER}},
        {"two flagged parts, then another name", {part("A;1", 40, 2048), part("A;1", 41, 2048), b}, {"A", "B"},
         {ISO_KIND_OTHER, ISO_KIND_FILE}},
        {"the same name in another version", {part("A;1", 40, 2048), fileRecord(isoIdentifier("A;2"), 41, 5)},
         {"A", "A"}, {ISO_KIND_OTHER, ISO_KIND_FILE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open(imageWith(c.records)), 0u);
        const std::vector<ListedEntry> listed = list();
        ASSERT_EQ(namesOf(listed), c.names);
        for (std::size_t k = 0; k < listed.size(); ++k) {
            EXPECT_EQ(listed[k].kind, c.kinds[k]);
            EXPECT_EQ(listed[k].size, c.kinds[k] == ISO_KIND_OTHER ? 0u : 5u);
        }
    }
}

TEST_F(MultiExtentTest, ARunMayCrossASectorOfTheDirectory) {
    // Sector 20: ".", "..", 48 fillers of 40 bytes and the first part; sector 21: the last part.
    std::vector<Record> first;
    // "." and ".." take 34 bytes each, the fillers 48 * 40 = 1920 and the first part 36, 2024 in
    // all. The 24 bytes left cannot hold the last part's record, so the run has to go on in the
    // next sector.
    for (int i = 0; i < 48; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%03d;1", i);
        first.push_back(fileRecord(isoIdentifier(name), 39, 1));
    }
    first.push_back(part("F;1", 40, 2048));
    Image image = imageWith(first, 2);
    // Guards the layout: if the records spilled into sector 21, the write below would overwrite
    // them.
    ASSERT_EQ(directorySectors(first), 1u);
    writeDirectory(image, kRoot + 1, {part("F;1", 41, 10, 0)});
    ASSERT_NE(open(image), 0u);
    const std::vector<ListedEntry> listed = list();
    ASSERT_EQ(listed.size(), 49u);
    EXPECT_EQ(listed.back().name, "F");
    EXPECT_EQ(listed.back().kind, ISO_KIND_FILE);
    EXPECT_EQ(listed.back().size, 2058u);
}

// Extraction streams every byte of a joined file above 4 GiB: a sparse device answers every data
// sector with zeros, and the host counts.
std::uint64_t gStreamed = 0;
// Sums the last flags, so one file streamed correctly leaves 1 here, however many chunks it took.
std::uint32_t gLastCalls = 0;
std::uint8_t countingReceive(const char *, const IsoEntryInfo *info, const void *, std::uint32_t length, std::uint8_t,
                             std::uint8_t, std::uint8_t last) {
    if (info->kind == ISO_KIND_FILE) gStreamed += length;
    gLastCalls += last;
    return 0;
}
// Descriptors and directory lie below kData and come from the memory device; from kData on the
// image has no bytes, so zeros are made up instead.
std::uint8_t sparseRead(std::uint32_t sector, std::uint32_t count, void *buffer) {
    if (sector < kData) return MemoryDevice::readSectors(sector, count, buffer);
    std::memset(buffer, 0, std::size_t{count} * 2048);
    return 1;
}

TEST_F(MultiExtentTest, AFileAboveFourGibibytesIsStreamedWhole) {
    constexpr std::uint32_t kFull = 0xFFFFF800u;
    // The second part starts at sector 40 + 2097151 = 2097191. The total is 4831836161 bytes,
    // which a 32-bit count would wrap to 536868865.
    const Image image = imageWith({part("BIG;1", kData, kFull), part("BIG;1", kData + kFull / 2048, 0x20000001u, 0)});
    IsoClose();
    device_.bytes = image;
    // The whole configuration is replaced here, so the two callbacks have to be set after it or
    // they would be lost.
    config_ = MemoryDevice::readConfig();
    config_.receiveData = &countingReceive;  // counts the bytes: the device would keep all 4.5 GiB
    config_.readSectors = &sparseRead;
    handle_ = IsoOpen(&config_, 0, nullptr);
    ASSERT_NE(handle_, 0u);
    const std::uint64_t size = std::uint64_t{kFull} + 0x20000001u;
    IsoTreeTotals t{};
    ASSERT_EQ(IsoWalkTree(handle_, ISO_WALK_TOTALS, &t), ISO_OK);
    EXPECT_EQ(t.byteCount, size);
    // The counters are globals, so they are cleared right before the extraction they measure.
    gStreamed = 0;
    gLastCalls = 0;
    // The entry is chosen by number here, where the first test passes a pointer to its name.
    ASSERT_EQ(IsoExtract(handle_, 1, 0, 0), ISO_OK);
    EXPECT_EQ(gStreamed, size);
    EXPECT_EQ(gLastCalls, 1u);
}

}  // namespace
}  // namespace isokit
