// builder_fixture.cc -- the build-mode fixture and the trees it builds.
#include "builder_fixture.h"

#include <cstring>

namespace isokit::test {

// Builds small trees of files and directories in memory and drives the library's build calls with
// them, so that a test can put a whole image on the memory device. buildImage adds the directories
// tree by tree, finishes the image, then copies the contents to consecutive extents in the order
// filesInDataOrder gives. open has to run first, because it sets the handle that add and finish
// pass on.
TreeNode fileNode(std::string iso, std::string joliet, std::string contents) {
    TreeNode n;
    n.isoName = std::move(iso), n.jolietName = std::move(joliet), n.contents = std::move(contents);
    return n;
}

TreeNode dirNode(std::string iso, std::string joliet, std::vector<TreeNode> children) {
    TreeNode n;
    n.isoName = std::move(iso), n.jolietName = std::move(joliet), n.directory = true;
    n.children = std::move(children);
    return n;
}

namespace {
// Two passes put a directory's own files ahead of those in its subdirectories, even where a
// subdirectory is listed first. The pointers lead into the tree, which must outlive them.
void collectFiles(const TreeNode &directory, std::vector<const TreeNode *> &out) {
    for (const TreeNode &c : directory.children)
        if (!c.directory) out.push_back(&c);
    for (const TreeNode &c : directory.children)
        if (c.directory) collectFiles(c, out);
}
}  // namespace

std::vector<const TreeNode *> filesInDataOrder(const TreeNode &root) {
    std::vector<const TreeNode *> out;
    collectFiles(root, out);
    return out;
}

std::string patterned(std::size_t length, unsigned seed) {
    std::string s(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i) {
        // Unsigned wraparound is intended; the top byte of the state is taken because the low bits
        // of such a generator repeat quickly.
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

std::vector<SectorCall> zeroWrites(std::uint32_t first, std::uint32_t end) {
    std::vector<SectorCall> calls;
    for (std::uint32_t s = first; s < end; ++s) calls.push_back({s, 1, kTransferWrite});
    return calls;
}

void BuilderTest::addTree(std::uint8_t tree, const TreeNode &directory) {
    std::vector<EntryRow> entries;
    for (const TreeNode &c : directory.children) {
        const std::string &name = tree == ISO_TREE_JOLIET ? c.jolietName : c.isoName;
        entries.push_back(c.directory ? dir(name) : file(name, static_cast<std::uint32_t>(c.contents.size())));
    }
    // The whole directory goes in as one call before the descent, which gives pre-order.
    ASSERT_EQ(add(tree, entries), ISO_OK) << directory.isoName;
    for (const TreeNode &c : directory.children)
        if (c.directory) addTree(tree, c);
}

void BuilderTest::buildImage(const TreeNode &root, const IsoVolumeText &text) {
    addTree(ISO_TREE_ISO9660, root);
    if (context().read.nameMode == NameMode::Joliet) addTree(ISO_TREE_JOLIET, root);
    ASSERT_EQ(finish(text), ISO_OK);
    std::uint32_t next = IsoGetDataStart(handle);
    for (const TreeNode *f : filesInDataOrder(root)) {
        // An empty file takes no sector, and size() - 1 would wrap for it.
        if (!f->contents.empty()) {
            // Grow to the file's last sector first: 2049 bytes reach next + 1.
            device.ensureSector(next + static_cast<std::uint32_t>((f->contents.size() - 1) / ISO_SECTOR_SIZE));
            std::memcpy(device.bytes.data() + std::size_t{next} * ISO_SECTOR_SIZE, f->contents.data(), f->contents.size());
        }
        // Rounds up to whole sectors: 2048 bytes take 1, 2049 take 2, 0 take none.
        next += static_cast<std::uint32_t>((f->contents.size() + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE);
    }
    ASSERT_EQ(next, IsoGetVolumeEnd(handle)) << "the files end where the builder said";
    device.bytes.resize(std::size_t{IsoGetVolumeEnd(handle) + 150} * ISO_SECTOR_SIZE, 0);
}

void BuilderTest::open(bool joliet, bool noVersionSuffix, std::uint8_t format) {
    const IsoConfig config = MemoryDevice::buildConfig();
    // The fields are set by position: suffix option first, then Joliet.
    const IsoBuildOptions options{static_cast<std::uint8_t>(noVersionSuffix ? 1 : 0),
                                  static_cast<std::uint8_t>(joliet ? 1 : 0)};
    handle = IsoOpen(&config, format, &options);
    ASSERT_NE(handle, 0u);
}

IsoStatus BuilderTest::add(std::uint8_t tree, const std::vector<EntryRow> &entries) {
    const std::vector<std::uint8_t> packed = pack(entries);
    return IsoAddDirectory(handle, tree, packed.data(), static_cast<std::uint32_t>(entries.size()));
}

IsoStatus BuilderTest::finish(const IsoVolumeText &text) { return IsoFinishImage(handle, &text); }

}  // namespace isokit::test
