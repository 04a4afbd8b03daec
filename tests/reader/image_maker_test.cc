// The test image maker checked by independent readers, so that the reader's tests stand on images
// other tools agree with.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "reader/reader_fixture.h"
#include "support/commands.h"

namespace isokit {
namespace {

namespace fs = std::filesystem;
using namespace test;

// File i is i bytes long, so the first is empty. Each has a long Joliet name and a short ISO 9660
// one. Even the short records take over 40 bytes each, so 120 of them fill more than one 2048-byte
// sector and the directory has to span several.
std::vector<Node> manyFiles(int count) {
    std::vector<Node> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(node(patternFile("entry number " + std::to_string(i) + ".txt", static_cast<std::size_t>(i)),
                           "E" + std::to_string(i) + ".TXT;1"));
    }
    return out;
}

class ImageMakerTest : public ::testing::TestWithParam<bool> {  // path tables first?
protected:
    // Must stay declared before work_, which is initialised from its path.
    TempFolder folder_;
    fs::path work_{folder_.path()};
};

TEST_P(ImageMakerTest, IndependentReadersSeeTheTreeThatWasLaidOut) {
    if (!installed("xorriso") || !installed("isoinfo")) GTEST_SKIP() << "xorriso and isoinfo are needed (make test installs them)";
    const Node root = directory(
        "", {node(patternFile("Ünïcødé name.txt", 40000, 3), "UNICODE.TXT;1"),
             node(directory("Sub dir", {node(directory("Deeper", {node(patternFile("leaf.bin", 5000, 4), "LEAF.BIN;1")}),
                                             "DEEPER")}),
                  "SUBDIR"),
             node(directory("Many", manyFiles(120)), "MANY")});
    TreeOptions options;
    options.pathTablesFirst = GetParam();
    const TreeImage image = makeTreeImage(root, options);
    const fs::path file = work_ / "made.iso";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the tools open it.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));

    // Joliet names, as xorriso reads them (the image has no Rock Ridge).
    std::set<std::string> joliet;
    // The UTF-8 locale keeps the accented name as it is spelt in this source.
    for (const std::string &line : outputLines("LC_ALL=C.UTF-8 xorriso -indev '" + file.string() + "' -find / 2>/dev/null")) {
        // xorriso prints each path in single quotes, which are cut off here; lines that do not
        // start with a quote are skipped.
        if (line.size() > 2 && line.front() == '\'') joliet.insert(line.substr(1, line.size() - 2));
    }
    std::set<std::string> expectedJoliet{"/", "/Ünïcødé name.txt", "/Sub dir", "/Sub dir/Deeper",
                                         "/Sub dir/Deeper/leaf.bin", "/Many"};
    for (int i = 0; i < 120; ++i) expectedJoliet.insert("/Many/entry number " + std::to_string(i) + ".txt");
    EXPECT_EQ(joliet, expectedJoliet);

    // ISO 9660 names and contents, as isoinfo reads them.
    const std::vector<std::string> iso = outputLines("isoinfo -f -i '" + file.string() + "'");
    const std::set<std::string> isoNames(iso.begin(), iso.end());
    // The 120 files of MANY and five more: UNICODE.TXT, SUBDIR, DEEPER, LEAF.BIN and MANY. The
    // root is not among them.
    EXPECT_EQ(isoNames.size(), 125u);
    EXPECT_EQ(isoNames.count("/UNICODE.TXT;1"), 1u);
    EXPECT_EQ(isoNames.count("/SUBDIR/DEEPER/LEAF.BIN;1"), 1u);
    EXPECT_EQ(isoNames.count("/MANY/E119.TXT;1"), 1u);
    const fs::path leaf = work_ / "leaf.bin";
    // Checked first, so that a failed command is not mistaken for wrong contents.
    ASSERT_EQ(std::system(("isoinfo -i '" + file.string() + "' -x '/SUBDIR/DEEPER/LEAF.BIN;1' > '" + leaf.string() + "'")
                              .c_str()),
              0);
    std::ifstream in(leaf, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, pattern(5000, 4));
}

// Runs the test once for each placement of the path tables, since the readers must see the same
// tree in both. The lambda gives the runs readable names in place of indices.
INSTANTIATE_TEST_SUITE_P(PathTables, ImageMakerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &tested) {
                             return std::string(tested.param ? "First" : "AfterTheirTree");
                         });

}  // namespace
}  // namespace isokit
