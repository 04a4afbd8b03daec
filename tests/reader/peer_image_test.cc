// Images written by independent ISO tools read completely through the library.
//
// The test writes a source tree to a temporary folder, runs the tool on it and reads the image it
// wrote through the memory device: every directory listed by navigating, the walk's totals, and
// every file's contents through the walk's extraction, all compared with the tree that was written.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "reader/reader_fixture.h"
#include "support/commands.h"

namespace isokit {
namespace {

namespace fs = std::filesystem;
using namespace test;

// One entry as the host sees it: path of its directory, name, kind, size.
using Seen = std::tuple<std::string, std::string, int, std::uint64_t>;

struct SourceTree {
    std::set<Seen> entries;
    std::map<std::string, std::vector<std::uint8_t>> files;  // "dir\\name" -> contents
    std::uint32_t fileCount = 0, directoryCount = 0;
    std::uint64_t byteCount = 0;
};

std::string joinPath(const std::string &dir, const std::string &name) { return dir.empty() ? name : dir + "\\" + name; }

// Each file's contents joined from the chunks the walk's extraction handed over, by "dir\\name".
std::map<std::string, std::vector<std::uint8_t>> extractedFiles(const std::vector<ReceivedChunk> &chunks) {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const ReceivedChunk &c : chunks) {
        if (!c.hasData) continue;  // a directory announced
        auto &contents = out[joinPath(c.path, c.entry.name)];
        contents.insert(contents.end(), c.data.begin(), c.data.end());
    }
    return out;
}

class TreeWriter {
public:
    explicit TreeWriter(fs::path root) : root_(std::move(root)) {}

    void file(const std::string &dir, const std::string &name, std::size_t size, std::uint8_t seed) {
        const std::vector<std::uint8_t> contents = pattern(size, seed);
        std::ofstream out(root_ / fsPath(dir) / fs::u8path(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(contents.data()), static_cast<std::streamsize>(contents.size()));
        tree.entries.insert({dir, name, 0, size});
        tree.files[joinPath(dir, name)] = contents;
        ++tree.fileCount;
        tree.byteCount += size;
    }
    void directory(const std::string &dir, const std::string &name) {
        fs::create_directory(root_ / fsPath(dir) / fs::u8path(name));
        tree.entries.insert({dir, name, 2, 0});
        ++tree.directoryCount;
    }

    SourceTree tree;

private:
    static fs::path fsPath(const std::string &dir) {
        fs::path p;
        std::size_t start = 0;
        while (start < dir.size()) {
            std::size_t end = dir.find('\\', start);
            if (end == std::string::npos) end = dir.size();
            p /= fs::u8path(dir.substr(start, end - start));
            start = end + 1;
        }
        return p;
    }
    fs::path root_;
};

// Multi-sector directories in both trees, six levels of nesting, long names outside ASCII (within
// UCS-2: the peers write no surrogate pairs).
SourceTree writeSourceTree(const fs::path &root) {
    TreeWriter w(root);
    const std::size_t sizes[] = {0, 1, 2048, 2049, 32768, 32769, 100000};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        w.file("", "size_" + std::to_string(sizes[i]) + ".bin", sizes[i], static_cast<std::uint8_t>(i + 1));
    }
    w.directory("", "many");
    for (int i = 0; i < 150; ++i) {
        w.file("many", "a fairly long file name number " + std::to_string(i) + ".txt", static_cast<std::size_t>(i * 37),
               static_cast<std::uint8_t>(i));
    }
    std::string dir;
    // Files in a directory eight levels deep (the root counted) are more than ISO 9660 peers record.
    for (int level = 1; level <= 6; ++level) {
        const std::string name = "level" + std::to_string(level);
        w.directory(dir, name);
        dir = joinPath(dir, name);
        w.file(dir, "at level " + std::to_string(level) + ".dat", static_cast<std::size_t>(level * 1000), 9);
    }
    const std::string unicode = "Ünïcødé répertoire – Ωμέγα";
    w.directory("", unicode);
    w.file(unicode, "日本語のファイル名と長い名前 — ça marche.txt", 5000, 11);
    w.file(unicode, "Ελληνικά και Кириллица – μεγάλο όνομα αρχείου.text", 70000, 12);
    return w.tree;
}

struct Peer {
    const char *name;
    const char *binary;
    const char *command;  // %s: image, then source folder
};

class PeerImageTest : public ::testing::TestWithParam<Peer> {
protected:
    void SetUp() override {
        locale_.emplace("C.UTF-8");
        ASSERT_TRUE(locale_->ok());
    }

    // Lists the current directory as (dir, name, kind, size) and descends into each subdirectory.
    void listRecursively(std::uint32_t handle, const std::string &dir, std::set<Seen> &seen) {
        std::uint32_t size = 0;
        ASSERT_EQ(IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
        std::vector<std::uint8_t> buffer(size);
        std::int32_t depth = -1;
        ASSERT_EQ(IsoListEntries(handle, buffer.data(), size, &size, &depth, nullptr), ISO_OK);
        std::vector<ListedEntry> entries = decodeListing(buffer.data(), buffer.size());
        for (const ListedEntry &e : entries) {
            seen.insert({dir, e.name, e.kind, e.size});
            if (e.kind != 2) continue;
            ASSERT_EQ(IsoEnterDirectory(handle, e.name.c_str()), ISO_OK) << e.name;
            listRecursively(handle, joinPath(dir, e.name), seen);
            ASSERT_EQ(IsoSetLevel(handle, static_cast<std::uint32_t>(depth)), ISO_OK);
        }
    }

    std::optional<LocaleScope> locale_;
    TempFolder folder_;
    fs::path work_{folder_.path()};
    MemoryDevice device_;
    DeviceScope scope_{device_};
};

TEST_P(PeerImageTest, ListsWalksAndExtractsTheWholeTree) {
    const Peer &peer = GetParam();
    if (!installed(peer.binary)) {
        GTEST_SKIP() << peer.binary << " is not installed (make test installs it)";
    }
    const fs::path source = work_ / "source";
    fs::create_directory(source);
    const SourceTree tree = writeSourceTree(source);
    const fs::path image = work_ / "image.iso";
    char command[1024];
    std::snprintf(command, sizeof command, peer.command, image.c_str(), source.c_str());
    ASSERT_EQ(std::system((std::string(command) + " >" + (work_ / "peer.log").string() + " 2>&1").c_str()), 0)
        << command;

    std::ifstream in(image, std::ios::binary);
    device_.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(device_.bytes.empty());
    const IsoConfig config = MemoryDevice::readConfig(nullptr, false);
    const std::uint32_t handle = IsoOpen(&config, 0, nullptr);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(context().read.nameMode, NameMode::Joliet);  // the Joliet tree

    std::set<Seen> seen;
    listRecursively(handle, "", seen);
    EXPECT_EQ(seen, tree.entries);

    IsoTreeTotals totals{};
    ASSERT_EQ(IsoWalkTree(handle, ISO_WALK_TOTALS, &totals), ISO_OK);
    EXPECT_EQ(totals, (IsoTreeTotals{tree.fileCount, tree.directoryCount, tree.byteCount}));

    device_.reset();
    ASSERT_EQ(IsoWalkTree(handle, ISO_WALK_EXTRACT, nullptr), ISO_OK);
    const auto extracted = extractedFiles(device_.received);
    EXPECT_EQ(extracted.size(), tree.files.size());
    for (const auto &[key, contents] : tree.files) {
        auto it = extracted.find(key);
        ASSERT_NE(it, extracted.end()) << key;
        EXPECT_EQ(it->second, contents) << key;
    }
    std::int32_t depth = -1;
    ASSERT_EQ(IsoGetLevel(handle, &depth), ISO_OK);
    EXPECT_EQ(depth, 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerImageTest,
                         ::testing::Values(Peer{"xorriso", "xorriso", "LC_ALL=C.UTF-8 xorriso -as mkisofs -input-charset utf-8 -J -o '%s' '%s'"},
                                           Peer{"genisoimage", "genisoimage",
                                                "LC_ALL=C.UTF-8 genisoimage -input-charset utf-8 -J -o '%s' '%s'"}),
                         [](const ::testing::TestParamInfo<Peer> &tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace isokit
