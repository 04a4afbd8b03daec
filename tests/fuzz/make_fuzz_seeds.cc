// make_fuzz_seeds.cc -- writes the fuzz targets' seed corpus, then runs every seed it wrote.
//
// Usage: make_fuzz_seeds DIR   (writes DIR/read_image/* and DIR/build_tree/*, both made afresh)
// The committed corpus in fuzz/corpus/ is this program's output: `make_fuzz_seeds fuzz/corpus`
// writes it again. ctest runs it into a scratch directory, so that a change that breaks a seed's
// making or its run shows at once, and compares what it wrote with the committed corpus
// (check_seeds.cmake), so that a change of the generator or of the code it builds images with
// cannot leave the committed seeds behind.
//
// read_image seeds are images from the test image maker and from this library's builder, mostly
// in the target's controlled form (only the first bytes of each sector that matter are stored, so
// that a seed stays a few KB); one is a raw built image. build_tree seeds are operation programs
// in that target's input language.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/host_records.h"
#include "support/image_maker.h"
#include "support/memory_device.h"

namespace {

using namespace isokit::test;
using Bytes = std::vector<std::uint8_t>;

std::filesystem::path gOut;
int gWritten = 0;
int gFailed = 0;

void put(const char *target, const std::string &name, const Bytes &bytes) {
    const auto dir = gOut / target;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    const int rc = std::strcmp(target, "read_image") == 0 ? isokit::fuzz::readImage(bytes.data(), bytes.size())
                                                          : isokit::fuzz::buildTree(bytes.data(), bytes.size());
    if (rc != 0) {
        std::fprintf(stderr, "seed %s/%s returned %d\n", target, name.c_str(), rc);
        ++gFailed;
    }
    ++gWritten;
}

void le16(Bytes &b, std::uint16_t v) { b.push_back(static_cast<std::uint8_t>(v)), b.push_back(static_cast<std::uint8_t>(v >> 8)); }
void le32(Bytes &b, std::uint32_t v) { le16(b, static_cast<std::uint16_t>(v)), le16(b, static_cast<std::uint16_t>(v >> 16)); }

// ---- read_image ----

struct Controls {
    std::uint8_t flags = 0;  // 1 querySessions, 2 it returns 1, 4 no visitEntry, 8 readOk 0x80
    std::uint32_t session = 0;
    std::uint32_t throwAt = 0;
    std::uint16_t allocFailAt = 0, abortAt = 0, stopAt = 0;
    std::vector<std::uint32_t> failures;  // bit 31: call number, else sector
};

// The controlled form: header, then sectors from the first descriptor on, each cut to the stride.
Bytes controlled(const Image &image, std::uint32_t stride, const Controls &c) {
    Bytes out = {'I', 'K', 'R', '1'};
    std::uint8_t shift = 0;
    while ((2048u >> shift) != stride) ++shift;
    out.push_back(shift);
    out.push_back(c.flags);
    le32(out, c.session);
    const std::uint32_t base = 16 + c.session;
    le32(out, base);
    le32(out, c.throwAt);
    le16(out, c.allocFailAt);
    le16(out, c.abortAt);
    le16(out, c.stopAt);
    out.push_back(static_cast<std::uint8_t>(c.failures.size()));
    for (std::size_t i = 0; i < 8; ++i) le32(out, i < c.failures.size() ? c.failures[i] : 0);
    const std::size_t sectors = (image.size() + kSectorSize - 1) / kSectorSize;
    for (std::size_t s = base; s < sectors; ++s) {
        for (std::uint32_t i = 0; i < stride; ++i) {
            const std::size_t at = s * kSectorSize + i;
            out.push_back(at < image.size() ? image[at] : 0);
        }
    }
    return out;
}

// The smallest stride that keeps every directory sector whole (descriptors need 256 bytes).
std::uint32_t strideFor(const TreeImage &t) {
    std::size_t need = 256;
    for (const auto *dirs : {&t.isoDirectories, &t.jolietDirectories}) {
        for (const auto &[path, first] : *dirs) {
            const std::size_t at = t.at(first);
            const std::uint32_t bytes = std::uint32_t{t.bytes[at + 10]} | (std::uint32_t{t.bytes[at + 11]} << 8) |
                                        (std::uint32_t{t.bytes[at + 12]} << 16);
            for (std::size_t s = 0; s < (bytes + kSectorSize - 1) / kSectorSize; ++s) {
                for (std::size_t i = kSectorSize; i > 0; --i) {
                    if (t.bytes[at + s * kSectorSize + i - 1] != 0) {
                        need = std::max(need, i);
                        break;
                    }
                }
            }
        }
    }
    std::uint32_t stride = 128;
    while (stride < need) stride *= 2;
    return stride;
}

Node smallTree() {
    return directory("", {patternFile("README.TXT", 60, 1), patternFile("EMPTY.DAT", 0, 2),
                          directory("DOCS", {patternFile("A.TXT", 30, 3), directory("DEEP", {patternFile("B.BIN", 90, 4)})}),
                          directory("EMPTY"), patternFile("Mixed Case Name.txt", 10, 5)});
}

// Rewrites both halves of the extent of the first directory record named `identifier` found in
// the sectors from `first` on.
void setExtent(Image &image, std::uint32_t first, std::uint32_t sectors, const Bytes &identifier, std::uint32_t extent) {
    for (std::size_t s = first; s < first + sectors; ++s) {
        for (std::size_t at = s * kSectorSize; at + 34 <= (s + 1) * kSectorSize && image[at] >= 34; at += image[at]) {
            if (image[at + 32] == identifier.size() && std::memcmp(&image[at + 33], identifier.data(), identifier.size()) == 0) {
                for (int i = 0; i < 4; ++i) {
                    image[at + 2 + i] = static_cast<std::uint8_t>(extent >> (8 * i));
                    image[at + 9 - i] = static_cast<std::uint8_t>(extent >> (8 * i));
                }
                return;
            }
        }
    }
    std::fprintf(stderr, "make_fuzz_seeds: no record to patch\n");
}

// Writes file records from byte position from up to exactly end (end - from at least 34);
// returns end.
std::size_t fillRecords(Image &image, std::size_t from, std::size_t end) {
    std::size_t left = end - from;
    auto record = [](std::size_t bytes) {
        // 33 + identifier + padding when the identifier is even: bytes - 33 if odd, else bytes - 34.
        const std::size_t id = (bytes - 33) % 2 == 1 ? bytes - 33 : bytes - 34;
        Record r = fileRecord(Bytes(id, 0x00), 23, 1);
        for (std::size_t i = 1; i < id; i += 2) r.identifier[i] = static_cast<std::uint8_t>('a' + (i / 2) % 26);
        return r;
    };
    while (left > 234) {
        from += writeRecord(image, from, record(200));
        left -= 200;
    }
    writeRecord(image, from, record(left));
    return end;
}

// A build of this library, contents written, as a host would leave it.
Image builtImage() {
    MemoryDevice device;
    DeviceScope scope(device);
    const IsoConfig config = MemoryDevice::buildConfig();
    const IsoBuildOptions options{0, 1};
    const std::uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
    auto row = [](const char *name, std::uint8_t kind, std::uint32_t size) {
        return EntryRow{name, kind, size, 2011, 3, 4, 5, 6, 7};
    };
    const Bytes root = pack({row("HELLO.TXT", 0, 13), row("Sub Directory", 2, 0), row("zero", 0, 0)});
    const Bytes sub = pack({row("Leaf", 2, 0), row("two sectors.bin", 0, 600)});
    const Bytes leaf = pack({row("x", 1, 1)});
    for (const std::uint8_t tree : {std::uint8_t{ISO_TREE_ISO9660}, std::uint8_t{ISO_TREE_JOLIET}}) {
        if (tree == ISO_TREE_JOLIET) IsoSetJolietGap(handle, 1);
        IsoAddDirectory(handle, tree, root.data(), 3);
        IsoAddDirectory(handle, tree, sub.data(), 2);
        IsoAddDirectory(handle, tree, leaf.data(), 1);
    }
    IsoVolumeText text{};
    std::memcpy(text.date, "2011030405060700", 16);
    std::memcpy(text.volumeId, "SEED", 4);
    IsoFinishImage(handle, &text);
    const std::uint32_t data = IsoGetDataStart(handle), end = IsoGetVolumeEnd(handle);
    device.ensureSector(end - 1);
    std::memcpy(device.sector(data), "Hello, world!", 13);
    for (std::uint32_t i = 0; i < 600; ++i) device.bytes[std::size_t{data + 1} * kSectorSize + i] = static_cast<std::uint8_t>(i * 7);
    device.sector(data + 2)[0] = 'x';
    return device.bytes;
}

void readSeeds() {
    {
        const TreeImage t = makeTreeImage(smallTree());
        put("read_image", "joliet_tree", controlled(t.bytes, strideFor(t), {}));
        Controls c;
        c.flags = 4 | 8;
        c.failures = {0x80000000u | 7, static_cast<std::uint32_t>(t.jolietDirectories.at("DOCS/DEEP"))};
        c.throwAt = 60;
        c.allocFailAt = 9;
        c.abortAt = 3;
        c.stopAt = 5;
        put("read_image", "joliet_tree_injected", controlled(t.bytes, strideFor(t), c));
    }
    struct Variant {
        const char *name;
        TreeOptions options;
    };
    const Variant variants[] = {
        {"primary_only", {{DescriptorKind::Primary, DescriptorKind::Terminator}, "%/E", false, 0}},
        {"boot_before_joliet",
         {{DescriptorKind::Primary, DescriptorKind::Boot, DescriptorKind::Joliet, DescriptorKind::Terminator}, "%/C", false, 0}},
        {"joliet_then_primary", {{DescriptorKind::Joliet, DescriptorKind::Primary, DescriptorKind::Terminator}, "%/@", false, 0}},
        {"other_supplementary",
         {{DescriptorKind::Primary, DescriptorKind::OtherSupplementary, DescriptorKind::Terminator}, "%/E", false, 0}},
        // Every kind the scan passes over, before, between and after the descriptors it records.
        {"passed_over_kinds",
         {{DescriptorKind::Boot, DescriptorKind::Primary, DescriptorKind::Partition, DescriptorKind::OtherSupplementary,
           DescriptorKind::Joliet, DescriptorKind::Boot, DescriptorKind::Terminator},
          "%/E", false, 0}},
        {"path_tables_first",
         {{DescriptorKind::Primary, DescriptorKind::Joliet, DescriptorKind::Terminator}, "%/E", true, 0}},
    };
    for (const Variant &v : variants) {
        const TreeImage t = makeTreeImage(smallTree(), v.options);
        put("read_image", v.name, controlled(t.bytes, strideFor(t), {}));
    }
    {
        TreeOptions o;
        o.sessionStart = 20;
        const TreeImage t = makeTreeImage(smallTree(), o);
        Controls c;
        c.flags = 1 | 2;
        c.session = 20;
        put("read_image", "session_start", controlled(t.bytes, strideFor(t), c));
    }
    {
        std::vector<Node> many;
        for (int i = 0; i < 70; ++i)
            many.push_back(patternFile("A long name to fill sectors, file " + std::to_string(i) + ".txt", 0, 1));
        const TreeImage t = makeTreeImage(directory("", {directory("MANY", many), patternFile("F", 3, 2)}));
        put("read_image", "multi_sector_directory", controlled(t.bytes, strideFor(t), {}));
    }
    {
        // A subdirectory pointing back at the root, and two entries sharing one subtree.
        TreeImage t = makeTreeImage(directory("", {directory("LOOP", {directory("INNER")}), directory("ONE", {patternFile("X", 1, 1)}),
                                                   directory("TWO")}),
                                    {{DescriptorKind::Primary, DescriptorKind::Terminator}, "%/E", false, 0});
        const std::uint32_t root = t.isoDirectories.at("");
        setExtent(t.bytes, t.isoDirectories.at("LOOP"), 1, isoIdentifier("INNER"), root);
        setExtent(t.bytes, root, 1, isoIdentifier("TWO"), t.isoDirectories.at("ONE"));
        put("read_image", "cycle_and_shared_subtree", controlled(t.bytes, strideFor(t), {}));
    }
    {
        Node deep = patternFile("END.TXT", 4, 1);
        for (int i = 69; i >= 0; --i) deep = directory("D" + std::to_string(i), {deep});
        const TreeImage t = makeTreeImage(directory("", {deep}), {{DescriptorKind::Primary, DescriptorKind::Terminator}, "%/E", false, 0});
        put("read_image", "seventy_levels", controlled(t.bytes, strideFor(t), {}));
    }
    {
        // Hostile records: an odd-length Joliet name, odd flags, a "." claiming 4 GiB, a record
        // that ends on its sector's last byte, and one whose length runs past its sector.
        Image img;
        const std::uint32_t root = 20;
        writeDescriptor(img, 16, primaryDescriptor(root, 19));
        writeDescriptor(img, 17, jolietDescriptor(root, 19));
        writeDescriptor(img, 18, terminator());
        std::vector<Record> records = {dotRecord(root, 0xFFFFFFFFu), dotDotRecord(root, 2048)};
        records.push_back(fileRecord({0x00, 0x41, 0x00}, 23, 5));
        records.push_back(fileRecord(jolietIdentifier(u"hidden"), 23, 3, 1));
        records.push_back(fileRecord(jolietIdentifier(u"other"), 23, 3, 4));
        records.push_back(directoryRecord(jolietIdentifier(u"dir+hidden"), root, 2048));
        writeDirectory(img, root, records);
        std::size_t at = std::size_t{root} * kSectorSize;
        while (img[at] != 0) at += img[at];
        fillRecords(img, at, std::size_t{root + 1} * kSectorSize);
        const std::size_t next = fillRecords(img, std::size_t{root + 1} * kSectorSize, std::size_t{root + 1} * kSectorSize + 1800);
        Record past = fileRecord(jolietIdentifier(u"runs past"), 23, 1);
        past.lengthByte = 250;
        writeRecord(img, next, past);
        img.resize(std::size_t{24} * kSectorSize, 0);
        put("read_image", "hostile_records", controlled(img, 2048, {}));
    }
    {
        const Image img = builtImage();
        put("read_image", "built_raw", img);
        put("read_image", "built_controlled", controlled(img, 256, {}));
    }
}

// ---- build_tree ----

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.abcdefghijklmnopqrstuvwxyz-;~ ";

// One entry of the tree a build_tree input describes, before it is encoded.
struct DescribedEntry {
    std::string name;
    int kind = 0;  // 0 file, 1 hidden file, 2 directory
    int sizeClass = 7;
    std::uint32_t size = 0;
    std::vector<DescribedEntry> children;
};

void encodeName(Bytes &out, const std::string &name) {
    out.push_back(static_cast<std::uint8_t>(name.size() - 1));
    for (char ch : name) out.push_back(static_cast<std::uint8_t>(std::strchr(kAlphabet, ch) - kAlphabet));
}

void encodeChildren(Bytes &out, const std::vector<DescribedEntry> &children) {
    out.push_back(static_cast<std::uint8_t>(children.size()));
    for (const DescribedEntry &c : children) {
        out.push_back(c.kind == 2 ? 0 : (c.kind == 1 ? 3 : 1));
        encodeName(out, c.name);
        out.push_back(107);  // 2007
        for (const int b : {6, 15, 12, 30, 45}) out.push_back(static_cast<std::uint8_t>(b));
        if (c.kind == 2) {
            encodeChildren(out, c.children);
        } else {
            out.push_back(static_cast<std::uint8_t>(c.sizeClass));
            if (c.sizeClass == 5) le16(out, static_cast<std::uint16_t>(c.size));
            if (c.sizeClass == 6) le32(out, c.size);
            if (c.sizeClass == 7) out.push_back(static_cast<std::uint8_t>(c.size));
        }
    }
}

Bytes header(std::uint8_t options, std::vector<std::uint16_t> fails = {}, std::uint16_t throwAt = 0, std::uint16_t allocAt = 0) {
    Bytes out = {options, static_cast<std::uint8_t>(fails.size())};
    for (std::size_t i = 0; i < 6; ++i) le16(out, i < fails.size() ? fails[i] : 0);
    le16(out, throwAt);
    le16(out, allocAt);
    return out;
}

void treeOp(Bytes &out, const std::vector<DescribedEntry> &root, std::uint8_t gapByte) {
    out.push_back(0);
    out.push_back(0);  // shape: a described tree
    encodeChildren(out, root);
    out.push_back(gapByte);
}

std::vector<DescribedEntry> sampleTree() {
    return {{"README.TXT", 0, 7, 60, {}},
            {"empty", 0, 0, 0, {}},
            {"DOCS", 2, 0, 0, {{"a.txt", 0, 2, 0, {}}, {"DEEP", 2, 0, 0, {{"b;1", 1, 3, 0, {}}}}, {"big", 0, 4, 0, {}}}},
            {"E", 2, 0, 0, {}},
            {"Mixed Case Name", 0, 5, 3000, {}}};
}

Bytes text(const char *date, const char *volume, const char *application) {
    Bytes t(178, 0);
    std::memcpy(&t[0], date, std::strlen(date));
    std::memcpy(&t[17], volume, std::strlen(volume));
    std::memcpy(&t[49], application, std::strlen(application));
    return t;
}

void rawAdd(Bytes &out, std::uint8_t treeByte, const std::vector<std::pair<std::string, std::uint8_t>> &elements) {
    out.push_back(1);
    out.push_back(treeByte);
    out.push_back(static_cast<std::uint8_t>(elements.size()));
    for (const auto &[name, kind] : elements) {
        out.push_back(kind);
        le32(out, kind == 2 ? 0 : 100);
        le16(out, 2020);
        for (const int b : {1, 2, 3, 4, 5}) out.push_back(static_cast<std::uint8_t>(b));
        out.push_back(static_cast<std::uint8_t>(name.size()));
        out.insert(out.end(), name.begin(), name.end());
    }
}

void buildSeeds() {
    {
        Bytes b = header(2);
        treeOp(b, sampleTree(), 0);
        put("build_tree", "joliet_tree", b);
    }
    {
        Bytes b = header(1);
        treeOp(b, sampleTree(), 0);
        put("build_tree", "iso_no_suffix", b);
    }
    {
        // A tree behind a gap, a restart, another tree, rewrites and misuse.
        Bytes b = header(2 | 8);
        treeOp(b, sampleTree(), 1 | (5 << 1));
        const Bytes second = text("2030123123595999", "SECOND VOLUME", "NEW APPLICATION");
        b.push_back(4);
        b.insert(b.end(), second.begin(), second.end());
        b.push_back(6);
        b.push_back(5);
        treeOp(b, {{"ONLY", 0, 7, 1, {}}}, 0);
        b.push_back(6);
        put("build_tree", "gap_restart_rewrite", b);
    }
    for (int levels : {65, 66}) {
        Bytes b = header(2);
        b.push_back(0);
        b.push_back(static_cast<std::uint8_t>(0x80 | (levels - 60)));
        for (int i = 0; i < levels; ++i) b.push_back(static_cast<std::uint8_t>(i));
        b.push_back(0);
        put("build_tree", "chain_" + std::to_string(levels), b);
    }
    {
        // Raw additions: refused trees and identifiers, then a root naming three subdirectories
        // of which one is laid out.
        Bytes b = header(0);
        rawAdd(b, 7 | (3 << 3), {{"X", 0}});
        rawAdd(b, 0, {{"", 0}});
        rawAdd(b, 0, {{std::string(230, 'L'), 0}});
        rawAdd(b, 0, {{"S1", 2}, {"S2", 2}, {"S3", 2}, {"F", 0}});
        rawAdd(b, 0, {});
        const Bytes t = text("2024", "V", "A");
        b.push_back(3);
        b.insert(b.end(), t.begin(), t.end());
        put("build_tree", "unplaced_directories", b);
    }
    {
        // Texts without a NUL in their slots.
        Bytes b = header(2);
        treeOp(b, {{"F", 0, 7, 9, {}}}, 0);
        Bytes full(178, 'T');
        b.push_back(4);
        b.insert(b.end(), full.begin(), full.end());
        put("build_tree", "texts_fill_their_slots", b);
    }
    {
        Bytes b = header(2, {21, 24, 40}, 45, 12);
        treeOp(b, sampleTree(), 3);
        b.push_back(5);
        treeOp(b, sampleTree(), 0);
        put("build_tree", "injected_failures", b);
    }
    {
        // Format 5 builds nothing; reopened, a gap past the last sector number and one past the
        // medium's capacity.
        Bytes b = header(4);
        treeOp(b, sampleTree(), 0);
        b.push_back(7);
        b.push_back(2);
        rawAdd(b, 0, {{"F", 0}});
        b.push_back(2);
        b.push_back(200);
        le32(b, 0xFFFFFFF0u);
        rawAdd(b, 1, {{"F", 0}});
        b.push_back(2);
        b.push_back(200);
        le32(b, 10000);
        rawAdd(b, 1, {{"F", 0}});
        const Bytes t = text("2024", "V", "A");
        b.push_back(3);
        b.insert(b.end(), t.begin(), t.end());
        put("build_tree", "format5_reopen_huge_gap", b);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    gOut = argv[1];
    // A seed renamed or dropped must not stay behind from an earlier run.
    for (const char *target : {"read_image", "build_tree"}) std::filesystem::remove_all(gOut / target);
    readSeeds();
    buildSeeds();
    std::printf("make_fuzz_seeds: %d passed, %d failed\n", gWritten - gFailed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
