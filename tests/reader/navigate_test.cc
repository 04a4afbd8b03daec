// Moving down by name and back up by depth.
#include "reader/reader.h"
#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;
using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Each name has at least 32 characters of two bytes in the Joliet tree, so 80 of them need over
// 5000 bytes and the directory spans several sectors.
std::vector<Node> manyFiles(const std::string &prefix, int count) {
    std::vector<Node> out;
    for (int i = 0; i < count; ++i) out.push_back(patternFile(prefix + " number " + std::to_string(i), 10));
    return out;
}

// The odd entries each serve a case: B is empty, DIR differs from "dir" in letter case alone, and
// the two Twins can be told apart by the file inside.
Node navigationTree() {
    return directory("", {patternFile("readme.txt", 5),
                          directory("A", {directory("C", {patternFile("c.txt", 3)}), patternFile("a.txt", 4)}),
                          directory("B"), directory("DIR", {patternFile("in dir", 1)}),
                          directory("Twin", {patternFile("first", 1)}), directory("Twin", {patternFile("second", 1)}),
                          directory("Big", manyFiles("a rather long file name", 80))});
}

class NavigateTest : public ReaderTest {
protected:
    // The fixture is set up before the image is opened. rootNames_ keeps the root's listing as the
    // yardstick for tests in which a failed move must change nothing.
    void SetUp() override {
        ReaderTest::SetUp();
        image_ = makeTreeImage(navigationTree());
        ASSERT_NE(open(image_), 0u);
        rootNames_ = names();
    }
    // Paths are joined with "/" and the root is the empty path; at() throws on an unknown path, so
    // a mistyped one fails the test.
    std::uint32_t sectorOf(const std::string &path) const { return image_.jolietDirectories.at(path); }

    TreeImage image_;
    std::vector<std::string> rootNames_;
};

TEST_F(NavigateTest, EnteringFindsTheFirstSubdirectoryOfExactlyThatName) {
    EXPECT_EQ(level(), 0);
    ASSERT_EQ(enter("A"), Status::Ok);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "a.txt"}));
    // levelSectors is indexed by depth, and the slot of the level just entered holds the sector of
    // its directory.
    EXPECT_EQ(context().read.levelSectors[1], sectorOf("A"));
    ASSERT_EQ(enter("C"), Status::Ok);
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(names(), std::vector<std::string>{"c.txt"});

    ASSERT_EQ(setLevel(0), Status::Ok);
    ASSERT_EQ(enter("Twin"), Status::Ok);
    EXPECT_EQ(names(), std::vector<std::string>{"first"});
}

TEST_F(NavigateTest, EnteringWhatIsNoSubdirectoryChangesNothing) {
    struct Case {
        const char *name;
        const char *target;
        Status expected;
    };
    // An existing but empty subdirectory gives the same status as a missing name. The empty name
    // is looked up and not found, while a null pointer is refused as an argument.
    const Case cases[] = {
        {"a file", "readme.txt", Status::NoEntries},
        {"letter case counts", "dir", Status::NoEntries},
        {"no such name", "nothing", Status::NoEntries},
        {"a prefix", "Tw", Status::NoEntries},
        {"an empty subdirectory", "B", Status::NoEntries},
        {"the empty name", "", Status::NoEntries},
        {"no name at all", nullptr, Status::InvalidArgument},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(enter(c.target), c.expected);
        EXPECT_EQ(level(), 0);
        EXPECT_EQ(names(), rootNames_);
    }
}

TEST_F(NavigateTest, SetLevelReadsADirectoryOfTheCurrentPathAgain) {
    ASSERT_EQ(enter("A"), Status::Ok);
    ASSERT_EQ(enter("C"), Status::Ok);
    // Entering A and C has read sectors too; clearing the log leaves just the read made by
    // setLevel.
    clearLog();
    ASSERT_EQ(setLevel(2), Status::Ok);  // the current directory, read again
    EXPECT_EQ(reads(), (Reads{{sectorOf("A/C"), 1}}));
    EXPECT_EQ(level(), 2);

    // Level 3 is deeper than the current 2: setLevel can stay or go up, and going down takes a
    // name.
    EXPECT_EQ(setLevel(3), Status::InvalidArgument);
    EXPECT_EQ(level(), 2);
    EXPECT_EQ(names(), std::vector<std::string>{"c.txt"});

    // 257 is 0x101, whose low byte is 1, so this moves up to A.
    ASSERT_EQ(setLevel(256 + 1), Status::Ok);  // only the low 8 bits count
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "a.txt"}));
    // The slot of the level left records the directory read; it lies above the new depth.
    EXPECT_EQ(context().read.levelSectors[2], sectorOf("A"));

    // The low byte of 0x300 is 0, which means the root.
    ASSERT_EQ(setLevel(0x300), Status::Ok);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(names(), rootNames_);
    // Level 1 was visited before, but from the root it lies below the current path and is refused.
    EXPECT_EQ(setLevel(1), Status::InvalidArgument);
}

TEST_F(NavigateTest, AFailedReadWhileMovingLeavesTheCurrentDirectory) {
    // Big's directory takes two sectors; its second one fails.
    ASSERT_GT(sectorOf("Big") + 1, sectorOf("Big"));
    device_.failSectors = {sectorOf("Big") + 1};
    // The first sector of Big reads well before the second fails, so a half-read directory must
    // not replace the current listing.
    EXPECT_EQ(enter("Big"), Status::ReadFailed);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(names(), rootNames_);
    device_.failSectors.clear();

    ASSERT_EQ(enter("Big"), Status::Ok);
    EXPECT_EQ(names().size(), 80u);
    // This replaces the failing sector with the root's, so that going up fails as well; Big has to
    // stay current with its 80 names.
    device_.failSectors = {sectorOf("")};
    EXPECT_EQ(setLevel(0), Status::ReadFailed);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(names().size(), 80u);
}

// The entry points are called directly, so the host's exception has to pass out through the
// library. Entering DIR afterwards shows that the handle still works.
TEST_F(NavigateTest, AThrowingReadReachesTheHostAndChangesNothing) {
    device_.throwSectors = {sectorOf("A")};
    EXPECT_THROW(IsoEnterDirectory(handle_, "A"), HostException);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(names(), rootNames_);
    ASSERT_EQ(enter("DIR"), Status::Ok);
    device_.throwSectors = {sectorOf("")};
    EXPECT_THROW(IsoSetLevel(handle_, 0), HostException);
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(names(), std::vector<std::string>{"in dir"});
}

TEST_F(NavigateTest, TheEntryPointsCheckTheirHandleAndArguments) {
    // The 7 is a marker: the refused calls must leave the caller's variable untouched.
    std::int32_t depth = 7;
    EXPECT_EQ(IsoGetLevel(handle_, nullptr), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoGetLevel(0, &depth), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoGetLevel(handle_ + 1, &depth), ISO_WRONG_HANDLE);
    EXPECT_EQ(IsoSetLevel(handle_ + 1, 0), ISO_WRONG_HANDLE);
    EXPECT_EQ(IsoEnterDirectory(handle_ + 1, "A"), ISO_WRONG_HANDLE);
    EXPECT_EQ(depth, 7);
    IsoClose();
    // Once closed, even the handle that was valid gives not ready, where a wrong handle on an open
    // image gives wrong handle.
    EXPECT_EQ(IsoEnterDirectory(handle_, "A"), ISO_NOT_READY);
    EXPECT_EQ(IsoSetLevel(handle_, 0), ISO_NOT_READY);
}

TEST_F(NavigateTest, MultiSectorDirectoriesReadFullyWhenThePathTablesComeFirst) {
    TreeOptions options;
    options.pathTablesFirst = true;
    const TreeImage image = makeTreeImage(navigationTree(), options);
    // Makes sure the option really put the path table ahead of the root directory; otherwise the
    // test would repeat the usual layout.
    ASSERT_LT(image.jolietPathTable, image.jolietDirectories.at(""));
    ASSERT_NE(open(image), 0u);
    ASSERT_EQ(enter("Big"), Status::Ok);
    const std::vector<std::string> n = names();
    ASSERT_EQ(n.size(), 80u);
    // Number 79 was added last, so finding it at the end shows that the directory's final sector
    // was read.
    EXPECT_EQ(n.back(), "a rather long file name number 79");
}

TEST(NavigateDeep, EnteringBelowTheDeepestLevelIsRefused) {
    MemoryDevice device;
    DeviceScope scope(device);
    Node deepest = directory("D66", {patternFile("bottom", 1)});
    // The tree is built from the inside out: D66 is wrapped in D65, then D64, up to D1, which goes
    // into the root. D66 would therefore be level 66.
    for (int i = 65; i >= 1; --i) deepest = directory("D" + std::to_string(i), {std::move(deepest)});
    device.bytes = makeTreeImage(directory("", {std::move(deepest)})).bytes;
    const IsoConfig config = MemoryDevice::readConfig();
    const std::uint32_t handle = IsoOpen(&config, 0, nullptr);
    ASSERT_NE(handle, 0u);
    for (int i = 1; i <= 65; ++i) ASSERT_EQ(IsoEnterDirectory(handle, ("D" + std::to_string(i)).c_str()), ISO_OK) << i;
    // The same entries pointer after the refusal, together with an empty log, shows that the limit
    // is checked before anything is read or replaced.
    const IsoEntry *before = context().read.entries;
    device.log.clear();
    EXPECT_EQ(IsoEnterDirectory(handle, "D66"), ISO_TOO_DEEP);
    EXPECT_TRUE(device.log.empty());
    EXPECT_EQ(context().read.entries, before);
    std::int32_t depth = 0;
    ASSERT_EQ(IsoGetLevel(handle, &depth), ISO_OK);
    EXPECT_EQ(depth, 65);
    // A name that is not there is still just not there.
    EXPECT_EQ(IsoEnterDirectory(handle, "D67"), ISO_NO_ENTRIES);
    // One level up, entering D65 works again, so the refusal left the path usable and 65 itself is
    // still allowed.
    ASSERT_EQ(IsoSetLevel(handle, 64), ISO_OK);
    EXPECT_EQ(IsoEnterDirectory(handle, "D65"), ISO_OK);
}

}  // namespace
}  // namespace isokit
