// Choosing the descriptor an image is read through, and opening failures.
#include <cstring>

#include "format/bytes.h"
#include "frame/frame.h"
#include "reader/reader.h"
#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;
using reader::IsoClassifyDescriptor;

// Names differ between the trees, so the listing shows which descriptor was used.
Node sampleTree() {
    return directory("", {node(patternFile("Long name.txt", 100), "LONGNAME.TXT;1"),
                          node(directory("Sub dir", {patternFile("x", 1)}), "SUBDIR")});
}
const std::vector<std::string> kIsoNames{"LONGNAME.TXT", "SUBDIR"};
const std::vector<std::string> kJolietNames{"Long name.txt", "Sub dir"};

// The scan's own status, which IsoOpen folds into 0.
Status gScanStatus;
Status recordingScan() { return gScanStatus = reader::IsoScanVolumeDescriptors(); }

class VolumeScanTest : public ReaderTest {
protected:
    // Opens through the frame with a scan that keeps its status.
    Status scan(const Image &image) {
        IsoClose();
        device_.bytes = image;
        device_.log.clear();
        config_ = MemoryDevice::readConfig();
        gScanStatus = Status::Ok;
        handle_ = openLibrary(&config_, 0, nullptr, &recordingScan);
        return gScanStatus;
    }
};

TEST_F(VolumeScanTest, TheLastPrimaryOrJolietDescriptorBeforeAnythingElseWins) {
    using K = DescriptorKind;
    struct Case {
        const char *name;
        std::vector<K> descriptors;
        std::string escapes;
        std::uint8_t nameMode;
    };
    const Case cases[] = {
        {"primary, terminator", {K::Primary, K::Terminator}, "%/E", 1},
        {"primary, Joliet %/E, terminator", {K::Primary, K::Joliet, K::Terminator}, "%/E", 2},
        {"primary, Joliet %/C, terminator", {K::Primary, K::Joliet, K::Terminator}, "%/C", 2},
        {"primary, Joliet %/@, terminator", {K::Primary, K::Joliet, K::Terminator}, "%/@", 2},
        {"a boot record ends the walk", {K::Primary, K::Boot, K::Joliet, K::Terminator}, "%/E", 1},
        {"another supplementary ends the walk", {K::Primary, K::OtherSupplementary, K::Joliet, K::Terminator}, "%/E", 1},
        {"a second primary ends the walk", {K::Primary, K::Primary, K::Joliet, K::Terminator}, "%/E", 1},
        {"a primary after Joliet switches back", {K::Joliet, K::Primary, K::Terminator}, "%/E", 1},
        {"Joliet alone", {K::Joliet, K::Terminator}, "%/E", 2},
        {"no terminator: the image ends", {K::Primary, K::Joliet}, "%/E", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeOptions options;
        options.descriptors = c.descriptors;
        options.jolietEscapes = c.escapes;
        const TreeImage image = makeTreeImage(sampleTree(), options);
        ASSERT_EQ(scan(image.bytes), Status::Ok);
        ASSERT_NE(handle_, 0u);
        EXPECT_EQ(context().format, 4);
        EXPECT_EQ(static_cast<std::uint8_t>(context().read.nameMode), c.nameMode);
        EXPECT_EQ(context().read.limitSector, c.nameMode == 2 ? image.jolietPathTable : image.isoPathTable);
        const std::uint32_t root = c.nameMode == 2 ? image.jolietDirectories.at("") : image.isoDirectories.at("");
        EXPECT_EQ(context().read.levelSectors[0], root);
        EXPECT_EQ(context().read.depth, 0);
        EXPECT_EQ(names(), c.nameMode == 2 ? kJolietNames : kIsoNames);
    }
}

TEST_F(VolumeScanTest, TheFirstOfTwoPrimariesIsUsedAndReadAgain) {
    TreeOptions options;
    options.descriptors = {DescriptorKind::Primary, DescriptorKind::Primary, DescriptorKind::Terminator};
    TreeImage image = makeTreeImage(sampleTree(), options);
    // The second primary points at a root that does not exist: it must not be the one used.
    FieldWriter(image.bytes, 17 * 2048 + 158).both32(5000);
    ASSERT_EQ(scan(image.bytes), Status::Ok);
    EXPECT_EQ(names(), kIsoNames);
    // Sectors 16 and 17 are classified, then 16 is read again for its fields.
    const auto r = reads();
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], std::make_pair(16u, 1u));
    EXPECT_EQ(r[1], std::make_pair(17u, 1u));
    EXPECT_EQ(r[2], std::make_pair(16u, 1u));
    EXPECT_EQ(r[3], std::make_pair(image.isoDirectories.at(""), 1u));
}

TEST_F(VolumeScanTest, OpeningFailsWithTheScansStatus) {
    const TreeImage good = makeTreeImage(sampleTree());
    struct Case {
        const char *name;
        std::function<void(Image &, MemoryDevice &)> change;
        Status expected;
    };
    const Case cases[] = {
        {"no CD001 at 16", [](Image &i, MemoryDevice &) { i[16 * 2048 + 1] = 'X'; }, Status::NoVolumeDescriptor},
        {"a terminator at 16", [](Image &i, MemoryDevice &) { writeDescriptor(i, 16, terminator()); },
         Status::NoVolumeDescriptor},
        {"an unknown type at 16", [](Image &i, MemoryDevice &) { i[16 * 2048] = 3; }, Status::NoVolumeDescriptor},
        {"a non-Joliet supplementary at 16",
         [](Image &i, MemoryDevice &) { std::memset(&i[16 * 2048 + 88], 0, 3), i[16 * 2048] = 2; },
         Status::NoVolumeDescriptor},
        {"reading 16 fails", [](Image &, MemoryDevice &d) { d.failSectors.insert(16); }, Status::NoVolumeDescriptor},
        {"the image is shorter than 17 sectors", [](Image &i, MemoryDevice &) { i.resize(16 * 2048); },
         Status::NoVolumeDescriptor},
        // Reads: 16, 17, 18 (terminator), then 17 again.
        {"reading the chosen descriptor again fails", [](Image &, MemoryDevice &d) { d.failAtCall = 4; },
         Status::ReadFailed},
        {"the root cannot be read", [](Image &i, MemoryDevice &) { FieldWriter(i, 17 * 2048 + 158).both32(90000); },
         Status::ReadFailed},
        {"the root holds only . and ..",
         [](Image &i, MemoryDevice &) {
             const std::uint32_t root = 17 * 2048 + 156 + 2;
             const std::uint32_t sector = i[root] | (i[root + 1] << 8);
             writeDirectory(i, sector, {dotRecord(sector, 2048), dotDotRecord(sector, 2048)});
         },
         Status::NoEntries},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = good.bytes;
        device_.failSectors.clear();
        device_.failAtCall = 0;
        device_.callCount = 0;
        c.change(image, device_);
        EXPECT_EQ(scan(image), c.expected);
        EXPECT_EQ(handle_, 0u);
        EXPECT_EQ(context().handle, 0u);
        EXPECT_EQ(context().read.entries, nullptr);
    }
}

TEST_F(VolumeScanTest, AFailedReadAfterAGoodPrimaryEndsTheWalkThere) {
    const TreeImage image = makeTreeImage(sampleTree());
    device_.failSectors.insert(17);  // the Joliet descriptor
    ASSERT_EQ(scan(image.bytes), Status::Ok);
    EXPECT_EQ(context().read.nameMode, NameMode::Iso9660);
    EXPECT_EQ(names(), kIsoNames);
}

TEST_F(VolumeScanTest, AtMostAHundredDescriptorsAreRead) {
    TreeOptions options;
    options.descriptors.assign(101, DescriptorKind::Joliet);
    const TreeImage image = makeTreeImage(sampleTree(), options);
    ASSERT_EQ(scan(image.bytes), Status::Ok);
    EXPECT_EQ(context().read.nameMode, NameMode::Joliet);
    const auto r = reads();
    ASSERT_EQ(r.size(), 102u);  // 16..115, 115 again, the root
    EXPECT_EQ(r[99], std::make_pair(115u, 1u));
    EXPECT_EQ(r[100], std::make_pair(115u, 1u));
    EXPECT_EQ(r[101], std::make_pair(image.jolietDirectories.at(""), 1u));
}

TEST_F(VolumeScanTest, TheSessionStartMovesDescriptorAndDirectoryReadsButNotFileData) {
    TreeOptions options;
    options.sessionStart = 40;
    const TreeImage image = makeTreeImage(sampleTree(), options);
    device_.sessions = IsoSessionTable{};
    device_.sessions.count = 2;
    device_.sessions.start[0] = 40;
    ASSERT_NE(open(image.bytes, &MemoryDevice::querySessions), 0u);
    EXPECT_EQ(context().read.sessions.count, 2);
    EXPECT_EQ(context().read.levelSectors[0], image.jolietDirectories.at(""));
    EXPECT_EQ(names(), kJolietNames);

    ASSERT_EQ(static_cast<Status>(IsoExtract(handle_, 1, 0, 0)), Status::Ok);
    ASSERT_EQ(device_.received.size(), 1u);
    EXPECT_EQ(device_.received[0].data, pattern(100, 1));
    EXPECT_EQ(reads(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{image.fileExtents.at("Long name.txt"), 1}}));

    clearLog();
    ASSERT_EQ(enter("Sub dir"), Status::Ok);
    EXPECT_EQ(reads(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                           {image.jolietDirectories.at("Sub dir") + 40, 1}}));
    EXPECT_EQ(context().read.levelSectors[1], image.jolietDirectories.at("Sub dir"));
}

TEST_F(VolumeScanTest, ASessionTableNotReportedAsFilledIsIgnored) {
    const TreeImage image = makeTreeImage(sampleTree());
    for (const std::uint8_t result : {std::uint8_t{0}, std::uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(result));
        device_.sessions = IsoSessionTable{};
        device_.sessions.count = 9;
        device_.sessions.reserved = 9;
        device_.sessions.start[0] = 40;
        device_.sessionsResult = result;
        ASSERT_NE(open(image.bytes, &MemoryDevice::querySessions), 0u);
        EXPECT_EQ(context().read.sessions.count, 1);
        EXPECT_EQ(context().read.sessions.reserved, 1);
        EXPECT_EQ(std::uint32_t{context().read.sessions.start[0]}, 0u);
        EXPECT_EQ(names(), kJolietNames);
    }
}

TEST(ClassifyDescriptor, RecordsWhatItAcceptsAndNamesWhatEndsTheSet) {
    struct Case {
        const char *name;
        std::uint8_t type;
        const char *id;
        const char *escapes;
        std::uint8_t nameModeBefore;
        Status expected;
        std::uint8_t nameModeAfter;
        std::uint8_t formatAfter;
    };
    const Case cases[] = {
        {"primary", 1, "CD001", "", 0, Status::Ok, 1, 4},
        {"primary after Joliet", 1, "CD001", "", 2, Status::Ok, 1, 4},
        {"second primary", 1, "CD001", "", 1, Status::DescriptorSetEnd, 1, 4},
        {"Joliet %/@", 2, "CD001", "%/@", 1, Status::Ok, 2, 4},
        {"Joliet %/C", 2, "CD001", "%/C", 0, Status::Ok, 2, 4},
        {"Joliet %/E", 2, "CD001", "%/E", 2, Status::Ok, 2, 4},
        {"other escapes", 2, "CD001", "%/F", 1, Status::DescriptorSetEnd, 1, 4},
        {"no escapes", 2, "CD001", "", 0, Status::DescriptorSetEnd, 0, 4},
        {"terminator", 255, "CD001", "", 1, Status::DescriptorSetEnd, 1, 0},
        {"boot record", 0, "CD001", "", 1, Status::NoVolumeDescriptor, 1, 0},
        {"partition descriptor", 3, "CD001", "", 1, Status::NoVolumeDescriptor, 1, 0},
        {"wrong identifier", 1, "CD002", "", 0, Status::NoVolumeDescriptor, 0, 0},
        {"terminator with wrong identifier", 255, "BEA01", "", 0, Status::NoVolumeDescriptor, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearContext();
        context().read.nameMode = static_cast<NameMode>(c.nameModeBefore);
        std::uint8_t sector[2048] = {};
        sector[0] = c.type;
        std::memcpy(sector + 1, c.id, 5);
        std::memcpy(sector + 88, c.escapes, std::strlen(c.escapes));
        EXPECT_EQ(IsoClassifyDescriptor(format::Bytes(sector, sizeof sector)), c.expected);
        EXPECT_EQ(static_cast<std::uint8_t>(context().read.nameMode), c.nameModeAfter);
        EXPECT_EQ(context().format, c.formatAfter);
    }
    clearContext();
}

}  // namespace
}  // namespace isokit
