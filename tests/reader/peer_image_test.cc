// Images written by independent ISO tools read completely through the library.
//
// The test writes a source tree to a temporary folder, runs the tool on it and reads the image it
// wrote through the memory device: every directory listed by navigating, the walk's totals, and
// every file's contents through the walk's extraction, all compared with the tree that was written.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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
// UCS-2: the peers write no surrogate pairs) unless asciiOnly.
SourceTree writeSourceTree(const fs::path &root, bool asciiOnly) {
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
    if (asciiOnly) return w.tree;
    const std::string unicode = "Ünïcødé répertoire – Ωμέγα";
    w.directory("", unicode);
    w.file(unicode, "日本語のファイル名と長い名前 — ça marche.txt", 5000, 11);
    w.file(unicode, "Ελληνικά και Кириллица – μεγάλο όνομα αρχείου.text", 70000, 12);
    return w.tree;
}

// What the peer puts at sector 17, behind the primary descriptor.
enum class At17 { Joliet, BootRecord, Enhanced };

struct Peer {
    const char *name;
    const char *binary;
    const char *command;  // %s: image, then source folder
    At17 at17 = At17::Joliet;
    // A bootable image: the source holds kBootImage, and the peer adds the boot catalog
    // kBootCatalog (one sector, contents not compared) to the root.
    bool bootable = false;
    // The peer reads names in an 8-bit character set only: the tree keeps to ASCII.
    bool asciiOnly = false;
};

// GoogleTest would print the record's raw bytes, padding included, for every parameter it
// registers; the name says which peer a failing case ran.
void PrintTo(const Peer &peer, std::ostream *out) { *out << peer.name; }

constexpr const char *kBootImage = "boot.img";
constexpr const char *kBootCatalog = "boot.catalog";
constexpr std::uint64_t kBootCatalogBytes = 2048;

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
    SourceTree tree = writeSourceTree(source, peer.asciiOnly);
    if (peer.bootable) {
        TreeWriter boot(source);
        boot.file("", kBootImage, 4096, 21);
        tree.entries.merge(boot.tree.entries);
        tree.files.merge(boot.tree.files);
        // The catalog is listed and walked like any file.
        tree.entries.insert({"", kBootCatalog, 0, kBootCatalogBytes});
        tree.fileCount += 2;
        tree.byteCount += 4096 + kBootCatalogBytes;
    }
    const fs::path image = work_ / "image.iso";
    char command[1024];
    std::snprintf(command, sizeof command, peer.command, image.c_str(), source.c_str());
    ASSERT_EQ(std::system((std::string(command) + " >" + (work_ / "peer.log").string() + " 2>&1").c_str()), 0)
        << command;

    std::ifstream in(image, std::ios::binary);
    device_.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_GE(device_.bytes.size(), 19u * 2048);
    // The layout the case is about: the Joliet descriptor at 17, or something the scan passes over
    // there and the Joliet descriptor at 18.
    const std::uint8_t *at17 = &device_.bytes[17 * 2048];
    switch (peer.at17) {
        case At17::Joliet: ASSERT_EQ(std::string(reinterpret_cast<const char *>(at17 + 88), 3), "%/E"); break;
        case At17::BootRecord: ASSERT_EQ(at17[0], 0) << "no boot record at 17"; break;
        case At17::Enhanced: ASSERT_EQ(std::make_pair(at17[0], at17[6]), std::make_pair(std::uint8_t{2}, std::uint8_t{2})); break;
    }
    if (peer.at17 != At17::Joliet) {
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(&device_.bytes[18 * 2048 + 88]), 3), "%/E");
    }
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
    auto extracted = extractedFiles(device_.received);
    if (peer.bootable) {
        const auto catalog = extracted.find(kBootCatalog);
        ASSERT_NE(catalog, extracted.end());
        EXPECT_EQ(catalog->second.size(), kBootCatalogBytes);
        extracted.erase(catalog);
    }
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
                                                "LC_ALL=C.UTF-8 genisoimage -input-charset utf-8 -J -o '%s' '%s'"},
                                           Peer{"xorriso_bootable", "xorriso",
                                                "LC_ALL=C.UTF-8 xorriso -as mkisofs -input-charset utf-8 -J -b boot.img "
                                                "-no-emul-boot -o '%s' '%s'",
                                                At17::BootRecord, true},
                                           Peer{"genisoimage_bootable", "genisoimage",
                                                "LC_ALL=C.UTF-8 genisoimage -input-charset utf-8 -J -b boot.img "
                                                "-no-emul-boot -o '%s' '%s'",
                                                At17::BootRecord, true},
                                           // ISO 9660:1999: an enhanced descriptor at 17, before the Joliet one.
                                           // Its names are the same in both trees; which one is read shows
                                           // in the name mode. It takes no UTF-8 input.
                                           Peer{"genisoimage_level4", "genisoimage",
                                                "LC_ALL=C genisoimage -input-charset iso8859-1 -iso-level 4 -J -o '%s' '%s'",
                                                At17::Enhanced, false, true}),
                         [](const ::testing::TestParamInfo<Peer> &tested) { return std::string(tested.param.name); });

// Producers record a file's time as local time with its offset from Greenwich (genisoimage) or
// as UTC (xorriso); either way the library hands over the UTC time the file was written at.
TEST(PeerImageDates, RecordedLocalTimesAreHandedOverInUtc) {
    struct Case {
        const char *name;
        const char *command;  // %s: image, then source folder
        const char *timeZone;
        std::time_t written;  // the file's modification time
        std::int8_t recordedOffset;
        std::tuple<int, int, int, int, int, int> utc;
    };
    const Case cases[] = {
        {"genisoimage in Tokyo, back across the year end", "genisoimage -J -o '%s' '%s'", "Asia/Tokyo",
         1609444800 /* 2020-12-31 20:00 UTC */, 36, {2020, 12, 31, 20, 0, 0}},
        {"genisoimage in New York, on across the month end", "genisoimage -J -o '%s' '%s'",
         "America/New_York", 1614564000 /* 2021-03-01 02:00 UTC */, -20, {2021, 3, 1, 2, 0, 0}},
        {"xorriso in Tokyo records UTC", "xorriso -as mkisofs -J -o '%s' '%s'", "Asia/Tokyo",
         1609444800, 0, {2020, 12, 31, 20, 0, 0}},
    };
    for (const char *binary : {"genisoimage", "xorriso"}) {
        if (!installed(binary)) GTEST_SKIP() << binary << " is not installed (make test installs it)";
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path source = fs::path(folder.path()) / "source";
        fs::create_directory(source);
        const fs::path file = source / "f.txt";
        std::ofstream(file) << "x";
        const timespec times[2] = {{c.written, 0}, {c.written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        const fs::path image = fs::path(folder.path()) / "image.iso";
        char command[1024];
        std::snprintf(command, sizeof command, c.command, image.c_str(), source.c_str());
        const std::string run = std::string("TZ=") + c.timeZone + " " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(run.c_str()), 0) << run;

        MemoryDevice device;
        DeviceScope scope(device);
        std::ifstream in(image, std::ios::binary);
        device.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The ISO 9660 record of the file says what the producer recorded.
        const std::string identifier = "F.TXT;1";
        const auto at = std::search(device.bytes.begin(), device.bytes.end(), identifier.begin(), identifier.end());
        ASSERT_NE(at, device.bytes.end());
        const std::size_t record = static_cast<std::size_t>(at - device.bytes.begin()) - 33;
        ASSERT_EQ(static_cast<std::int8_t>(device.bytes[record + 24]), c.recordedOffset);

        const IsoConfig config = MemoryDevice::readConfig(nullptr, false);
        const std::uint32_t handle = IsoOpen(&config, 0, nullptr);
        ASSERT_NE(handle, 0u);
        std::uint32_t size = 0;
        ASSERT_EQ(IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
        std::vector<std::uint8_t> buffer(size);
        ASSERT_EQ(IsoListEntries(handle, buffer.data(), size, &size, nullptr, nullptr), ISO_OK);
        const std::vector<ListedEntry> entries = decodeListing(buffer);
        ASSERT_EQ(entries.size(), 1u);
        const ListedEntry &e = entries[0];
        EXPECT_EQ(e.name, "f.txt");
        EXPECT_EQ(std::make_tuple(int{e.year}, int{e.month}, int{e.day}, int{e.hour}, int{e.minute}, int{e.second}),
                  c.utc);
        EXPECT_EQ(IsoClose(), ISO_OK);
    }
}

}  // namespace
}  // namespace isokit
