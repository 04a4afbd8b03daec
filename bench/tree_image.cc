// tree_image.cc -- synthetic trees, their IsoBuildEntry arrays, and building them into memory.
#include "tree_image.h"

#include <cstdio>
#include <cstring>

#include "memory_image.h"

namespace isokit::bench {

std::uint64_t Tree::fileCount() const {
    std::uint64_t total = 0;
    for (const TreeDir &dir : dirs) total += dir.fileCount;
    return total;
}

// Calls fileSize once per file, so that function must give the same answer for an index every
// time; encoding and filling ask it again.
std::uint64_t Tree::byteCount() const {
    std::uint64_t total = 0;
    for (const TreeDir &dir : dirs)
        for (std::uint32_t f = 0; f < dir.fileCount; ++f) total += fileSize(dir.firstFile + f);
    return total;
}

std::vector<std::uint32_t> Tree::preorder() const {
    std::vector<std::uint32_t> order;
    order.reserve(dirs.size());
    // The walk starts at index 0 unconditionally, so the tree needs at least its root.
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
        std::uint32_t d = stack.back();
        stack.pop_back();
        order.push_back(d);
        const auto &subs = dirs[d].subdirs;
        // Pushed in reverse so that the first subdirectory is popped first, with its whole subtree
        // ahead of its siblings. Five directories at fanout 3 give 0, 1, 4, 2, 3.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(*it);
    }
    return order;
}

Tree makeTree(std::uint32_t dirCount, std::uint32_t fanout,
              const std::function<std::uint32_t(std::uint32_t)> &filesFor,
              std::function<std::uint64_t(std::uint32_t)> fileSize) {
    Tree tree;
    tree.fileSize = std::move(fileSize);
    tree.dirs.resize(dirCount);
    std::uint32_t nextFile = 0;
    for (std::uint32_t i = 0; i < dirCount; ++i) {
        TreeDir &dir = tree.dirs[i];
        dir.index = i;
        for (std::uint32_t k = 1; k <= fanout; ++k) {
            // Computed in 64 bits so that a large product cannot wrap to a small, valid-looking
            // index. With fanout 3, directory 0 gets 1 to 3 and directory 1 gets 4 to 6, so no
            // directory has two parents.
            std::uint64_t child = std::uint64_t{fanout} * i + k;
            if (child < dirCount) dir.subdirs.push_back(static_cast<std::uint32_t>(child));
        }
        // File numbers run in directory index order, which differs from pre-order once the tree is
        // deeper than one level. Code that follows the image layout therefore has to go through
        // firstFile rather than count upwards.
        dir.firstFile = nextFile;
        dir.fileCount = filesFor(static_cast<std::uint32_t>(dir.subdirs.size()));
        nextFile += dir.fileCount;
    }
    return tree;
}

namespace {

std::string formatted(const char *pattern, std::uint32_t value) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

}  // namespace

// Padding to seven digits keeps names in numeric order and, up to 9999999, within the 8.3 form:
// file 42 becomes F0000042.DAT.
std::string isoFileName(std::uint32_t file) { return formatted("F%07u.DAT", file); }
std::string isoDirName(std::uint32_t dir) { return formatted("D%07u", dir); }
std::string jolietFileName(std::uint32_t file) {
    return formatted("Quarterly Report %07u - Final Version (Reviewed).txt", file);
}
std::string jolietDirName(std::uint32_t dir) { return formatted("Project Folder %07u Archive", dir); }

void appendEntry(std::vector<std::uint8_t> &out, const std::string &name, std::uint64_t size,
                 std::uint8_t kind) {
    IsoBuildEntry header{};
    header.sizeLow = static_cast<std::uint32_t>(size);
    // The size is split into 32 low bits and 8 high bits, so it must stay below 2^40. 5 GiB gives
    // sizeHigh 1 and sizeLow 0x40000000.
    header.sizeHigh = static_cast<std::uint8_t>(size >> 32);
    header.kind = kind;
    header.year = 2024;
    header.month = 5;
    header.day = 17;
    header.hour = 12;
    header.minute = 34;
    header.second = 56;
    const std::size_t at = out.size();
    // The first call has no buffer and only yields the record's length; the second writes into the
    // space just added. The position is kept as an offset because resize may move the array.
    out.resize(at + IsoPackBuildEntry(nullptr, 0, &header, name.c_str()));
    IsoPackBuildEntry(out.data() + at, out.size() - at, &header, name.c_str());
}

// Both trees must list the same entries in the same order with the same sizes, because they share
// one copy of the file data; only the names depend on which.
std::vector<std::uint8_t> encodeDirectory(const Tree &tree, const TreeDir &dir, std::uint8_t which) {
    std::vector<std::uint8_t> out;
    bool joliet = which == ISO_TREE_JOLIET;
    for (std::uint32_t f = 0; f < dir.fileCount; ++f) {
        std::uint32_t file = dir.firstFile + f;
        appendEntry(out, joliet ? jolietFileName(file) : isoFileName(file), tree.fileSize(file),
                    ISO_KIND_FILE);
    }
    for (std::uint32_t sub : dir.subdirs)
        appendEntry(out, joliet ? jolietDirName(sub) : isoDirName(sub), 0, ISO_KIND_DIRECTORY);
    return out;
}

IsoVolumeText volumeText() {
    IsoVolumeText text{};
    // The same moment that appendEntry stamps on the entries, fixed so that repeated builds get
    // identical input.
    std::strcpy(text.date, "2024051712345600");
    std::strcpy(text.volumeId, "ISOKIT_BENCH");
    std::strcpy(text.applicationId, "isokit benchmarks");
    return text;
}

bool buildTreeImage(const Tree &tree, bool joliet,
                    const std::function<void(std::uint32_t, std::uint8_t *, std::uint64_t)> &fill,
                    BuiltImage &built, std::string &error) {
    MemoryImage &img = image();
    // The previous image is given up before anything can fail, so after a false return the caller
    // must not go on using it.
    img.clear();
    IsoConfig config = buildConfig();
    IsoBuildOptions options{0, static_cast<std::uint8_t>(joliet ? 1 : 0)};
    std::uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
    if (handle == 0) {
        error = "IsoOpen in build mode failed";
        return false;
    }
    std::vector<std::uint32_t> order = tree.preorder();
    // The whole ISO 9660 tree goes in before the Joliet one, both in the same pre-order.
    for (std::uint8_t which : {std::uint8_t{ISO_TREE_ISO9660}, std::uint8_t{ISO_TREE_JOLIET}}) {
        if (which == ISO_TREE_JOLIET && !joliet) break;
        for (std::uint32_t d : order) {
            const TreeDir &dir = tree.dirs[d];
            std::vector<std::uint8_t> entries = encodeDirectory(tree, dir, which);
            std::uint32_t count = dir.fileCount + static_cast<std::uint32_t>(dir.subdirs.size());
            std::uint8_t none = 0;
            // An empty vector's data() may be null, so a directory without entries passes the
            // address of a dummy byte with count 0.
            IsoStatus status = IsoAddDirectory(handle, which, entries.empty() ? &none : entries.data(), count);
            if (status != ISO_OK) {
                error = "IsoAddDirectory failed with status " + std::to_string(status);
                IsoClose();
                return false;
            }
        }
    }
    IsoVolumeText text = volumeText();
    IsoStatus status = IsoFinishImage(handle, &text);
    // Both positions are fetched while the handle is still open, and status is checked only after
    // IsoClose so that a failed finish closes the handle too.
    std::uint32_t dataStart = IsoGetDataStart(handle);
    std::uint32_t volumeEnd = IsoGetVolumeEnd(handle);
    IsoClose();
    built.dataStart = dataStart;
    built.volumeEnd = volumeEnd;
    if (status != ISO_OK) {
        error = "IsoFinishImage failed with status " + std::to_string(status);
        return false;
    }
    // Without fill, neither file contents nor padding are added; listing and walking need only the
    // structures the library wrote.
    if (!fill) return true;
    // File data in layout order: directories as they were added, files in array order, each taking
    // its size rounded up to whole sectors.
    img.extendTo(std::uint64_t{volumeEnd} + ISO_VOLUME_PADDING_SECTORS);
    std::uint64_t sector = dataStart;
    for (std::uint32_t d : order) {
        const TreeDir &dir = tree.dirs[d];
        for (std::uint32_t f = 0; f < dir.fileCount; ++f) {
            std::uint64_t size = tree.fileSize(dir.firstFile + f);
            fill(dir.firstFile + f, img.bytes.data() + sector * ISO_SECTOR_SIZE, size);
            // Rounds up to whole sectors: 2048 bytes take one, 2049 take two, and an empty file
            // takes none, so the next file starts at the same sector.
            sector += (size + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE;
        }
    }
    // Cross-checks the layout computed here against the library's: a different file order or
    // rounding would put contents at the wrong extents.
    if (sector != volumeEnd) {
        error = "file data ends at sector " + std::to_string(sector) + ", the library said " +
                std::to_string(volumeEnd);
        return false;
    }
    return true;
}

}  // namespace isokit::bench
