// Choosing the descriptor an image is read through, and opening failures.
#include <cstring>
#include <functional>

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
// The listing drops the version suffix, so the record LONGNAME.TXT;1 shows up here as
// LONGNAME.TXT.
const std::vector<std::string> kIsoNames{"LONGNAME.TXT", "SUBDIR"};
const std::vector<std::string> kJolietNames{"Long name.txt", "Sub dir"};

// The scan's own status, which IsoOpen folds into 0.
Status gScanStatus;
// The assignment's value is returned, so the frame gets exactly the status that is kept for the
// test.
Status recordingScan() { return gScanStatus = reader::IsoScanVolumeDescriptors(); }

class VolumeScanTest : public ReaderTest {
protected:
    // Opens through the frame with a scan that keeps its status.
    Status scan(const Image &image) {
        IsoClose();
        device_.bytes = image;
        // Cleared before the open and not after it, unlike open(), because the tests below examine
        // the reads that the scan itself makes.
        device_.log.clear();
        config_ = MemoryDevice::readConfig();
        // Reset so that a status from an earlier case cannot be taken for this one's. Ok is
        // therefore also what remains if the frame gives up before it runs the scan, which is why
        // callers check handle_ as well.
        gScanStatus = Status::Ok;
        handle_ = openLibrary(&config_, 0, nullptr, &recordingScan);
        return gScanStatus;
    }
};

// The descriptors are laid out from sector 16 upwards, so the expected winner is 16 plus its index
// in the list. For primary, boot record, Joliet, terminator the Joliet descriptor has index 2 and
// the winner is 18.
TEST_F(VolumeScanTest, TheLastPrimaryOrJolietDescriptorAcceptedWinsAndIsReadAgain) {
    using K = DescriptorKind;
    struct Case {
        const char *name;
        std::vector<K> descriptors;
        // Joliet marks its descriptors with one of three escape sequences, and each of them has to
        // be accepted alike.
        std::string escapes;
        // Compared with the number behind NameMode: 1 reads names from the ISO 9660 tree and 2
        // from the Joliet tree.
        std::uint8_t nameMode;
        std::uint32_t winner;  // the sector read again for the limit and the root
    };
    // A Joliet descriptor replaces whatever was recorded before it. A primary replaces only a
    // Joliet one; when a primary is already recorded, another ends the walk. So Joliet, primary
    // gives mode 1 from sector 17, while primary, primary, Joliet stays at 16 and never reaches
    // the Joliet descriptor. Boot, partition and non-Joliet supplementary descriptors neither
    // record anything nor end the walk.
    const Case cases[] = {
        {"primary, terminator", {K::Primary, K::Terminator}, "%/E", 1, 16},
        {"primary, Joliet %/E, terminator", {K::Primary, K::Joliet, K::Terminator}, "%/E", 2, 17},
        {"primary, Joliet %/C, terminator", {K::Primary, K::Joliet, K::Terminator}, "%/C", 2, 17},
        {"primary, Joliet %/@, terminator", {K::Primary, K::Joliet, K::Terminator}, "%/@", 2, 17},
        // Bootable images: the boot record stands before the Joliet descriptor.
        {"boot record at 17, Joliet at 18", {K::Primary, K::Boot, K::Joliet, K::Terminator}, "%/E", 2, 18},
        // ISO 9660:1999 images: an enhanced descriptor, supplementary without Joliet escapes.
        {"another supplementary at 17, Joliet at 18", {K::Primary, K::OtherSupplementary, K::Joliet, K::Terminator},
         "%/E", 2, 18},
        {"a partition descriptor at 17, Joliet at 18", {K::Primary, K::Partition, K::Joliet, K::Terminator}, "%/E", 2,
         18},
        {"all three kinds between primary and Joliet",
         {K::Primary, K::Boot, K::OtherSupplementary, K::Partition, K::Joliet, K::Terminator}, "%/E", 2, 20},
        {"a boot record before the primary", {K::Boot, K::Primary, K::Joliet, K::Terminator}, "%/E", 2, 18},
        {"another supplementary before the primary", {K::OtherSupplementary, K::Primary, K::Terminator}, "%/E", 1, 17},
        {"passed-over kinds after Joliet: Joliet is read again, not the sector before the end",
         {K::Primary, K::Joliet, K::Boot, K::Partition, K::OtherSupplementary, K::Terminator}, "%/E", 2, 17},
        {"passed-over kinds after the primary alone", {K::Primary, K::Boot, K::OtherSupplementary, K::Terminator}, "%/E",
         1, 16},
        {"a passed-over kind where the image ends", {K::Primary, K::Joliet, K::Boot}, "%/E", 2, 17},
        {"a second primary ends the walk", {K::Primary, K::Primary, K::Joliet, K::Terminator}, "%/E", 1, 16},
        {"a second primary behind a boot record ends the walk", {K::Primary, K::Boot, K::Primary, K::Joliet, K::Terminator},
         "%/E", 1, 16},
        {"a primary after Joliet switches back", {K::Joliet, K::Primary, K::Terminator}, "%/E", 1, 17},
        {"a primary after Joliet and a boot record switches back", {K::Joliet, K::Boot, K::Primary, K::Terminator},
         "%/E", 1, 18},
        {"Joliet alone", {K::Joliet, K::Terminator}, "%/E", 2, 16},
        {"no terminator: the image ends", {K::Primary, K::Joliet}, "%/E", 2, 17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TreeOptions options;
        options.descriptors = c.descriptors;
        options.jolietEscapes = c.escapes;
        const TreeImage image = makeTreeImage(sampleTree(), options);
        ASSERT_EQ(scan(image.bytes), Status::Ok);
        // The kept status starts as Ok, so only a nonzero handle proves that the open went
        // through.
        ASSERT_NE(handle_, 0u);
        EXPECT_EQ(context().format, 4);
        EXPECT_EQ(static_cast<std::uint8_t>(context().read.nameMode), c.nameMode);
        // The limit and the root must come from the same descriptor. A limit left over from a
        // descriptor that was recorded earlier and then replaced would show up here.
        EXPECT_EQ(context().read.limitSector, c.nameMode == 2 ? image.jolietPathTable : image.isoPathTable);
        const std::uint32_t root = c.nameMode == 2 ? image.jolietDirectories.at("") : image.isoDirectories.at("");
        EXPECT_EQ(context().read.levelSectors[0], root);
        EXPECT_EQ(context().read.depth, 0);
        EXPECT_EQ(names(), c.nameMode == 2 ? kJolietNames : kIsoNames);
        // The walk's reads, then the winner again, then the root's one sector.
        const auto r = reads();
        // Guards the index from the end below; a successful open needs at least one walk read, the
        // second read of the winner and the root.
        ASSERT_GE(r.size(), 3u);
        // Counted from the end because the number of walk reads differs from case to case. It also
        // shows that names() above caused no read, since the root would otherwise stand last
        // twice.
        EXPECT_EQ(r[r.size() - 2], std::make_pair(c.winner, 1u));
        EXPECT_EQ(r.back(), std::make_pair(root, 1u));
    }
}

// Each case alters only sector 17, between the primary at 16 and the Joliet descriptor at 18. The
// name mode then tells what happened there: Joliet means the walk went past 17, Iso9660 means it
// stopped and kept the primary. The scan succeeds either way because 16 was already recorded.
TEST_F(VolumeScanTest, ABootRecordIsPassedOverOnlyWhenItIsADescriptor) {
    TreeOptions options;
    options.descriptors = {DescriptorKind::Primary, DescriptorKind::Boot, DescriptorKind::Joliet, DescriptorKind::Terminator};
    const TreeImage good = makeTreeImage(sampleTree(), options);
    struct Case {
        const char *name;
        std::function<void(Image &, MemoryDevice &)> change;
        NameMode expected;
    };
    // Byte 0 of a descriptor is its type and bytes 1 to 5 hold CD001. The type of sector 17 is
    // thus at 17 * 2048 = 34816, and changing byte 34821 turns the identifier into CD002.
    const Case cases[] = {
        {"as made", [](Image &, MemoryDevice &) {}, NameMode::Joliet},
        {"its type is 4", [](Image &i, MemoryDevice &) { i[17 * 2048] = 4; }, NameMode::Iso9660},
        {"its type is 254", [](Image &i, MemoryDevice &) { i[17 * 2048] = 254; }, NameMode::Iso9660},
        {"it lacks CD001", [](Image &i, MemoryDevice &) { i[17 * 2048 + 5] = '2'; }, NameMode::Iso9660},
        {"it cannot be read", [](Image &, MemoryDevice &d) { d.failSectors.insert(17); }, NameMode::Iso9660},
        {"it is a second primary", [](Image &i, MemoryDevice &) { i[17 * 2048] = 1; }, NameMode::Iso9660},
        {"it is a terminator", [](Image &i, MemoryDevice &) { i[17 * 2048] = 255; }, NameMode::Iso9660},
        {"it is a partition descriptor", [](Image &i, MemoryDevice &) { i[17 * 2048] = 3; }, NameMode::Joliet},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = good.bytes;
        // A sector that an earlier case made unreadable would otherwise fail here too: the
        // partition case comes after the unreadable one and has to get past sector 17.
        device_.failSectors.clear();
        c.change(image, device_);
        ASSERT_EQ(scan(image), Status::Ok);
        EXPECT_EQ(context().read.nameMode, c.expected);
        EXPECT_EQ(names(), c.expected == NameMode::Joliet ? kJolietNames : kIsoNames);
    }
    device_.failSectors.clear();
}

// The descriptor's root directory record starts at byte 156 and its extent field at 158, so the
// patch changes only where the second primary says its root is. If that one were used, the root
// could not be read and the scan would not return Ok.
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
    // The exact order matters here: index 2 shows that the reader goes back to 16 instead of
    // keeping the sector it read last, which was 17.
    ASSERT_GE(r.size(), 4u);
    EXPECT_EQ(r[0], std::make_pair(16u, 1u));
    EXPECT_EQ(r[1], std::make_pair(17u, 1u));
    EXPECT_EQ(r[2], std::make_pair(16u, 1u));
    EXPECT_EQ(r[3], std::make_pair(image.isoDirectories.at(""), 1u));
}

// The default image has a primary at 16, a Joliet descriptor at 17 and a terminator at 18.
// NoVolumeDescriptor is expected when the walk ends with nothing recorded, whatever ended it;
// ReadFailed and NoEntries can only arise after a descriptor was chosen.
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
        {"an unknown type at 16", [](Image &i, MemoryDevice &) { i[16 * 2048] = 4; }, Status::NoVolumeDescriptor},
        {"only passed-over kinds before the terminator",
         [](Image &i, MemoryDevice &) {
             // Turns the primary at 16 into a supplementary descriptor by clearing its escape
             // bytes and setting type 2. Its identifier stays valid, so it is passed over and the
             // walk goes on to 17.
             std::memset(&i[16 * 2048 + 88], 0, 3), i[16 * 2048] = 2;  // a non-Joliet supplementary
             writeDescriptor(i, 17, bootRecord());
             writeDescriptor(i, 18, partitionDescriptor());
             writeDescriptor(i, 19, terminator());
         },
         Status::NoVolumeDescriptor},
        {"only a boot record before a sector that is no descriptor",
         [](Image &i, MemoryDevice &) {
             // The boot record lets the walk go on to 17, where the damaged identifier ends it. A
             // passed-over descriptor must not count as one that was found.
             writeDescriptor(i, 16, bootRecord());
             i[17 * 2048 + 1] = 'X';
         },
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
             // The extent field of the root record in the Joliet descriptor, at 34816 + 158 =
             // 34974. The Joliet descriptor is the one to follow because the scan chooses it over
             // the primary.
             const std::uint32_t root = 17 * 2048 + 156 + 2;
             // Takes only the two low bytes of the little-endian half, which is enough while the
             // root lies below sector 65536.
             const std::uint32_t sector = i[root] | (i[root + 1] << 8);
             writeDirectory(i, sector, {dotRecord(sector, 2048), dotDotRecord(sector, 2048)});
         },
         Status::NoEntries},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image image = good.bytes;
        // All three are reset before the change is applied, since the change may set them. Without
        // a fresh callCount, failAtCall = 4 would count the reads of earlier cases and fail at the
        // wrong one.
        device_.failSectors.clear();
        device_.failAtCall = 0;
        device_.callCount = 0;
        c.change(image, device_);
        EXPECT_EQ(scan(image), c.expected);
        // A failed open must leave nothing behind: no handle for the host, none in the context and
        // no entry list still held.
        EXPECT_EQ(handle_, 0u);
        EXPECT_EQ(context().handle, 0u);
        EXPECT_EQ(context().read.entries, nullptr);
    }
}

TEST_F(VolumeScanTest, AFailedReadAfterAGoodPrimaryEndsTheWalkThere) {
    const TreeImage image = makeTreeImage(sampleTree());
    // With the primary already recorded, an unreadable sector ends the walk just as a terminator
    // would. With nothing recorded the same failure ends the open, as in the case above where
    // reading 16 fails.
    device_.failSectors.insert(17);  // the Joliet descriptor
    ASSERT_EQ(scan(image.bytes), Status::Ok);
    EXPECT_EQ(context().read.nameMode, NameMode::Iso9660);
    EXPECT_EQ(names(), kIsoNames);
}

TEST_F(VolumeScanTest, AtMostAHundredDescriptorsAreRead) {
    TreeOptions options;
    // Joliet descriptors are used because a second primary would end the walk at once. They fill
    // sectors 16 to 116 with no terminator behind them, so only the bound of 100 can stop the walk
    // at 115.
    options.descriptors.assign(101, DescriptorKind::Joliet);
    const TreeImage image = makeTreeImage(sampleTree(), options);
    ASSERT_EQ(scan(image.bytes), Status::Ok);
    EXPECT_EQ(context().read.nameMode, NameMode::Joliet);
    const auto r = reads();
    ASSERT_EQ(r.size(), 102u);  // 16..115, 115 again, the root
    // Index 99 is the hundredth walk read, 16 + 99 = 115. The same sector follows at index 100
    // because the last descriptor accepted is the one read again.
    EXPECT_EQ(r[99], std::make_pair(115u, 1u));
    EXPECT_EQ(r[100], std::make_pair(115u, 1u));
    EXPECT_EQ(r[101], std::make_pair(image.jolietDirectories.at(""), 1u));
}

TEST_F(VolumeScanTest, TheSessionStartMovesDescriptorAndDirectoryReadsButNotFileData) {
    TreeOptions options;
    options.sessionStart = 40;
    const TreeImage image = makeTreeImage(sampleTree(), options);
    // The host reports a session that starts at sector 40, matching the start the image was made
    // with.
    device_.sessions = IsoSessionTable{};
    device_.sessions.count = 2;
    device_.sessions.start[0] = 40;
    ASSERT_NE(open(image.bytes, &MemoryDevice::querySessions), 0u);
    EXPECT_EQ(context().read.sessions.count, 2);
    // The level keeps the sector as the descriptor records it, without the session start.
    EXPECT_EQ(context().read.levelSectors[0], image.jolietDirectories.at(""));
    EXPECT_EQ(names(), kJolietNames);

    // Entries are numbered from 1, so this is the first one listed, Long name.txt. Its data is
    // read at the recorded extent, with no 40 added; its 100 bytes need one sector.
    ASSERT_EQ(static_cast<Status>(IsoExtract(handle_, 1, 0, 0)), Status::Ok);
    ASSERT_EQ(device_.received.size(), 1u);
    EXPECT_EQ(device_.received[0].data, pattern(100, 1));
    EXPECT_EQ(reads(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{image.fileExtents.at("Long name.txt"), 1}}));

    // Drops the file's read so that only the directory's read is compared.
    clearLog();
    ASSERT_EQ(enter("Sub dir"), Status::Ok);
    EXPECT_EQ(reads(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                           {image.jolietDirectories.at("Sub dir") + 40, 1}}));
    // The read went to the recorded sector plus 40, but the level stores the plain sector. Storing
    // the sum would add the start twice if the directory were read again from its level.
    EXPECT_EQ(context().read.levelSectors[1], image.jolietDirectories.at("Sub dir"));
}

TEST_F(VolumeScanTest, ASessionTableNotReportedAsFilledIsIgnored) {
    const TreeImage image = makeTreeImage(sampleTree());
    // Zero and 2 are both tried so that a plain test for nonzero would not pass.
    for (const std::uint8_t result : {std::uint8_t{0}, std::uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(result));
        device_.sessions = IsoSessionTable{};
        // Values that would do harm if they were used: this image was made without a session
        // start, so directory reads moved by 40 would miss its tree.
        device_.sessions.count = 9;
        device_.sessions.reserved = 9;
        device_.sessions.start[0] = 40;
        device_.sessionsResult = result;
        ASSERT_NE(open(image.bytes, &MemoryDevice::querySessions), 0u);
        // The reader falls back to a single session starting at sector 0, with none of the host's
        // values left in the fields checked.
        EXPECT_EQ(context().read.sessions.count, 1);
        EXPECT_EQ(context().read.sessions.reserved, 1);
        EXPECT_EQ(std::uint32_t{context().read.sessions.start[0]}, 0u);
        EXPECT_EQ(names(), kJolietNames);
    }
}

// Calls the classifier directly on a sector built by hand, so no device or open library is
// involved. What it does depends on the sector and on the name mode recorded so far, which is why
// each case gives the mode before and after.
TEST(ClassifyDescriptor, RecordsWhatItAcceptsAndSaysWhatItPassesOverOrEndsAt) {
    using D = reader::DescriptorClass;
    struct Case {
        const char *name;
        std::uint8_t type;
        const char *id;
        const char *escapes;
        // 0 stands for nothing recorded yet. The value decides the primary cases: from 0 or 2 a
        // primary is recorded, from 1 it ends the set.
        std::uint8_t nameModeBefore;
        D expected;
        std::uint8_t nameModeAfter;
        // Set for types 1 and 2 with a valid identifier, even when the descriptor is then passed
        // over or ends the set. In the other cases it keeps the 0 left by clearContext().
        std::uint8_t formatAfter;
    };
    const Case cases[] = {
        {"primary", 1, "CD001", "", 0, D::Recorded, 1, 4},
        {"primary after Joliet", 1, "CD001", "", 2, D::Recorded, 1, 4},
        {"second primary", 1, "CD001", "", 1, D::EndsSet, 1, 4},
        {"Joliet %/@", 2, "CD001", "%/@", 1, D::Recorded, 2, 4},
        {"Joliet %/C", 2, "CD001", "%/C", 0, D::Recorded, 2, 4},
        {"Joliet %/E", 2, "CD001", "%/E", 2, D::Recorded, 2, 4},
        {"other escapes", 2, "CD001", "%/F", 1, D::PassedOver, 1, 4},
        {"no escapes", 2, "CD001", "", 0, D::PassedOver, 0, 4},
        {"no escapes after Joliet", 2, "CD001", "", 2, D::PassedOver, 2, 4},
        {"terminator", 255, "CD001", "", 1, D::EndsSet, 1, 0},
        {"boot record", 0, "CD001", "", 1, D::PassedOver, 1, 0},
        {"boot record before anything", 0, "CD001", "", 0, D::PassedOver, 0, 0},
        {"partition descriptor", 3, "CD001", "", 2, D::PassedOver, 2, 0},
        {"boot record with wrong identifier", 0, "CD00X", "", 1, D::NotDescriptor, 1, 0},
        {"partition descriptor with wrong identifier", 3, "BEA01", "", 1, D::NotDescriptor, 1, 0},
        {"type 4", 4, "CD001", "", 1, D::NotDescriptor, 1, 0},
        {"type 254", 254, "CD001", "%/E", 1, D::NotDescriptor, 1, 0},
        {"wrong identifier", 1, "CD002", "", 0, D::NotDescriptor, 0, 0},
        {"terminator with wrong identifier", 255, "BEA01", "", 0, D::NotDescriptor, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearContext();
        // Has to follow clearContext(), which would wipe it.
        context().read.nameMode = static_cast<NameMode>(c.nameModeBefore);
        std::uint8_t sector[2048] = {};
        sector[0] = c.type;
        std::memcpy(sector + 1, c.id, 5);
        // Copies nothing for an empty string, which leaves the bytes zero as in a supplementary
        // descriptor without escapes.
        std::memcpy(sector + 88, c.escapes, std::strlen(c.escapes));
        EXPECT_EQ(static_cast<int>(IsoClassifyDescriptor(format::Bytes(sector, sizeof sector))),
                  static_cast<int>(c.expected));
        EXPECT_EQ(static_cast<std::uint8_t>(context().read.nameMode), c.nameModeAfter);
        EXPECT_EQ(context().format, c.formatAfter);
    }
    // The context is shared by the whole process, so the last case's mode and format must not
    // reach the next test.
    clearContext();
}

}  // namespace
}  // namespace isokit
