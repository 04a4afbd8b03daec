// The primary and Joliet volume descriptors, the set terminator, and IsoWriteDescriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "builder_fixture.h"
#include "builder/builder_internal.h"
#include "frame/frame.h"

namespace isokit::test {
namespace {

using builder::FillVolumeDescriptor;
using Call = SectorCall;

// Checks the descriptor bytes in two ways. Some tests put made-up figures into the build context,
// let FillVolumeDescriptor fill the one-sector buffer d and compare its bytes; others open a
// build, add directories and read sectors 16 and 17 back from the device after IsoWriteDescriptors
// or a finish. For a primary or Joliet descriptor, layout() has to run before the fill, because
// extents, sizes and path table places come from the context and only the texts from the argument.
// The helpers all read d, and a second fill within a test writes over the first.
class DescriptorTest : public BuilderTest {
protected:
    std::uint8_t d[2048];

    // The context fields a descriptor is made from, without a build.
    void layout(std::uint32_t volumeEnd, std::uint32_t isoStart, std::uint32_t isoSectors, std::uint32_t isoTable,
                std::uint32_t jolietStart = 0, std::uint32_t jolietSectors = 0, std::uint32_t jolietTable = 0) {
        IsoContext &c = context();
        c.build.volumeEnd = volumeEnd;
        // Each tree is assigned as a whole, which resets whatever a test set in it before. A test
        // that wants another rootBytes must change it after this call.
        c.build.tree(ISO_TREE_ISO9660) = {.dirStart = isoStart, .dirSectors = isoSectors, .pathTableBytes = isoTable, .rootBytes = 2048};
        c.build.tree(ISO_TREE_JOLIET) = {.dirStart = jolietStart, .dirSectors = jolietSectors, .pathTableBytes = jolietTable, .rootBytes = 2048};
    }
    // Failures name the first byte that is not a space.
    ::testing::AssertionResult blanks(std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i) {
            if (d[i] != 0x20) return ::testing::AssertionFailure() << "byte " << i << " is " << int{d[i]};
        }
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult ucs2Spaces(std::size_t from, std::size_t to) const {
        // A UCS-2 space is 0x00 0x20, high byte first, so 8-bit blanks (0x20 0x20) fail at the
        // first pair. The range must have an even length, since each step also reads d[i + 1].
        for (std::size_t i = from; i < to; i += 2) {
            if (d[i] != 0 || d[i + 1] != 0x20) {
                return ::testing::AssertionFailure() << "bytes " << i << ", " << i + 1 << " are " << int{d[i]} << ", "
                                                     << int{d[i + 1]};
            }
        }
        return ::testing::AssertionSuccess();
    }
    // Takes exactly `length` bytes, NULs included, so padding and a date's zero offset byte take
    // part in the comparison.
    std::string text(std::size_t at, std::size_t length) const {
        return std::string(reinterpret_cast<const char *>(d + at), length);
    }
};

TEST_F(DescriptorTest, PrimaryDescriptorBytes) {
    // The directory at 18 takes one sector, which puts the little-endian path table at 19; its 10
    // bytes take one sector too, so the big-endian table is at 20.
    layout(1000, 18, 1, 10);
    const IsoVolumeText t = volumeText("2024010203040506", "MYVOL", "MAKER");
    FillVolumeDescriptor(d, 1, &t);
    const std::uint8_t head[] = {1, 'C', 'D', '0', '0', '1', 1, 0};
    EXPECT_EQ(bytesAt(d, 8), bytesAt(head, 8));
    EXPECT_TRUE(blanks(8, 40)) << "system identifier";
    EXPECT_EQ(text(40, 32), "MYVOL" + std::string(27, ' '));
    EXPECT_TRUE(allZero(d, 72, 80));
    // The space size is volumeEnd plus 150: 1000 + 150 = 1150 = 0x047E, stored little-endian and
    // then big-endian.
    const std::uint8_t spaceSize[] = {0x7E, 0x04, 0, 0, 0, 0, 0x04, 0x7E};  // 1150
    EXPECT_EQ(bytesAt(d + 80, 8), bytesAt(spaceSize, 8));
    EXPECT_TRUE(allZero(d, 88, 120));
    const std::uint8_t sizes[] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 8, 8, 0};  // set size, sequence, block size
    EXPECT_EQ(bytesAt(d + 120, 12), bytesAt(sizes, 12));
    EXPECT_EQ(both32(d + 132), 10u);
    EXPECT_EQ(le32(d + 140), 19u);
    // Bytes 144 and 152 are the places for optional second copies of the tables; 0 means there is
    // none.
    EXPECT_EQ(le32(d + 144), 0u);
    EXPECT_EQ(be32(d + 148), 20u);
    EXPECT_EQ(le32(d + 152), 0u);
    // Root record: 34 bytes, extent 18, the root's size, flags 2 (a directory), identifier 0x00.
    const std::uint8_t root[34] = {34, 0, 18, 0, 0, 0, 0, 0, 0, 18, 0, 8, 0, 0, 0, 0, 8, 0,
                                   0,  0, 0,  0, 0, 0, 0, 2, 0, 0, 1, 0, 0, 1, 1, 0};
    EXPECT_EQ(bytesAt(d + 156, 34), bytesAt(root, 34));
    EXPECT_TRUE(blanks(190, 574));
    EXPECT_EQ(text(574, 128), "MAKER" + std::string(123, ' '));
    EXPECT_TRUE(blanks(702, 813));
    // The creation and modification dates are in UTC: their offset bytes are 0, not a blank.
    EXPECT_EQ(text(813, 17), std::string("2024010203040506\0", 17));
    EXPECT_EQ(text(830, 17), std::string("2024010203040506\0", 17));
    EXPECT_TRUE(blanks(847, 880)) << "expiration and effective dates";
    // This is the last byte of the effective date, its UTC offset, which is why the blank run
    // above stops at 879. Byte 881 is the file structure version.
    EXPECT_EQ(d[880], 0);
    EXPECT_EQ(d[881], 1);
    EXPECT_TRUE(allZero(d, 882, 2048));
}

TEST_F(DescriptorTest, PathTableLocationsFollowTheTableSize) {
    const struct {
        // The big-endian table starts at 19 plus the table size rounded up to sectors: 2048 bytes
        // still fit in one (20), 2049 need two (21), 4097 need three (22).
        std::uint32_t tableBytes, mLocation;
    } cases[] = {{10, 20}, {2048, 20}, {2049, 21}, {4097, 22}};
    const IsoVolumeText t = defaultText();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tableBytes);
        layout(0, 18, 1, c.tableBytes);
        FillVolumeDescriptor(d, 1, &t);
        EXPECT_EQ(both32(d + 132), c.tableBytes);
        EXPECT_EQ(le32(d + 140), 19u);
        EXPECT_EQ(be32(d + 148), c.mLocation);
        EXPECT_EQ(both32(d + 80), 150u) << "volume end still 0";
    }
}

TEST_F(DescriptorTest, JolietDescriptorBytes) {
    // The application text below holds a two-byte UTF-8 character, which must arrive in the
    // descriptor as the single unit 0x00E9.
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    layout(1000, 19, 2, 10, 24, 3, 30);
    // Set after layout(), which gives both trees 2048. With a different size here, a descriptor
    // that took the ISO 9660 root's size would be noticed.
    context().build.tree(ISO_TREE_JOLIET).rootBytes = 3 * 2048;
    // The literal is split after \xA9 because the following "e" is a hex digit and would be read
    // as part of the escape.
    const IsoVolumeText t = volumeText("2024010203040506", "Volume Name Over 16", "Donn\xC3\xA9" "es");
    FillVolumeDescriptor(d, 2, &t);
    const std::uint8_t head[] = {2, 'C', 'D', '0', '0', '1', 1, 0};
    EXPECT_EQ(bytesAt(d, 8), bytesAt(head, 8));
    EXPECT_TRUE(ucs2Spaces(8, 40));
    // The first 16 characters fill the 32-byte field exactly.
    const std::string vol = "Volume Name Over";
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(d[40 + 2 * i], 0);
        EXPECT_EQ(d[41 + 2 * i], vol[i]);
    }
    // The escape sequence for UCS-2 level 3, by which readers tell a Joliet descriptor from other
    // supplementary ones.
    EXPECT_EQ(text(88, 3), "%/E");
    EXPECT_TRUE(allZero(d, 91, 120));
    EXPECT_EQ(both32(d + 80), 1150u);
    EXPECT_EQ(both32(d + 132), 30u);
    // 24 + 3 directory sectors = 27, and the 30-byte table takes one sector, so the big-endian one
    // follows at 28.
    EXPECT_EQ(le32(d + 140), 27u);
    EXPECT_EQ(be32(d + 148), 28u);
    EXPECT_EQ(both32(d + 156 + 2), 24u);
    EXPECT_EQ(both32(d + 156 + 10), 6144u) << "the Joliet root's real size";
    EXPECT_EQ(d[156 + 25], 2);
    // "Données": 7 units, the rest of the 128 bytes UCS-2 spaces.
    const std::uint8_t app[] = {0, 'D', 0, 'o', 0, 'n', 0, 'n', 0, 0xE9, 0, 'e', 0, 's'};
    EXPECT_EQ(bytesAt(d + 574, sizeof app), bytesAt(app, sizeof app));
    EXPECT_TRUE(ucs2Spaces(574 + sizeof app, 702));
    EXPECT_TRUE(ucs2Spaces(190, 574));
    EXPECT_TRUE(blanks(702, 813)) << "file identifiers stay 8-bit blanks";
    EXPECT_EQ(text(813, 17), std::string("2024010203040506\0", 17));
    EXPECT_EQ(text(830, 17), std::string("2024010203040506\0", 17));
    EXPECT_EQ(d[880], 0);
    EXPECT_EQ(d[881], 1);
}

TEST_F(DescriptorTest, EmptyTextsLeaveTheirFieldsBlank) {
    layout(0, 19, 1, 10, 22, 1, 10);
    const IsoVolumeText t = volumeText("", "", "");
    FillVolumeDescriptor(d, 1, &t);
    EXPECT_TRUE(blanks(40, 72));
    EXPECT_TRUE(blanks(574, 702));
    // An empty date blanks its 16 digits but keeps a zero offset byte, at 813 + 16 = 829 and 830 +
    // 16 = 846.
    const auto datesBlank = [&] {
        return blanks(813, 829) && d[829] == 0 && blanks(830, 846) && d[846] == 0 && blanks(847, 880);
    };
    EXPECT_TRUE(datesBlank());
    // d still holds the primary descriptor with its 8-bit blanks, so the pair checks below pass
    // only if the Joliet fill rewrites these fields.
    FillVolumeDescriptor(d, 2, &t);
    EXPECT_TRUE(ucs2Spaces(40, 72));
    EXPECT_TRUE(ucs2Spaces(574, 702));
    EXPECT_TRUE(datesBlank());
}

TEST_F(DescriptorTest, TextsAreReadWithinTheirSlotsOnly) {
    layout(0, 19, 1, 10, 22, 1, 10);
    // A record of exactly 178 bytes on the heap, no NUL anywhere: reading past it is an error
    // the sanitizer reports.
    auto bytes = std::make_unique<std::uint8_t[]>(sizeof(IsoVolumeText));
    // The three slots are 17 bytes of date, 32 of volume name and 129 of application name, 178
    // together.
    std::memset(bytes.get(), '7', 17);
    std::memset(bytes.get() + 17, 'V', 32);
    std::memset(bytes.get() + 49, 'A', 129);
    const auto *t = reinterpret_cast<const IsoVolumeText *>(bytes.get());
    FillVolumeDescriptor(d, 1, t);
    // The 17th byte of the date slot is '7' as well, yet the field ends in 0: the offset byte is
    // not copied from the text.
    EXPECT_EQ(text(813, 17), std::string(16, '7') + '\0');
    EXPECT_EQ(text(830, 17), std::string(16, '7') + '\0');
    // The last byte of a slot is kept for the NUL, so 31 of the 32 name bytes count and a space
    // fills the field. The 129-byte slot gives 128 characters, the whole field.
    EXPECT_EQ(text(40, 32), std::string(31, 'V') + " ");
    EXPECT_EQ(text(574, 128), std::string(128, 'A'));
    EXPECT_EQ(d[702], 0x20);
    FillVolumeDescriptor(d, 2, t);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(d[41 + 2 * i], 'V');
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(d[575 + 2 * i], 'A');
    // The Joliet fill takes 16 characters of the application text as well, 32 bytes, and spaces
    // begin at 606.
    EXPECT_TRUE(ucs2Spaces(574 + 32, 702));
}

TEST_F(DescriptorTest, TerminatorHasSevenNonzeroBytes) {
    // Filled with a nonzero pattern so that the zeros found from byte 7 on must come from the
    // call. The terminator carries no texts, hence the null pointer.
    std::memset(d, 0xAA, sizeof d);
    FillVolumeDescriptor(d, 255, nullptr);
    const std::uint8_t head[] = {255, 'C', 'D', '0', '0', '1', 1};
    EXPECT_EQ(bytesAt(d, 7), bytesAt(head, 7));
    EXPECT_TRUE(allZero(d, 7, 2048));
}

TEST_F(DescriptorTest, WriteDescriptorsRewritesSectorsSixteenAndSeventeenOnly) {
    const struct {
        bool joliet;
        std::vector<Call> log;
    } cases[] = {{false, {{16, 1, 1}}}, {true, {{16, 1, 1}, {17, 1, 1}}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.joliet);
        IsoClose();
        open(c.joliet);
        // Three-sector ISO root: the descriptors give its real size.
        std::vector<EntryRow> big;
        // At 44 bytes a record, the first sector holds 45 files after the two 34-byte records for
        // "." and "..", the second 46 and the third the remaining 29: 3 * 2048 = 6144.
        for (int i = 0; i < 120; ++i) big.push_back(file("FILE" + std::to_string(1000000 + i), 1));
        ASSERT_EQ(add(1, big), ISO_OK);
        // Drops the writes made by add(), leaving just those of IsoWriteDescriptors to compare.
        clearLog();
        const IsoVolumeText t = volumeText("1999123123595900", "AGAIN", "OTHER");
        ASSERT_EQ(IsoWriteDescriptors(handle, &t), ISO_OK);
        EXPECT_EQ(device.log, c.log);
        const std::uint8_t *primary = sector(16);
        EXPECT_EQ(primary[0], 1);
        EXPECT_EQ(both32(primary + 80), 150u) << "volume end 0 before the build is finished";
        EXPECT_EQ(both32(primary + 156 + 10), 6144u);
        EXPECT_EQ(primary[156 + 25], 2);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(primary + 40), 5), "AGAIN");
        if (c.joliet) {
            EXPECT_EQ(sector(17)[0], 2);
            EXPECT_EQ(both32(sector(17) + 156 + 10), 0u) << "no Joliet root yet";
        }
    }
}

TEST_F(DescriptorTest, RootRecordsCarryEachTreesRootSizeAfterTheFinishAndAfterARewrite) {
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    open(true);
    std::vector<EntryRow> isoRoot, jolietRoot;
    for (int i = 0; i < 60; ++i) {
        isoRoot.push_back(file("FILE" + std::to_string(1000000 + i), 1));                // 44-byte records
        jolietRoot.push_back(file("A rather long Joliet name " + std::to_string(100 + i), 1));  // 94-byte records
    }
    ASSERT_EQ(add(1, isoRoot), ISO_OK);
    ASSERT_EQ(add(2, jolietRoot), ISO_OK);
    // The trees differ in size, 2 * 2048 = 4096 against 3 * 2048 = 6144, so mixing them up would
    // show in the root records.
    ASSERT_EQ(context().build.tree(ISO_TREE_ISO9660).dirSectors, 2u);
    ASSERT_EQ(context().build.tree(ISO_TREE_JOLIET).dirSectors, 3u);
    ASSERT_EQ(finish(), ISO_OK);
    // The finished image has to be checked first, because the second pass overwrites the same
    // sectors.
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "after IsoWriteDescriptors" : "after IsoFinishImage");
        if (rewritten) {
            const IsoVolumeText t = volumeText("2000010100000000", "AGAIN", "AGAIN");
            ASSERT_EQ(IsoWriteDescriptors(handle, &t), ISO_OK);
        }
        const std::uint8_t *primary = sector(16) + 156;
        const std::uint8_t *joliet = sector(17) + 156;
        // With Joliet, sectors 16 to 18 hold two descriptors and the terminator, so the ISO 9660
        // root starts at 19.
        EXPECT_EQ(both32(primary + 2), 19u);
        EXPECT_EQ(both32(primary + 10), 4096u);
        EXPECT_EQ(primary[25], 2);
        EXPECT_EQ(both32(joliet + 2), context().build.tree(ISO_TREE_JOLIET).dirStart);
        EXPECT_EQ(both32(joliet + 10), 6144u);
        EXPECT_EQ(joliet[25], 2);
        // The same values as the roots' own "." records.
        EXPECT_EQ(both32(sector(19) + 10), 4096u);
        EXPECT_EQ(both32(sector(context().build.tree(ISO_TREE_JOLIET).dirStart) + 10), 6144u);
    }
}

TEST_F(DescriptorTest, WriteDescriptorsFailures) {
    open(true);
    ASSERT_EQ(add(1, {}), ISO_OK);
    clearLog();
    EXPECT_EQ(IsoWriteDescriptors(handle, nullptr), ISO_INVALID_ARGUMENT);
    // Both the text and the handle are bad here; the result is the same as for a null text alone.
    EXPECT_EQ(IsoWriteDescriptors(0, nullptr), ISO_INVALID_ARGUMENT);
    const IsoVolumeText t = defaultText();
    EXPECT_EQ(IsoWriteDescriptors(handle + 1, &t), ISO_WRONG_HANDLE);
    // Refused calls must not reach the device. The empty log also lets the next comparison stand
    // without another clearLog().
    EXPECT_TRUE(device.log.empty());

    device.failSectors = {16};
    EXPECT_EQ(IsoWriteDescriptors(handle, &t), ISO_WRITE_FAILED);
    EXPECT_EQ(device.log, (std::vector<Call>{{16, 1, 1}})) << "sector 17 not tried";
    clearLog();
    device.failSectors = {17};
    EXPECT_EQ(IsoWriteDescriptors(handle, &t), ISO_WRITE_FAILED);
    EXPECT_EQ(device.log, (std::vector<Call>{{16, 1, 1}, {17, 1, 1}}));
    EXPECT_EQ(sector(16)[0], 1) << "the primary descriptor written before stays";
    device.failSectors.clear();

    device.throwSectors = {16};
    // An exception from the host's callback passes through the library to the caller instead of
    // becoming a status.
    EXPECT_THROW(IsoWriteDescriptors(handle, &t), HostException);
    device.throwSectors.clear();

    IsoClose();
    const IsoConfig read = MemoryDevice::readConfig();
    handle = openLibrary(&read, 4, nullptr, [] { return Status::Ok; });
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(IsoWriteDescriptors(handle, &t), ISO_WRONG_MODE);
    // The null text is reported ahead of the wrong mode, which fixes the order of the two checks.
    EXPECT_EQ(IsoWriteDescriptors(handle, nullptr), ISO_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace isokit::test
