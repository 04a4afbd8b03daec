// build_support.cc -- helpers for the builder's tests.
#include "build_support.h"

#include <clocale>
#include <cstring>

namespace isokit::test {

std::vector<std::uint8_t> pack(const std::vector<EntrySpec> &entries) {
    std::vector<std::uint8_t> out;
    for (const EntrySpec &e : entries) {
        // Each field is spelled out byte by byte, so the result depends neither on the host's byte
        // order nor on struct padding. The fifth byte, the high part of the size, is always 0
        // because EntrySpec holds only 32 bits.
        const std::uint8_t header[13] = {
            static_cast<std::uint8_t>(e.size),       static_cast<std::uint8_t>(e.size >> 8),
            static_cast<std::uint8_t>(e.size >> 16), static_cast<std::uint8_t>(e.size >> 24),
            0,                                       e.kind,
            static_cast<std::uint8_t>(e.year),       static_cast<std::uint8_t>(e.year >> 8),
            e.month,                                 e.day,
            e.hour,                                  e.minute,
            e.second};
        out.insert(out.end(), header, header + 13);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.push_back(0);
    }
    // Never an empty vector, so data() is a valid pointer even for count 0.
    out.reserve(1);
    return out;
}

IsoVolumeText volumeText(const std::string &date, const std::string &volumeId, const std::string &applicationId) {
    // Starts zeroed. A shorter string leaves zeros behind it, a longer one is cut at the field's
    // width, and one that fills the field has no terminator.
    IsoVolumeText text{};
    std::memcpy(text.date, date.data(), std::min(date.size(), sizeof text.date));
    std::memcpy(text.volumeId, volumeId.data(), std::min(volumeId.size(), sizeof text.volumeId));
    std::memcpy(text.applicationId, applicationId.data(), std::min(applicationId.size(), sizeof text.applicationId));
    return text;
}

std::uint32_t le32(const std::uint8_t *at) {
    // Each byte is widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
}
std::uint32_t be32(const std::uint8_t *at) {
    return std::uint32_t{at[3]} | std::uint32_t{at[2]} << 8 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[0]} << 24;
}
std::uint16_t le16(const std::uint8_t *at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }
std::uint16_t be16(const std::uint8_t *at) { return static_cast<std::uint16_t>(at[1] | at[0] << 8); }

std::uint32_t both32(const std::uint8_t *at) {
    // The little-endian half comes first, so 2048 is stored as 00 08 00 00 00 00 08 00. A mismatch
    // fails the test without ending it, and the little-endian half is returned regardless.
    EXPECT_EQ(le32(at), be32(at + 4)) << "both-endian halves differ";
    return le32(at);
}

// Passing null only queries the locale. The name is copied into a string because a later setlocale
// call may overwrite the returned text.
LocaleScope::LocaleScope(const char *name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    // On failure setlocale changes nothing, so a test can check ok() and skip where the locale is
    // not installed.
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
}
LocaleScope::~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }

bool allZero(const std::uint8_t *sector, std::size_t from, std::size_t to) {
    // The end is exclusive, and an empty range counts as zero.
    for (std::size_t i = from; i < to; ++i)
        if (sector[i] != 0) return false;
    return true;
}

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
void collectFiles(const TreeNode &directory, std::vector<const TreeNode *> &out) {
    // Two passes put all files of a directory before those of its subdirectories: children a, D
    // holding b, and c give a, c, b. buildImage places the data in this order, so it must match
    // the builder's layout.
    for (const TreeNode &c : directory.children)
        if (!c.directory) out.push_back(&c);
    for (const TreeNode &c : directory.children)
        if (c.directory) collectFiles(c, out);
}
}  // namespace

// The pointers refer into root, so they hold only while the tree exists and its child vectors stay
// unchanged.
std::vector<const TreeNode *> filesInDataOrder(const TreeNode &root) {
    std::vector<const TreeNode *> out;
    collectFiles(root, out);
    return out;
}

std::string patterned(std::size_t length, unsigned seed) {
    std::string s(length, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < length; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator have short cycles: the
        // lowest byte repeats every 256 steps, which would make all 2048-byte sectors alike.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

void BuilderTest::addTree(std::uint8_t tree, const TreeNode &directory) {
    std::vector<EntrySpec> entries;
    for (const TreeNode &c : directory.children) {
        const std::string &name = tree == ISO_TREE_JOLIET ? c.jolietName : c.isoName;
        entries.push_back(c.directory ? dir(name) : file(name, static_cast<std::uint32_t>(c.contents.size())));
    }
    // A directory is added before its subdirectories, whose own entries follow in the recursion
    // below, in the order in which they are listed here.
    ASSERT_EQ(add(tree, entries), ISO_OK) << directory.isoName;
    for (const TreeNode &c : directory.children)
        if (c.directory) addTree(tree, c);
}

void BuilderTest::buildImage(const TreeNode &root, const IsoVolumeText &text) {
    addTree(ISO_TREE_ISO9660, root);
    // Asks the library's own state whether a Joliet tree is being built, so callers need not
    // repeat what they passed to open.
    if (context().read.nameMode == NameMode::Joliet) addTree(ISO_TREE_JOLIET, root);
    ASSERT_EQ(finish(text), ISO_OK);
    std::uint32_t next = IsoGetDataStart(handle);
    for (const TreeNode *f : filesInDataOrder(root)) {
        // An empty file takes no sector, and its size minus one below would wrap around.
        if (!f->contents.empty()) {
            // Makes the file's last sector exist: 2048 bytes end in sector next, 2049 in next + 1.
            // This can move the image's bytes, so their address is taken only afterwards.
            device.ensureSector(next + static_cast<std::uint32_t>((f->contents.size() - 1) / ISO_SECTOR_SIZE));
            std::memcpy(device.bytes.data() + std::size_t{next} * ISO_SECTOR_SIZE, f->contents.data(), f->contents.size());
        }
        // Rounds up to whole sectors: 0 bytes advance by 0, 1 and 2048 by 1, and 2049 by 2.
        next += static_cast<std::uint32_t>((f->contents.size() + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE);
    }
    ASSERT_EQ(next, IsoGetVolumeEnd(handle)) << "the files end where the builder said";
    // The sector count is widened before the multiplication, as 32 bits would overflow at 4 GiB.
    device.bytes.resize(std::size_t{IsoGetVolumeEnd(handle) + 150} * ISO_SECTOR_SIZE, 0);
}

void BuilderTest::open(bool joliet, bool noVersionSuffix, std::uint8_t format) {
    const IsoConfig config = MemoryDevice::buildConfig();
    const IsoBuildOptions options{static_cast<std::uint8_t>(noVersionSuffix ? 1 : 0),
                                  static_cast<std::uint8_t>(joliet ? 1 : 0)};
    handle = IsoOpen(&config, format, &options);
    ASSERT_NE(handle, 0u);
}

IsoStatus BuilderTest::add(std::uint8_t tree, const std::vector<EntrySpec> &entries) {
    // Kept in a named variable so the bytes live through the call, which takes the number of
    // entries, not of bytes.
    const std::vector<std::uint8_t> packed = pack(entries);
    return IsoAddDirectory(handle, tree, packed.data(), static_cast<std::uint32_t>(entries.size()));
}

IsoStatus BuilderTest::finish(const IsoVolumeText &text) { return IsoFinishImage(handle, &text); }

std::vector<Record> BuilderTest::records(std::uint32_t first, std::uint32_t sectors) {
    std::vector<Record> out;
    device.ensureSector(first + sectors - 1);  // no growth below, so the pointers stay valid
    for (std::uint32_t s = first; s < first + sectors; ++s) {
        const std::uint8_t *bytes = sector(s);
        std::size_t offset = 0;
        // A record has 33 fixed bytes and at least one of identifier, hence 34. Records do not
        // cross sectors, so a zero length byte marks the unused tail and the scan goes on in the
        // next sector.
        while (offset + 34 <= ISO_SECTOR_SIZE && bytes[offset] >= 34) {
            out.push_back({s, offset, bytes + offset});
            offset += bytes[offset];
        }
    }
    return out;
}

}  // namespace isokit::test
