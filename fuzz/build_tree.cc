// build_tree.cc -- fuzz target: any sequence of builder calls gives a documented status, holds
// nothing it should not, and every build that finishes with ISO_OK reads back.
//
// Input: an 18-byte header, then up to 64 operations.
//
//   OFFSET  SIZE  MEANING
//   0       1     options: 1 noVersionSuffix, 2 Joliet, 4 open with format 5, 8 C.UTF-8 locale
//   1       1     number of transfer failures used below (at most 6)
//   2       12    6 call numbers (u16 each): the n-th transferSectors call fails
//   14      2     the n-th transferSectors call throws (0: never)
//   16      2     the n-th allocation fails (0: never)
//
// Operations (first byte modulo 8):
//   0 tree      a well-formed tree described by the following bytes, added in the documented order
//               (ISO 9660 tree in depth-first pre-order, then the same tree for Joliet, optionally
//               behind a gap), then finished
//   1 add       IsoAddDirectory with a tree byte, a count and that many raw elements: kind, size
//               (u32), year (u16), month, day, hour, minute, second, name length, name bytes
//   2 gap       IsoSetJolietGap: a byte below 128 is the gap, else a u32 follows
//   3 finish    IsoFinishImage with a 178-byte IsoVolumeText taken as it stands (no NUL promised)
//   4 rewrite   IsoWriteDescriptors with such a text
//   5 restart   IsoRestartBuild
//   6 misuse    null and out-of-range arguments, a wrong handle, the position queries
//   7 reopen    close, then open a new build with the options byte that follows
//
// A build that finishes with ISO_OK is closed and its image read back through the read_image target's
// whole exploration. When the build was a single well-formed tree and nothing was injected, the
// read-back must also give back exactly that tree: every entry's name, kind, size and date in walk
// order, through the Joliet names and (with the Joliet descriptor hidden) through the ISO 9660
// names, and every file's contents, which this target writes from IsoGetDataStart() on in the
// order the files were added, as a host would. When failures were injected into a well-formed
// tree's build and still every call gave 0, the failures were absorbed: the same tree is built
// again without them, and the two images must be identical (a failure reported as success shows
// here). ISOKIT_FUZZ_TRACE in the environment prints every builder call with its status.
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/memory.h"
#include "fuzz_support.h"

namespace isokit::fuzz {
namespace {

constexpr int kMaxOperations = 64;
constexpr std::uint32_t kSectorBytes = ISO_SECTOR_SIZE;
// Writes past this sector are refused, as a full medium would: a hostile gap cannot make the
// image grow without bound.
constexpr std::uint32_t kCapacitySectors = 8192;
// Contents are written and checked only for images up to this size.
constexpr std::uint64_t kContentImageBytes = 8u << 20;

struct Header {
    std::uint8_t options = 0;
    std::vector<std::uint64_t> failCalls;
    std::uint64_t throwAtCall = 0;
    std::uint64_t allocFailAt = 0;
    bool injects() const { return !failCalls.empty() || throwAtCall != 0 || allocFailAt != 0; }
};

// The image being built, behind transferSectors.
struct Device {
    std::vector<std::uint8_t> bytes;
    std::uint64_t calls = 0;
    bool refused = false;  // a write past the capacity was refused
    bool injected = false; // an injected failure or exception happened
    const Header *header = nullptr;
};

Device *gDevice = nullptr;

std::uint8_t transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer, std::uint8_t direction) {
    Device &d = *gDevice;
    ++d.calls;
    FUZZ_CHECK(buffer != nullptr);
    FUZZ_CHECK(count >= 1);
    FUZZ_CHECK(direction <= 1);
    if (d.calls == d.header->throwAtCall) {
        d.injected = true;
        throw InjectedThrow();
    }
    for (std::uint64_t k : d.header->failCalls)
        if (k == d.calls) return d.injected = true, 0;
    const std::uint64_t end = std::uint64_t{sector} + count;
    const std::size_t at = std::size_t{sector} * kSectorBytes;
    const std::size_t length = std::size_t{count} * kSectorBytes;
    if (direction == 1) {
        if (end > kCapacitySectors) return d.refused = true, 0;
        if (d.bytes.size() < end * kSectorBytes) d.bytes.resize(end * kSectorBytes, 0);
        std::memcpy(d.bytes.data() + at, buffer, length);
        return 1;
    }
    if (end * kSectorBytes > d.bytes.size()) return 0;
    std::memcpy(buffer, d.bytes.data() + at, length);
    return 1;
}

// ---- The well-formed tree and what reading it back must give ----

struct Node {
    std::string name;
    std::uint8_t kind = ISO_KIND_FILE;
    std::uint32_t size = 0;
    std::uint16_t year = 2000;
    std::uint8_t date[5] = {1, 1, 0, 0, 0};
    std::vector<Node> children;  // directories only
};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.abcdefghijklmnopqrstuvwxyz-;~ ";

std::string makeName(Cursor &in) {
    const std::size_t length = 1 + in.u8() % 24;
    std::string name;
    for (std::size_t i = 0; i < length; ++i) name += kAlphabet[in.u8() % (sizeof kAlphabet - 1)];
    return name;
}

std::uint32_t makeSize(Cursor &in) {
    switch (in.u8() % 8) {
        case 0: return 0;
        case 1: return 2048;
        case 2: return 2049;
        case 3: return 32768;
        case 4: return 32769;
        case 5: return in.u16();
        case 6: return in.u32();
        default: return in.u8();
    }
}

struct TreeBudget {
    int nodes = 0;
};

void makeChildren(Cursor &in, Node &dir, int depth, TreeBudget &budget) {
    const int count = in.u8() % 9;
    for (int i = 0; i < count && budget.nodes < 96; ++i) {
        Node child;
        const std::uint8_t shape = in.u8();
        child.name = makeName(in);
        child.year = static_cast<std::uint16_t>(1900 + in.u8());
        for (std::uint8_t &b : child.date) b = in.u8();
        ++budget.nodes;
        if (shape % 4 == 0 && depth < 8) {
            child.kind = ISO_KIND_DIRECTORY;
            makeChildren(in, child, depth + 1, budget);
        } else {
            child.kind = shape % 4 == 3 ? ISO_KIND_HIDDEN_FILE : ISO_KIND_FILE;
            child.size = makeSize(in);
        }
        dir.children.push_back(std::move(child));
    }
}

// A chain of nested directories, each holding one small file: around the 66-level limits.
void makeChain(Cursor &in, Node &root, int levels) {
    Node *at = &root;
    for (int i = 0; i < levels; ++i) {
        Node file;
        file.name = "F" + std::to_string(i);
        file.size = in.u8();
        at->children.push_back(file);
        Node dir;
        dir.name = "D" + std::to_string(i);
        dir.kind = ISO_KIND_DIRECTORY;
        at->children.push_back(std::move(dir));
        at = &at->children.back();
    }
}

// The IsoBuildEntry array of one directory, elements back to back.
std::vector<std::uint8_t> elements(const Node &dir) {
    std::vector<std::uint8_t> out;
    for (const Node &c : dir.children) {
        const std::uint32_t size = c.kind == ISO_KIND_DIRECTORY ? 0 : c.size;
        const std::uint8_t head[13] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                       static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
                                       0, c.kind, static_cast<std::uint8_t>(c.year),
                                       static_cast<std::uint8_t>(c.year >> 8), c.date[0], c.date[1], c.date[2],
                                       c.date[3], c.date[4]};
        out.insert(out.end(), head, head + 13);
        out.insert(out.end(), c.name.begin(), c.name.end());
        out.push_back(0);
    }
    return out;
}

// Directories in depth-first pre-order, the order in which the builder wants them.
void preorder(const Node &dir, std::vector<const Node *> &out) {
    out.push_back(&dir);
    for (const Node &c : dir.children)
        if (c.kind == ISO_KIND_DIRECTORY) preorder(c, out);
}

// The name the reader gives back: the ";1" the builder adds to files, then the reader's cut of a
// two-character version suffix, which takes a '.' before it along unless only dots would be left.
std::string readBackName(const Node &n, bool suffix) {
    std::string s = n.name;
    if (suffix && n.kind != ISO_KIND_DIRECTORY) s += ";1";
    if (s.size() > 2 && s[s.size() - 2] == ';') {
        s.resize(s.size() - 2);
        if (s.back() == '.' && s.find_first_not_of('.') != std::string::npos) s.pop_back();
    }
    return s;
}

// Every directory's name reads back as it was written.
bool directoryNamesReadBack(const Node &dir) {
    for (const Node &c : dir.children) {
        if (c.kind != ISO_KIND_DIRECTORY) continue;
        if (readBackName(c, false) != c.name || !directoryNamesReadBack(c)) return false;
    }
    return true;
}

struct Visit {
    std::string path;
    std::vector<std::uint8_t> record;  // the IsoEntryInfo bytes
    bool operator==(const Visit &) const = default;
};

std::vector<std::uint8_t> expectedRecord(const Node &n, bool suffix) {
    const std::string name = readBackName(n, suffix);
    const std::uint32_t size = n.kind == ISO_KIND_DIRECTORY ? 0 : n.size;
    const std::uint16_t year = static_cast<std::uint16_t>(1900 + static_cast<std::uint8_t>((n.year & 0xFF) - 108));
    std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                   static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
                                   0, n.kind, static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(year >> 8),
                                   n.date[0], n.date[1], n.date[2], n.date[3], n.date[4]};
    r.insert(r.end(), name.begin(), name.end());
    r.push_back(0);
    return r;
}

// The walk's visiting order: a directory's entries, then each subdirectory's subtree in turn.
void expectedVisits(const Node &dir, const std::string &path, bool suffix, std::vector<Visit> &out) {
    for (const Node &c : dir.children) out.push_back({path, expectedRecord(c, suffix)});
    for (const Node &c : dir.children) {
        if (c.kind != ISO_KIND_DIRECTORY) continue;
        const std::string name = readBackName(c, suffix);
        expectedVisits(c, path.empty() ? name : path + "\\" + name, suffix, out);
    }
}

// Files in the order they were added, which is the order of their extents from the data start.
void filesInOrder(const Node &root, std::vector<const Node *> &out) {
    std::vector<const Node *> dirs;
    preorder(root, dirs);
    for (const Node *d : dirs)
        for (const Node &c : d->children)
            if (c.kind != ISO_KIND_DIRECTORY) out.push_back(&c);
}

std::uint8_t contentByte(std::size_t file, std::uint64_t offset) {
    return static_cast<std::uint8_t>(file * 131 + offset * 7 + (offset >> 11));
}

// ---- Reading a finished image back ----

struct ReadBack {
    const std::vector<std::uint8_t> *image = nullptr;
    std::vector<Visit> visits;
    // For each file in walk order, its position in the order of addition, or SIZE_MAX when its
    // contents were not written.
    std::vector<std::size_t> walkFiles;
    std::size_t next = 0;
    std::size_t currentIndex = SIZE_MAX;
    std::uint64_t offset = 0;
    std::uint32_t matched = 0;
};

ReadBack *gBack = nullptr;

std::uint8_t backRead(std::uint32_t sector, std::uint32_t count, void *buffer) {
    const std::vector<std::uint8_t> &img = *gBack->image;
    const std::uint64_t end = (std::uint64_t{sector} + count) * kSectorBytes;
    if (end > img.size()) return 0;
    std::memcpy(buffer, img.data() + std::size_t{sector} * kSectorBytes, std::size_t{count} * kSectorBytes);
    return 1;
}

std::uint8_t backVisit(const char *path, const IsoEntryInfo *info) {
    checkPath(path);
    checkEntryInfo(info);
    const std::size_t n = std::strlen(IsoEntryName(info));
    const auto *p = reinterpret_cast<const std::uint8_t *>(info);
    gBack->visits.push_back({path, std::vector<std::uint8_t>(p, p + 14 + n)});
    return 0;
}

std::uint8_t backReceive(const char *path, const IsoEntryInfo *info, const void *data, std::uint32_t length,
                         std::uint8_t readOk, std::uint8_t continued, std::uint8_t last) {
    checkPath(path);
    checkEntryInfo(info);
    if (info->kind == ISO_KIND_DIRECTORY) return 0;
    ReadBack &b = *gBack;
    if (continued == 0) {
        FUZZ_CHECK(b.next < b.walkFiles.size());
        b.currentIndex = b.walkFiles[b.next++];
        b.offset = 0;
    }
    if (b.currentIndex != SIZE_MAX) {
        FUZZ_CHECK(readOk != 0);
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        for (std::uint32_t i = 0; i < length; ++i) FUZZ_CHECK(bytes[i] == contentByte(b.currentIndex, b.offset + i));
        if (last != 0) ++b.matched;
    }
    b.offset += length;
    // Files whose contents were not written may claim gigabytes: their first chunks suffice.
    return b.currentIndex == SIZE_MAX && b.offset >= (256u << 10) && last == 0 ? 3 : 0;
}

// Files in the walk's order: a directory's own files, then each subdirectory's in turn.
void walkOrderFiles(const Node &dir, std::vector<const Node *> &out) {
    for (const Node &c : dir.children)
        if (c.kind != ISO_KIND_DIRECTORY) out.push_back(&c);
    for (const Node &c : dir.children)
        if (c.kind == ISO_KIND_DIRECTORY) walkOrderFiles(c, out);
}

// Reads the image back and compares it with the tree it was built from. contentsWritten: every
// file's contents stand at its extent.
void compareWithTree(const std::vector<std::uint8_t> &image, const Node &root, bool suffix, bool contentsWritten) {
    ReadBack back;
    back.image = &image;
    std::vector<const Node *> added, walked;
    filesInOrder(root, added);
    walkOrderFiles(root, walked);
    std::uint32_t written = 0;
    for (const Node *f : walked) {
        const auto at = std::find(added.begin(), added.end(), f);
        back.walkFiles.push_back(contentsWritten ? static_cast<std::size_t>(at - added.begin()) : SIZE_MAX);
        written += contentsWritten ? 1 : 0;
    }
    gBack = &back;
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.readSectors = &backRead;
    config.receiveData = &backReceive;
    config.visitEntry = &backVisit;
    const std::uint32_t handle = IsoOpen(&config, 0, nullptr);
    std::vector<Visit> expected;
    expectedVisits(root, "", suffix, expected);
    if (root.children.empty()) {
        FUZZ_CHECK(handle == 0);  // a root without entries cannot be opened
        gBack = nullptr;
        return;
    }
    FUZZ_CHECK(handle != 0);
    FUZZ_CHECK(IsoWalkTree(handle, ISO_WALK_VISIT, nullptr) == ISO_OK);
    FUZZ_CHECK(back.visits == expected);
    IsoTreeTotals totals{};
    FUZZ_CHECK(IsoWalkTree(handle, ISO_WALK_TOTALS, &totals) == ISO_OK);
    std::uint32_t files = 0, dirs = 0;
    std::uint64_t bytes = 0;
    for (const Visit &v : expected) {
        const std::uint8_t kind = v.record[5];
        if (kind == ISO_KIND_DIRECTORY) ++dirs;
        else ++files, bytes += std::uint32_t{v.record[0]} | (std::uint32_t{v.record[1]} << 8) |
                                (std::uint32_t{v.record[2]} << 16) | (std::uint32_t{v.record[3]} << 24);
    }
    FUZZ_CHECK(totals.fileCount == files && totals.directoryCount == dirs && totals.byteCount == bytes);
    FUZZ_CHECK(IsoWalkTree(handle, ISO_WALK_EXTRACT, nullptr) == ISO_OK);
    FUZZ_CHECK(back.next == walked.size());
    FUZZ_CHECK(back.matched == written);
    FUZZ_CHECK(IsoClose() == ISO_OK);
    gBack = nullptr;
}

// ISOKIT_FUZZ_TRACE set in the environment: every builder call and its status on stderr, for
// reading a failing input.
bool tracing() {
    static const bool on = std::getenv("ISOKIT_FUZZ_TRACE") != nullptr;
    return on;
}

void traceAdd(std::uint8_t tree, const std::vector<std::uint8_t> &array, std::uint32_t count, IsoStatus st) {
    if (!tracing()) return;
    std::fprintf(stderr, "IsoAddDirectory(tree %u, %u elements:", tree, count);
    for (std::size_t at = 0, i = 0; i < count && at + 13 < array.size(); ++i) {
        const char *name = reinterpret_cast<const char *>(&array[at + 13]);
        const std::size_t n = strnlen(name, array.size() - at - 13);
        std::fprintf(stderr, " [kind %u size %u \"", array[at + 5],
                     std::uint32_t{array[at]} | (std::uint32_t{array[at + 1]} << 8) | (std::uint32_t{array[at + 2]} << 16) |
                         (std::uint32_t{array[at + 3]} << 24));
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char ch = static_cast<unsigned char>(name[k]);
            if (ch >= 0x20 && ch < 0x7F) std::fputc(ch, stderr);
            else std::fprintf(stderr, "\\x%02x", ch);
        }
        std::fprintf(stderr, "\"]");
        at += 14 + n;
    }
    std::fprintf(stderr, ") = %u\n", st);
}

void trace(const char *call, IsoStatus st) {
    if (tracing()) std::fprintf(stderr, "%s = %u\n", call, st);
}

// ---- The operations ----

class Builder {
public:
    Builder(Device &device, const Header &header) : device_(device), header_(header) {}

    void open(std::uint8_t options) {
        options_ = options;
        std::setlocale(LC_CTYPE, (options & 8) != 0 ? "C.UTF-8" : "C");
        IsoConfig config{};
        config.kind = ISO_CONFIG_BUILD;
        config.transferSectors = &transferSectors;
        const IsoBuildOptions build{static_cast<std::uint8_t>(options & 1), static_cast<std::uint8_t>((options & 2) >> 1)};
        const std::uint8_t format = (options & 4) != 0 ? 5 : 4;
        handle_ = IsoOpen(&config, format, &build);
        if (tracing()) std::fprintf(stderr, "IsoOpen(format %u, noVersionSuffix %u, joliet %u)\n", format, build.noVersionSuffix, build.joliet);
        FUZZ_CHECK(handle_ != 0);
        device_.bytes.clear();
        resetBuild();
    }

    void run(Cursor &in) {
        for (int op = 0; op < kMaxOperations && !in.empty(); ++op) {
            switch (in.u8() % 8) {
                case 0: tree(in); break;
                case 1: addRaw(in); break;
                case 2: gap(in); break;
                case 3: finish(in); break;
                case 4: rewrite(in); break;
                case 5: restart(); break;
                case 6: misuse(); break;
                default: reopen(in.u8()); break;
            }
            checkHoldings();
        }
        settle();
        FUZZ_CHECK(IsoClose() == ISO_OK);
    }

private:
    bool joliet() const { return (options_ & 2) != 0 && (options_ & 4) == 0; }
    bool format5() const { return (options_ & 4) != 0; }

    void checkHoldings() const {
#if defined(ISOKIT_TEST_HOOKS)
        FUZZ_CHECK(testhooks::liveBlocks() == static_cast<std::int64_t>(context().read.entryCount));
#endif
    }

    void resetBuild() {
        finished_ = false;
        startPending_ = true;
        calls_ = 0;
        wellFormed_ = false;
        tree_ = Node{};
    }

    // A status no injection explains must not name one.
    void checkInjected(IsoStatus st, const char *call) const {
        const bool explained = (st != ISO_FAULT || device_.injected) && (st != ISO_OUT_OF_MEMORY || header_.allocFailAt != 0);
        if (!explained) std::fprintf(stderr, "build_tree: %s returned %u with nothing injected to cause it\n", call, st);
        FUZZ_CHECK(explained);
    }

    template <typename Call>
    bool unguarded(Call &&call, IsoStatus &st) {
        try {
            st = call();
            return true;
        } catch (const InjectedThrow &) {
            FUZZ_CHECK(device_.injected);
            checkHoldings();
            return false;
        }
    }

    IsoStatus add(std::uint8_t tree, const std::vector<std::uint8_t> &array, std::uint32_t count) {
        const std::uint8_t *entries = array.empty() ? reinterpret_cast<const std::uint8_t *>("") : array.data();
        IsoStatus st;
        const std::uint64_t callsBefore = device_.calls;
        try {
            st = IsoAddDirectory(handle_, tree, entries, count);
        } catch (const InjectedThrow &) {
            // Only the start of a build writes outside the guard: the 20 sectors of the system area.
            FUZZ_CHECK(device_.injected && startPending_ && device_.calls - callsBefore <= 20);
            checkHoldings();
            ++calls_;
            return ISO_FAULT;
        }
        traceAdd(tree, array, count, st);
        if (st != ISO_INVALID_ARGUMENT) startPending_ = false;
        FUZZ_CHECK((st == ISO_OK || st == ISO_INVALID_ARGUMENT || st == ISO_WRONG_PHASE ||
                    st == ISO_DIRECTORY_TRANSFER_FAILED || st == ISO_OUT_OF_MEMORY || st == ISO_FAULT));
        checkInjected(st, "IsoAddDirectory");
        if (st == ISO_DIRECTORY_TRANSFER_FAILED) FUZZ_CHECK(device_.injected || device_.refused);
        if (tree != 1 && tree != 2) FUZZ_CHECK(st == ISO_INVALID_ARGUMENT);
        if (format5()) FUZZ_CHECK(st == ISO_WRONG_PHASE || st == ISO_INVALID_ARGUMENT);
        if (finished_) FUZZ_CHECK(st == ISO_WRONG_PHASE || st == ISO_INVALID_ARGUMENT);
        ++calls_;
        return st;
    }

    // Adds the tree in the documented order and finishes; allOk when every addition gave 0.
    IsoStatus addTree(const Node &root, std::uint8_t gapByte, bool &allOk) {
        std::vector<const Node *> dirs;
        preorder(root, dirs);
        allOk = true;
        for (const Node *d : dirs) {
            const std::vector<std::uint8_t> array = elements(*d);
            allOk = add(ISO_TREE_ISO9660, array, static_cast<std::uint32_t>(d->children.size())) == ISO_OK && allOk;
        }
        if (joliet()) {
            if ((gapByte & 1) != 0) FUZZ_CHECK(IsoSetJolietGap(handle_, gapByte >> 1) == ISO_OK);
            for (const Node *d : dirs) {
                const std::vector<std::uint8_t> array = elements(*d);
                allOk = add(ISO_TREE_JOLIET, array, static_cast<std::uint32_t>(d->children.size())) == ISO_OK && allOk;
            }
        }
        IsoVolumeText text{};
        std::memcpy(text.date, "2024010203040500", 16);
        std::memcpy(text.volumeId, "FUZZ", 4);
        std::memcpy(text.applicationId, "BUILD_TREE", 10);
        return finishWith(&text);
    }

    void tree(Cursor &in) {
        const std::uint8_t shape = in.u8();
        Node root;
        const int chain = (shape & 0x80) != 0 ? 60 + (shape & 15) : 0;
        if (chain != 0) makeChain(in, root, chain);
        else {
            TreeBudget budget;
            makeChildren(in, root, 1, budget);
        }
        const std::uint8_t gapByte = in.u8();
        const bool firstOfBuild = calls_ == 0 && !finished_;
        const bool freshMedium = device_.bytes.empty();
        bool allOk = true;
        const IsoStatus st = addTree(root, gapByte, allOk);
        const bool clean = firstOfBuild && allOk && !format5();
        if (firstOfBuild && !format5() && !header_.injects()) {
            // A directory whose name the reader would cut (it looks like a version suffix) would
            // read back under another name: the directory holding it is refused, and only then.
            FUZZ_CHECK(allOk == directoryNamesReadBack(root));
        }
        if (clean && !header_.injects()) {
            // A well-formed tree finishes, unless it is deeper than the layout can record.
            const bool finishes = st == ISO_OK || st == ISO_TOO_DEEP || (st == ISO_NO_ENTRIES && root.children.empty());
            if (!finishes) std::fprintf(stderr, "build_tree: a well-formed tree did not finish: %u\n", st);
            FUZZ_CHECK(finishes);
            FUZZ_CHECK((st == ISO_TOO_DEEP) == (chain > 65));
        }
        if (clean && st == ISO_OK && header_.injects() && freshMedium) {
            // Every call reported success although failures were injected: the image must be the
            // one built without them.
            absorbed_ = Absorbed{true, device_.bytes, root, gapByte};
        }
        wellFormed_ = clean && st == ISO_OK && !header_.injects();
        if (wellFormed_) tree_ = std::move(root);
    }

    // Builds the tree of an absorbed-failure build again without injection and compares.
    void checkAbsorbed() {
        if (!absorbed_.pending) return;
        Absorbed a = std::move(absorbed_);
        absorbed_ = Absorbed{};
        static const Header kNone;
        device_.header = &kNone;
        device_.injected = device_.refused = false;
#if defined(ISOKIT_TEST_HOOKS)
        testhooks::failAllocationAt(0);
#endif
        open(options_);
        bool allOk = true;
        FUZZ_CHECK(addTree(a.root, a.gapByte, allOk) == ISO_OK && allOk);
        if (device_.bytes != a.image) {
            std::fprintf(stderr, "build_tree: the build that reported success differs in sectors");
            const std::size_t n = std::max(device_.bytes.size(), a.image.size());
            for (std::size_t at = 0, shown = 0; at < n && shown < 8; at += kSectorBytes) {
                const bool same = at + kSectorBytes <= device_.bytes.size() && at + kSectorBytes <= a.image.size() &&
                                  std::memcmp(&device_.bytes[at], &a.image[at], kSectorBytes) == 0;
                if (!same) std::fprintf(stderr, " %zu", at / kSectorBytes), ++shown;
            }
            std::fprintf(stderr, "\n");
        }
        FUZZ_CHECK(device_.bytes == a.image);
        finished_ = false;
        FUZZ_CHECK(IsoClose() == ISO_OK);
        device_.header = &header_;
    }

    void addRaw(Cursor &in) {
        const std::uint8_t treeByte = in.u8();
        const std::uint8_t tree = treeByte % 8 == 7 ? static_cast<std::uint8_t>(treeByte >> 3) : 1 + treeByte % 2;
        const std::uint32_t count = in.u8();
        std::vector<std::uint8_t> array;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t kind = in.u8();
            const std::uint32_t size = in.u32();
            const std::uint16_t year = in.u16();
            std::uint8_t head[13] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                     static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24),
                                     0, kind, static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(year >> 8),
                                     0, 0, 0, 0, 0};
            for (int k = 8; k < 13; ++k) head[k] = in.u8();
            array.insert(array.end(), head, head + 13);
            std::size_t got = 0;
            const std::uint8_t *name = in.take(in.u8(), got);
            array.insert(array.end(), name, name + got);
            array.push_back(0);
        }
        const IsoStatus st = add(tree, array, count);
        // Elements that would not read back as given are refused before anything is written.
        if (refusedByShape(tree, array, count)) FUZZ_CHECK(st == ISO_INVALID_ARGUMENT);
        wellFormed_ = false;
    }

    // An element the builder must refuse whatever the state: a kind other than 0, 1 and 2; an
    // ISO 9660 identifier that would be the single byte of a "." or ".." record; a directory name
    // ending in ';' and one character. The elements are parsed as the library parses them: each
    // name ends at its first zero byte.
    bool refusedByShape(std::uint8_t tree, const std::vector<std::uint8_t> &array, std::uint32_t count) const {
        const bool suffix = (options_ & 1) == 0;
        for (std::size_t at = 0, i = 0; i < count && at + 13 < array.size(); ++i) {
            const std::uint8_t kind = array[at + 5];
            const char *name = reinterpret_cast<const char *>(&array[at + 13]);
            const std::size_t n = strnlen(name, array.size() - at - 13);
            if (kind > ISO_KIND_DIRECTORY) return true;
            const bool bare = !suffix || kind == ISO_KIND_DIRECTORY;
            if (tree == ISO_TREE_ISO9660 && bare && n == 1 && (name[0] == 0 || name[0] == 1)) return true;
            if (kind == ISO_KIND_DIRECTORY && n > 2 && name[n - 2] == ';') return true;
            at += 14 + n;
        }
        return false;
    }

    void gap(Cursor &in) {
        const std::uint8_t g = in.u8();
        const std::uint32_t sectors = g < 128 ? g : in.u32();
        if (tracing()) std::fprintf(stderr, "IsoSetJolietGap(%u)\n", sectors);
        FUZZ_CHECK(IsoSetJolietGap(handle_, sectors) == ISO_OK);
    }

    static IsoVolumeText textFrom(Cursor &in) {
        IsoVolumeText text;
        std::memset(&text, 0, sizeof text);
        std::size_t got = 0;
        const std::uint8_t *bytes = in.take(sizeof text, got);
        std::memcpy(&text, bytes, got);
        return text;
    }

    IsoStatus finishWith(const IsoVolumeText *text) {
        IsoStatus st = ISO_OK;
        const bool wasFinished = finished_;
        if (!unguarded([&] { return IsoFinishImage(handle_, text); }, st)) {
            finished_ = false;  // phase 2, but nothing to read back
            return ISO_FAULT;
        }
        trace("IsoFinishImage", st);
        FUZZ_CHECK((st == ISO_OK || st == ISO_TOO_DEEP || st == ISO_INVALID_ARGUMENT ||
                    st == ISO_DIRECTORY_TRANSFER_FAILED || st == ISO_OUT_OF_MEMORY || st == ISO_READ_FAILED ||
                    st == ISO_WRITE_FAILED || st == ISO_NO_ENTRIES || st == ISO_NOT_READY || st == ISO_WRONG_PHASE ||
                    st == ISO_UNPLACED_DIRECTORIES));
        checkInjected(st, "IsoFinishImage");
        if (wasFinished) FUZZ_CHECK(st == ISO_WRONG_PHASE);
        if (format5()) FUZZ_CHECK(st == ISO_NOT_READY);
        if (st == ISO_OK) {
            const std::uint32_t start = IsoGetDataStart(handle_);
            const std::uint32_t end = IsoGetVolumeEnd(handle_);
            FUZZ_CHECK(start >= 19 && end >= start);
            finished_ = true;
        }
        return st;
    }

    void finish(Cursor &in) {
        const IsoVolumeText text = textFrom(in);
        finishWith(&text);
        wellFormed_ = false;
    }

    void rewrite(Cursor &in) {
        const IsoVolumeText text = textFrom(in);
        IsoStatus st = ISO_OK;
        if (unguarded([&] { return IsoWriteDescriptors(handle_, &text); }, st)) {
            FUZZ_CHECK(st == ISO_OK || st == ISO_WRITE_FAILED);
            if (st == ISO_WRITE_FAILED) FUZZ_CHECK(device_.injected || device_.refused);
        }
        wellFormed_ = false;
    }

    void restart() {
        settle();
        trace("IsoRestartBuild", ISO_OK);
        FUZZ_CHECK(IsoRestartBuild() == ISO_OK);
        startPending_ = true;
    }

    void misuse() {
        const std::uint8_t one[14] = {0, 0, 0, 0, 0, 0, 0xD0, 0x07, 1, 1, 0, 0, 0, 'X'};
        FUZZ_CHECK(IsoAddDirectory(handle_, 0, one, 1) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoAddDirectory(handle_, 3, one, 1) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoAddDirectory(handle_, 1, nullptr, 0) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoAddDirectory(otherHandle(handle_), 1, one, 1) == ISO_WRONG_HANDLE);
        FUZZ_CHECK(IsoFinishImage(handle_, nullptr) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoWriteDescriptors(handle_, nullptr) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoGetDataStart(otherHandle(handle_)) == 0 && IsoGetVolumeEnd(otherHandle(handle_)) == 0);
        std::uint32_t size = 0;
        FUZZ_CHECK(IsoListEntries(handle_, nullptr, 0, &size, nullptr, nullptr) == ISO_WRONG_MODE);
        FUZZ_CHECK(IsoExtract(handle_, 1, 0, 0) == ISO_WRONG_MODE);
        FUZZ_CHECK(IsoWalkTree(handle_, ISO_WALK_EXTRACT, nullptr) == ISO_WRONG_MODE);
        if (finished_) FUZZ_CHECK(IsoGetVolumeEnd(handle_) >= IsoGetDataStart(handle_));
    }

    void reopen(std::uint8_t options) {
        settle();
        FUZZ_CHECK(IsoClose() == ISO_OK);
        open(options);
    }

    // A finished build is read back before the builder moves on; the build is then opened anew.
    void settle() {
        if (!finished_) {
            resetBuild();
            return;
        }
        std::vector<std::uint8_t> image = device_.bytes;
        const bool wellFormed = wellFormed_;
        const Node tree = tree_;
        const std::uint32_t dataStart = IsoGetDataStart(handle_);
        const std::uint32_t volumeEnd = IsoGetVolumeEnd(handle_);
        FUZZ_CHECK(IsoClose() == ISO_OK);
#if defined(ISOKIT_TEST_HOOKS)
        FUZZ_CHECK(testhooks::liveBlocks() == 0);
        testhooks::failAllocationAt(0);
#endif
        readImage(image.data(), image.size());
        checkAbsorbed();
        if (wellFormed) {
            const bool contents = std::uint64_t{volumeEnd} * kSectorBytes <= kContentImageBytes;
            if (contents) writeContents(tree, dataStart, volumeEnd, image);
            const bool suffix = (options_ & 1) == 0;
            compareWithTree(image, tree, suffix, contents);
            if (joliet()) {
                // With the Joliet descriptor turned into a boot record the reader takes the primary.
                image[17 * kSectorBytes] = 0;
                compareWithTree(image, tree, suffix, contents);
            }
        }
        const std::uint8_t options = options_;
        open(options);
    }

    // Writes each file's contents at its extent, as the host does after the build: from the data
    // start, in the order the files were added, each rounded up to whole sectors.
    static void writeContents(const Node &tree, std::uint32_t dataStart, std::uint32_t volumeEnd,
                              std::vector<std::uint8_t> &image) {
        image.resize(std::size_t{volumeEnd} * kSectorBytes, 0);
        std::vector<const Node *> files;
        filesInOrder(tree, files);
        std::uint64_t sector = dataStart;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Node &f = *files[i];
            for (std::uint64_t b = 0; b < f.size; ++b) image[sector * kSectorBytes + b] = contentByte(i, b);
            sector += (std::uint64_t{f.size} + kSectorBytes - 1) / kSectorBytes;
        }
        FUZZ_CHECK(sector == volumeEnd);
    }

    Device &device_;
    const Header &header_;
    std::uint32_t handle_ = 0;
    std::uint8_t options_ = 0;
    bool finished_ = false;
    bool startPending_ = true;  // the next IsoAddDirectory starts the build
    bool wellFormed_ = false;
    int calls_ = 0;
    Node tree_;
    struct Absorbed {
        bool pending = false;
        std::vector<std::uint8_t> image;
        Node root;
        std::uint8_t gapByte = 0;
    } absorbed_;
};

}  // namespace

int buildTree(const std::uint8_t *data, std::size_t size) {
    Cursor in(data, size);
    Header header;
    header.options = in.u8();
    const std::uint8_t failures = std::min<std::uint8_t>(in.u8(), 6);
    for (std::uint8_t i = 0; i < 6; ++i) {
        const std::uint16_t k = in.u16();
        if (i < failures && k != 0) header.failCalls.push_back(k);
    }
    header.throwAtCall = in.u16();
    header.allocFailAt = in.u16();
    Device device;
    device.header = &header;
    gDevice = &device;
    IsoClose();
#if defined(ISOKIT_TEST_HOOKS)
    FUZZ_CHECK(testhooks::liveBlocks() == 0);
    testhooks::failAllocationAt(header.allocFailAt);
#endif
    Builder builder(device, header);
    builder.open(header.options);
    builder.run(in);
#if defined(ISOKIT_TEST_HOOKS)
    FUZZ_CHECK(testhooks::liveBlocks() == 0);
    testhooks::failAllocationAt(0);
#endif
    std::setlocale(LC_CTYPE, "C");
    gDevice = nullptr;
    return 0;
}

}  // namespace isokit::fuzz
