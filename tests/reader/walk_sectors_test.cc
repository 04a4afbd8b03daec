// A walk lists no sector's records for two directories, so its work grows with the image, not
// with the square of it, however the image's directories overlap.
#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;

constexpr std::uint32_t kRoot = 20;

Record dirAt(const std::string &name, std::uint32_t extent) {
    return directoryRecord(isoIdentifier(name), extent, 2048);
}

// Descriptors with the type-L path table at limit, and a root at 20 holding records.
Image rootWith(std::uint32_t limit, const std::vector<Record> &records) {
    Image image;
    writeDescriptor(image, 16, primaryDescriptor(kRoot, limit));
    writeDescriptor(image, 17, terminator());
    std::vector<Record> all{dotRecord(kRoot, 2048), dotDotRecord(kRoot, 2048)};
    all.insert(all.end(), records.begin(), records.end());
    all[0] = dotRecord(kRoot, directorySectors(all) * 2048);
    writeDirectory(image, kRoot, all);
    return image;
}

class WalkSectorsTest : public ReaderTest {
protected:
    std::uint32_t visitReads(std::size_t &visits) {
        device_.reset();
        clearLog();
        EXPECT_EQ(IsoWalkTree(handle_, ISO_WALK_VISIT, nullptr), ISO_OK);
        visits = device_.visited.size();
        return static_cast<std::uint32_t>(reads().size());
    }
};

TEST_F(WalkSectorsTest, OverlappingDirectoriesCostOneReadOfEachSector) {
    constexpr std::uint32_t kSectors = 200;
    constexpr std::uint32_t kPerSector = 10;
    struct Case {
        const char *name;
        Image image;
        std::uint32_t reads;  // the walk's, the root not read again
        std::size_t visits;
        std::size_t rootEntries;
    };
    // Sectors 21..220 hold no "." record; each holds 10 directory records pointing into the same
    // area, and the path table lies behind it, so every one of them reads up to sector 220.
    std::uint32_t area = 21;
    std::vector<Record> toFirst{dirAt("D", area)};
    Image shared = rootWith(area + kSectors, toFirst);
    for (std::uint32_t i = 0; i < kSectors; ++i) {
        std::vector<Record> records;
        for (std::uint32_t j = 0; j < kPerSector; ++j) {
            records.push_back(dirAt("D" + std::to_string(i) + "_" + std::to_string(j), area + (i + j) % kSectors));
        }
        writeDirectory(shared, area + i, records);
    }
    // The root (sectors 20..23) names 200 directories at the empty sectors 30..229, and sector 230
    // holds a file: empty sectors do not end a directory, so every one of them reads on to 230.
    area = 30;
    std::vector<Record> toEmpty;
    for (std::uint32_t i = 0; i < kSectors; ++i) toEmpty.push_back(dirAt("E" + std::to_string(i), area + i));
    Image empty = rootWith(area + kSectors + 1, toEmpty);
    writeDirectory(empty, area + kSectors, {fileRecord(isoIdentifier("F;1"), 5, 1)});
    const Case cases[] = {
        {"directories without '.' sharing one area", shared, kSectors, 1 + kSectors * kPerSector, 1},
        {"directories at empty sectors in front of records", empty, kSectors + 1, kSectors + 1, kSectors},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(open(c.image), 0u);
        std::size_t visits = 0;
        EXPECT_EQ(visitReads(visits), c.reads) << "one read of each sector";
        EXPECT_EQ(visits, c.visits) << "each record visited once";
        // The totals count what the visit saw: the area's records belong to the first directory.
        IsoTreeTotals t{};
        EXPECT_EQ(IsoWalkTree(handle_, ISO_WALK_TOTALS, &t), ISO_OK);
        EXPECT_EQ(t.directoryCount + t.fileCount, c.visits);
        EXPECT_EQ(names().size(), c.rootEntries) << "the root is current again";
    }
}

TEST_F(WalkSectorsTest, ADirectoryEndsBeforeASectorAnotherOneListedAndIsNotEnteredThere) {
    // A at 21 claims sectors 21..22; B at 22 begins in A's second sector; C at 23 claims 23..24 but
    // its second sector is where D, entered before it, begins.
    std::vector<Record> a{dotRecord(21, 2 * 2048), dotDotRecord(kRoot, 2048), fileRecord(isoIdentifier("A1;1"), 5, 1)};
    Image image = rootWith(18, {dirAt("A", 21), dirAt("D", 24), dirAt("B", 22), dirAt("C", 23)});
    writeDirectory(image, 21, a);
    writeDirectory(image, 22, {fileRecord(isoIdentifier("A2;1"), 5, 2)});
    writeDirectory(image, 23, {dotRecord(23, 2 * 2048), dotDotRecord(kRoot, 2048), fileRecord(isoIdentifier("C1;1"), 5, 3)});
    writeDirectory(image, 24, {dotRecord(24, 2048), dotDotRecord(kRoot, 2048), fileRecord(isoIdentifier("D1;1"), 5, 4)});
    ASSERT_NE(open(image), 0u);
    std::size_t visits = 0;
    EXPECT_EQ(visitReads(visits), 4u) << "21, 22 for A; 24 for D; 23 for C, which stops before 24";
    std::vector<std::string> seen;
    for (const VisitedEntry &call : device_.visited) seen.push_back(call.path + "/" + call.entry.name);
    EXPECT_EQ(seen, (std::vector<std::string>{"/A", "/D", "/B", "/C", "A/A1", "A/A2", "D/D1", "C/C1"}));
    EXPECT_EQ(reads(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{21, 1}, {22, 1}, {24, 1}, {23, 1}}));
}

}  // namespace
}  // namespace isokit
