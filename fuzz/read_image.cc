// read_image.cc -- fuzz target: whatever bytes are offered as an image, the reader survives them.
//
// Two input forms:
//
//   raw          any input that does not begin with "IKR1" is the image itself, sector 0 first;
//                a partial last sector reads as if zero-filled, sectors past the end fail to read.
//   controlled   "IKR1", a 53-byte header, then the image's stored sectors:
//
//     OFFSET  SIZE  MEANING
//     0       1     stride: each stored sector keeps its first 2048 >> (value % 5) bytes, the rest
//                   of the sector is zero (small seeds for sectors that are mostly zero)
//     1       1     flags: 1 querySessions present, 2 it reports the table filled (returns 1),
//                   4 no visitEntry, 8 readSectors reports success as 0x80 instead of 1
//     2       4     session start written by querySessions
//     6       4     sector at which the stored sectors begin; sectors below it read as zeros
//     10      4     throw from the n-th callback call (0: never)
//     14      2     fail the n-th allocation (0: never)
//     16      2     receiveData returns 1 (abort) at its n-th call (0: never)
//     18      2     receiveData returns 3 (stop the entry) at its n-th call (0: never)
//     20      1     number of read failures used below (at most 8)
//     21      32    8 failures, u32 each: bit 31 set fails the n-th readSectors call, otherwise
//                   every read touching that sector fails
//
// Each run opens the image, lists the root, enters every subdirectory of the root and comes back,
// walks the tree in all three modes, extracts every entry by position, by name and all at once,
// descends as deep as the tree goes and moves back with IsoSetLevel, then closes. Every callback
// checks its arguments; every status is checked against the documented set; after every call the
// library holds exactly the blocks of its entry list, and after IsoClose none.
//
// On top of the public interface, the run walks the tree once more through the reader's internal
// walk in its collection mode, which reports each subdirectory just before the walk reads it: this
// attributes every sector read to one directory, so the target can check that no directory reads
// more sectors than its own "." record claims (or, without one, than the stop sector allows), that
// no directory extent is entered twice in one walk, and that no sector's records are listed for two
// directories: a sector one directory read and went past is read by no other directory of the walk.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/memory.h"
#include "fuzz_support.h"
#include "reader/reader.h"

namespace isokit::fuzz {
namespace {

constexpr std::uint8_t kMagic[4] = {'I', 'K', 'R', '1'};
constexpr std::size_t kHeaderBytes = 53;
constexpr std::uint32_t kSectorBytes = ISO_SECTOR_SIZE;
// receiveData stops an entry once this much of it has arrived: a hostile size field may claim
// 4 GiB, and streaming it in full proves nothing more than streaming its first chunks.
constexpr std::uint64_t kDeliverCap = 256 * 1024;
// Bounds on the work the run asks for, so that one input stays fast.
constexpr std::size_t kMaxEntriesTried = 64;
constexpr int kMaxDescent = 70;

struct Setup {
    bool controlled = false;
    std::uint32_t strideBytes = kSectorBytes;
    bool querySessions = false;
    std::uint8_t queryResult = 0;
    std::uint32_t sessionStart = 0;
    bool visitEntry = true;
    std::uint8_t readOkValue = 1;
    std::uint32_t baseSector = 0;
    std::uint64_t throwAtCall = 0;
    std::uint64_t allocFailAt = 0;
    std::uint64_t abortAtCall = 0;
    std::uint64_t stopAtCall = 0;
    std::vector<std::uint32_t> failSectors;
    std::vector<std::uint64_t> failCalls;
    const std::uint8_t *image = nullptr;
    std::size_t imageBytes = 0;

    // Same input, same outcome in every step: no failure depends on how many calls came before.
    bool deterministic() const {
        return failCalls.empty() && throwAtCall == 0 && allocFailAt == 0 && abortAtCall == 0 && stopAtCall == 0;
    }
};

Setup parse(const std::uint8_t *data, std::size_t size) {
    Setup s;
    if (size < sizeof kMagic + kHeaderBytes || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        s.image = data;
        s.imageBytes = size;
        return s;
    }
    Cursor in(data + sizeof kMagic, size - sizeof kMagic);
    s.controlled = true;
    s.strideBytes = kSectorBytes >> (in.u8() % 5);
    const std::uint8_t flags = in.u8();
    s.querySessions = (flags & 1) != 0;
    s.queryResult = (flags & 2) != 0 ? 1 : static_cast<std::uint8_t>(flags >> 4);
    s.visitEntry = (flags & 4) == 0;
    s.readOkValue = (flags & 8) != 0 ? 0x80 : 1;
    s.sessionStart = in.u32();
    s.baseSector = in.u32();
    s.throwAtCall = in.u32();
    s.allocFailAt = in.u16();
    s.abortAtCall = in.u16();
    s.stopAtCall = in.u16();
    const std::uint8_t failures = std::min<std::uint8_t>(in.u8(), 8);
    for (std::uint8_t i = 0; i < 8; ++i) {
        const std::uint32_t f = in.u32();
        if (i >= failures) continue;
        if ((f & 0x80000000u) != 0) s.failCalls.push_back(f & 0x7FFFFFFFu);
        else s.failSectors.push_back(f);
    }
    s.image = in.rest(s.imageBytes);
    return s;
}

struct Read {
    std::uint32_t sector;
    std::uint32_t count;
};

// One streamed entry as receiveData sees it.
struct Stream {
    bool open = false;
    std::string name;
    std::uint64_t size = 0;
    std::uint64_t delivered = 0;
    std::uint32_t chunk = 0;
};

// Counts of what the callbacks saw during one operation.
struct Seen {
    std::uint32_t visits = 0, visitedFiles = 0, visitedDirectories = 0;
    std::uint64_t visitedBytes = 0;
    std::uint32_t announced = 0, fileStarts = 0, otherStarts = 0, completed = 0;
};

struct Run {
    const Setup &setup;
    std::uint64_t callbackCalls = 0;
    std::uint64_t readCalls = 0;
    std::uint64_t receiveCalls = 0;
    bool threw = false;
    const void *lastReadBuffer = nullptr;
    bool tracking = false;
    std::vector<Read> reads;
    Stream stream;
    Seen seen;

    explicit Run(const Setup &s) : setup(s) {}

    void countCall() {
        ++callbackCalls;
        if (callbackCalls == setup.throwAtCall) {
            threw = true;
            throw InjectedThrow();
        }
    }

    // Copies sector n of the image into out; false when it lies past the image's end.
    bool fetch(std::uint64_t n, std::uint8_t *out) const {
        std::memset(out, 0, kSectorBytes);
        if (n < setup.baseSector) return true;
        const std::uint64_t offset = (n - setup.baseSector) * setup.strideBytes;
        if (offset >= setup.imageBytes) return false;
        const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(setup.strideBytes, setup.imageBytes - offset));
        std::memcpy(out, setup.image + offset, have);
        return true;
    }
};

Run *gRun = nullptr;

std::uint8_t querySessions(IsoSessionTable *table) {
    Run &run = *gRun;
    run.countCall();
    FUZZ_CHECK(table != nullptr);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(table);
    for (std::size_t i = 0; i < sizeof *table; ++i) FUZZ_CHECK(bytes[i] == 0);
    table->count = 1;
    table->start[0] = run.setup.sessionStart;
    return run.setup.queryResult;
}

std::uint8_t readSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    Run &run = *gRun;
    run.countCall();
    ++run.readCalls;
    FUZZ_CHECK(buffer != nullptr);
    FUZZ_CHECK(count >= 1 && count <= kMaxChunkBytes / kSectorBytes);
    if (run.tracking) run.reads.push_back({sector, count});
    run.lastReadBuffer = buffer;
    for (std::uint64_t k : run.setup.failCalls)
        if (k == run.readCalls) return 0;
    auto *out = static_cast<std::uint8_t *>(buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t n = std::uint64_t{sector} + i;
        for (std::uint32_t f : run.setup.failSectors)
            if (f == n) return 0;
        if (!run.fetch(n, out + std::size_t{i} * kSectorBytes)) return 0;
    }
    return run.setup.readOkValue;
}

bool allZero(const void *data, std::uint32_t length) {
    const auto *p = static_cast<const std::uint8_t *>(data);
    return std::all_of(p, p + length, [](std::uint8_t b) { return b == 0; });
}

std::uint8_t receiveData(const char *path, const IsoEntryInfo *info, const void *data, std::uint32_t length,
                         std::uint8_t readOk, std::uint8_t continued, std::uint8_t last) {
    Run &run = *gRun;
    run.countCall();
    ++run.receiveCalls;
    checkPath(path);
    checkEntryInfo(info);
    FUZZ_CHECK(continued <= 1 && last <= 1);
    if (info->kind == ISO_KIND_DIRECTORY) {
        FUZZ_CHECK(data == nullptr && length == 0 && readOk == 0 && continued == 1 && last == 1);
        ++run.seen.announced;
        return 1;  // would abort a file; for an announcement it must be ignored
    }
    Stream &st = run.stream;
    const std::uint64_t size = entrySize(*info);
    if (continued == 0) {
        st = Stream{true, IsoEntryName(info), size, 0, 0};
        if (info->kind == ISO_KIND_OTHER) ++run.seen.otherStarts;
        else ++run.seen.fileStarts;
    } else {
        // A continuation belongs to the entry begun last, which was neither finished nor stopped.
        FUZZ_CHECK(st.open);
        FUZZ_CHECK(st.name == IsoEntryName(info) && st.size == size);
    }
    FUZZ_CHECK(data != nullptr);
    FUZZ_CHECK(length <= kMaxChunkBytes);
    FUZZ_CHECK(st.delivered + length <= size);
    if (last == 0) {
        // Every chunk but the last is a full buffer, a whole number of sectors, and more follows.
        FUZZ_CHECK(length > 0 && length % kSectorBytes == 0);
        FUZZ_CHECK(st.chunk == 0 || length == st.chunk);
        FUZZ_CHECK(st.delivered + length < size);
        st.chunk = length;
    } else {
        FUZZ_CHECK(st.delivered + length == size);
        FUZZ_CHECK(st.chunk == 0 || length <= st.chunk);
    }
    if (length > 0) {
        if (readOk == 0) {
            FUZZ_CHECK(allZero(data, length));
        } else {
            // Read straight into the working buffer and handed over from there.
            FUZZ_CHECK(readOk == run.setup.readOkValue);
            FUZZ_CHECK(data == run.lastReadBuffer);
        }
    }
    st.delivered += length;
    std::uint8_t result = 0;
    if (run.receiveCalls == run.setup.abortAtCall) result = 1;
    else if (run.receiveCalls == run.setup.stopAtCall) result = 3;
    else if (last == 0 && st.delivered >= kDeliverCap) result = 3;
    if (last != 0) ++run.seen.completed;
    if (last != 0 || result != 0) st.open = false;
    return result;
}

std::uint8_t visitEntry(const char *path, const IsoEntryInfo *info) {
    Run &run = *gRun;
    run.countCall();
    checkPath(path);
    checkEntryInfo(info);
    ++run.seen.visits;
    if (info->kind == ISO_KIND_DIRECTORY) ++run.seen.visitedDirectories;
    else if (info->kind != ISO_KIND_OTHER) ++run.seen.visitedFiles, run.seen.visitedBytes += entrySize(*info);
    else fail("an entry of kind 3 was visited", __FILE__, __LINE__);
    return 0xFF;  // not examined
}

// One entry of a listing, as the host sees it.
struct Listed {
    std::uint8_t kind;
    std::uint64_t size;
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Listed &) const = default;
};
using Listing = std::vector<Listed>;

std::int32_t level(std::uint32_t handle) {
    std::int32_t depth = -1;
    FUZZ_CHECK(IsoGetLevel(handle, &depth) == ISO_OK);
    FUZZ_CHECK(depth >= 0 && depth <= 65);
    return depth;
}

// Between calls the library holds its entry list and nothing else.
void checkHoldings() {
#if defined(ISOKIT_TEST_HOOKS)
    FUZZ_CHECK(testhooks::liveBlocks() == static_cast<std::int64_t>(context().read.entryCount));
#endif
}

// Lists the current directory with the size-query protocol and checks every record.
Listing list(std::uint32_t handle) {
    std::uint32_t size = 0;
    IsoStatus st;
    try {
        st = IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr);
    } catch (const InjectedThrow &) {
        fail("IsoListEntries let an exception through", __FILE__, __LINE__);
    }
    if (st == ISO_NOT_READY) return {};  // a current directory without entries
    FUZZ_CHECK(st == ISO_BUFFER_TOO_SMALL);
    FUZZ_CHECK(size >= 15);
    // One byte short: refused again, nothing written.
    std::vector<std::uint8_t> shortBuffer(size - 1, 0xEE);
    std::uint32_t again = 0;
    FUZZ_CHECK(IsoListEntries(handle, shortBuffer.data(), size - 1, &again, nullptr, nullptr) == ISO_BUFFER_TOO_SMALL);
    FUZZ_CHECK(again == size);
    FUZZ_CHECK(std::all_of(shortBuffer.begin(), shortBuffer.end(), [](std::uint8_t b) { return b == 0xEE; }));

    std::vector<std::uint8_t> buffer(size);
    std::uint32_t written = 0, count = 0;
    std::int32_t depth = -1;
    FUZZ_CHECK(IsoListEntries(handle, buffer.data(), size, &written, &depth, &count) == ISO_OK);
    FUZZ_CHECK(written == size && count >= 1);
    FUZZ_CHECK(depth == level(handle));
    Listing out;
    std::size_t at = 0;
    while (at < size) {
        FUZZ_CHECK(size - at >= 14);
        const auto *info = reinterpret_cast<const IsoEntryInfo *>(buffer.data() + at);
        const std::size_t n = strnlen(IsoEntryName(info), size - at - 13);
        FUZZ_CHECK(n < size - at - 13);  // the name's NUL lies inside the listing
        checkEntryInfo(info);
        out.push_back({info->kind, entrySize(*info), std::string(IsoEntryName(info), n),
                       std::vector<std::uint8_t>(buffer.data() + at, buffer.data() + at + 14 + n)});
        at += 14 + n;
    }
    FUZZ_CHECK(out.size() == count);
    checkHoldings();
    return out;
}

// Runs an entry point that has no fault guard; an injected exception may come out of it.
template <typename Call>
bool unguarded(Run &run, Call &&call, IsoStatus &status) {
    run.stream = Stream{};
    try {
        status = call();
        return true;
    } catch (const InjectedThrow &) {
        FUZZ_CHECK(run.threw);
        checkHoldings();
        return false;
    }
}

IsoStatus guardedCall(Run &run, IsoStatus (*call)(std::uint32_t, std::uintptr_t, std::uint8_t, std::uint8_t),
                      std::uint32_t handle, std::uintptr_t selector, std::uint8_t all, std::uint8_t cont) {
    run.stream = Stream{};
    try {
        return call(handle, selector, all, cont);
    } catch (const InjectedThrow &) {
        fail("IsoExtract let an exception through", __FILE__, __LINE__);
    }
}

bool oneOf(IsoStatus st, std::initializer_list<IsoStatus> allowed) {
    return std::find(allowed.begin(), allowed.end(), st) != allowed.end();
}

// Sectors one directory read may take: the "." record's claim when the directory's first record is
// its "." record, else up to the stop sector. At least the first sector is always read.
std::uint64_t readAllowance(const Run &run, std::uint64_t firstSector) {
    std::uint8_t sector[kSectorBytes];
    if (!run.fetch(firstSector, sector)) return 1;
    const bool dotFirst = sector[0] > 32 && sector[32] == 1 && sector[33] == 0;
    if (dotFirst) {
        const std::uint32_t claim = std::uint32_t{sector[10]} | (std::uint32_t{sector[11]} << 8) |
                                    (std::uint32_t{sector[12]} << 16) | (std::uint32_t{sector[13]} << 24);
        return std::max<std::uint64_t>(1, (std::uint64_t{claim} + kSectorBytes - 1) / kSectorBytes);
    }
    // The stop sector may be compared with or without the session start: allow the larger.
    const std::uint64_t limit = std::uint64_t{context().read.limitSector} + context().sessionStart();
    return limit > firstSector ? limit - firstSector : 1;
}

// The reads of one directory: single sectors, consecutive from its first sector, within allowance.
void checkDirectoryReads(const Run &run, std::size_t from, std::size_t to, std::uint64_t firstSector,
                         std::uint64_t extra) {
    const std::uint64_t allowance = readAllowance(run, firstSector);
    FUZZ_CHECK(to - from <= allowance + extra);
    for (std::size_t i = from; i < to && i < from + allowance; ++i) {
        FUZZ_CHECK(run.reads[i].count == 1);
        FUZZ_CHECK(run.reads[i].sector == firstSector + (i - from));
    }
}

struct Collector {
    Run *run;
    std::int32_t startDepth;
    std::uint32_t sessionStart;
    std::vector<std::uint32_t> entered;
    std::vector<std::size_t> readMarks;
};

Status collect(void *opaque, std::uint32_t lvl, std::uint32_t firstSector, const char *name) {
    auto &c = *static_cast<Collector *>(opaque);
    FUZZ_CHECK(name != nullptr && strnlen(name, kMaxNameBytes + 1) <= kMaxNameBytes);
    FUZZ_CHECK(lvl >= static_cast<std::uint32_t>(c.startDepth) + 1);
    FUZZ_CHECK(lvl <= static_cast<std::uint32_t>(c.startDepth) + 66);
    c.entered.push_back(firstSector);
    c.readMarks.push_back(c.run->reads.size());
    return Status::Ok;
}

// Walks the current directory's subtree with the internal walk and checks what every directory read.
void collectWalk(Run &run, std::uint32_t handle) {
    const std::int32_t depth = level(handle);
    const std::uint32_t startSector = context().read.levelSectors[depth];
    Collector c{&run, depth, context().sessionStart(), {}, {}};
    run.reads.clear();
    run.tracking = true;
    IsoTreeTotals totals{};
    Status st = Status::Ok;
    bool completed = false;
    try {
        st = reader::IsoWalk(reader::WalkCollect, totals, &collect, &c);
        completed = true;
    } catch (const InjectedThrow &) {
        FUZZ_CHECK(run.threw);
    }
    run.tracking = false;
    checkHoldings();
    if (!completed) return;
    FUZZ_CHECK(oneOf(toC(st), {ISO_OK, ISO_TOO_DEEP, ISO_OUT_OF_MEMORY, ISO_READ_FAILED}));
    FUZZ_CHECK(level(handle) == depth);
    // No directory extent is entered twice in one walk.
    std::vector<std::uint32_t> sorted = c.entered;
    std::sort(sorted.begin(), sorted.end());
    FUZZ_CHECK(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
    FUZZ_CHECK(!std::binary_search(sorted.begin(), sorted.end(), startSector));
    // Each subdirectory's reads follow its report; the last one is followed by the start's re-read.
    // Every sector a directory read before its last read gave that directory records (or none, an
    // empty one): no other directory of the walk may read it, nor begin there. The last read may be
    // where the next directory begins, whose "." ended this one.
    std::map<std::uint64_t, std::size_t> owner;
    for (std::size_t i = 0; i < c.entered.size(); ++i) {
        const bool lastOne = i + 1 == c.entered.size();
        const std::size_t to = lastOne ? run.reads.size() : c.readMarks[i + 1];
        const std::uint64_t extra = lastOne ? readAllowance(run, std::uint64_t{startSector} + c.sessionStart) : 0;
        checkDirectoryReads(run, c.readMarks[i], to, std::uint64_t{c.entered[i]} + c.sessionStart, extra);
        for (std::size_t k = c.readMarks[i]; k + 1 < to; ++k) {
            const auto [at, added] = owner.emplace(run.reads[k].sector, i);
            FUZZ_CHECK(added || at->second == i);
        }
    }
    for (std::size_t i = 0; i < c.entered.size(); ++i) {
        const auto at = owner.find(std::uint64_t{c.entered[i]} + c.sessionStart);
        FUZZ_CHECK(at == owner.end() || at->second == i);
    }
    if (c.entered.empty()) FUZZ_CHECK(run.reads.empty());
    run.reads.clear();
}

class Explorer {
public:
    Explorer(Run &run, std::uint32_t handle) : run_(run), handle_(handle) {}

    void explore() {
        Listing root = list(handle_);
        FUZZ_CHECK(!root.empty());
        FUZZ_CHECK(level(handle_) == 0);
        enterEachAndReturn(root);
        walks();
        extractions();
        descendAndClimb();
        collectWalk(run_, handle_);
        misuse();
    }

private:
    bool deterministic() const { return run_.setup.deterministic(); }

    // IsoEnterDirectory with its documented outcomes; checks the reads it made.
    IsoStatus enter(const std::string &name, bool &threw) {
        const std::int32_t before = level(handle_);
        const Listing current = list(handle_);
        run_.reads.clear();
        run_.tracking = true;
        IsoStatus st = ISO_OK;
        threw = !unguarded(run_, [&] { return IsoEnterDirectory(handle_, name.c_str()); }, st);
        run_.tracking = false;
        if (!threw) {
            FUZZ_CHECK(oneOf(st, {ISO_OK, ISO_NO_ENTRIES, ISO_READ_FAILED, ISO_TOO_DEEP}));
            if (before == 65) FUZZ_CHECK(st == ISO_TOO_DEEP || st == ISO_NO_ENTRIES);
            if (st == ISO_TOO_DEEP) FUZZ_CHECK(before == 65);
            if (!run_.reads.empty()) checkDirectoryReads(run_, 0, run_.reads.size(), run_.reads[0].sector, 0);
        }
        if (threw || st != ISO_OK) {
            FUZZ_CHECK(level(handle_) == before);
            FUZZ_CHECK(list(handle_) == current);
        } else {
            FUZZ_CHECK(level(handle_) == before + 1);
        }
        run_.reads.clear();
        return threw ? ISO_FAULT : st;
    }

    IsoStatus setLevel(std::uint32_t target, bool &threw) {
        const std::int32_t before = level(handle_);
        const Listing current = list(handle_);
        IsoStatus st = ISO_OK;
        threw = !unguarded(run_, [&] { return IsoSetLevel(handle_, target); }, st);
        const std::int32_t wanted = static_cast<std::int32_t>(target & 0xFF);
        if (!threw) {
            if (wanted > before) FUZZ_CHECK(st == ISO_INVALID_ARGUMENT);
            else FUZZ_CHECK(oneOf(st, {ISO_OK, ISO_NO_ENTRIES, ISO_READ_FAILED}));
        }
        if (threw || st != ISO_OK) {
            FUZZ_CHECK(level(handle_) == before);
            FUZZ_CHECK(list(handle_) == current);
        } else {
            FUZZ_CHECK(level(handle_) == wanted);
        }
        return threw ? ISO_FAULT : st;
    }

    void enterEachAndReturn(const Listing &root) {
        std::size_t tried = 0;
        for (const Listed &e : root) {
            if (e.kind != ISO_KIND_DIRECTORY || tried++ == kMaxEntriesTried) continue;
            if (level(handle_) != 0) return;  // the root could not be made current again
            bool threw = false;
            if (enter(e.name, threw) != ISO_OK) continue;
            FUZZ_CHECK(!list(handle_).empty());
            if (setLevel(0, threw) == ISO_OK && deterministic()) FUZZ_CHECK(list(handle_) == root);
        }
    }

    void walks() {
        const std::int32_t depth = level(handle_);
        const Listing before = list(handle_);
        IsoTreeTotals results[3] = {};
        IsoStatus statuses[3] = {};
        Seen seen[3] = {};
        bool allRan = true;
        for (int i = 0; i < 3; ++i) {
            const std::uint8_t mode = static_cast<std::uint8_t>(ISO_WALK_TOTALS + static_cast<unsigned>(i));
            IsoTreeTotals totals;
            std::memset(&totals, 0xA5, sizeof totals);
            const IsoTreeTotals untouched = totals;
            run_.seen = Seen{};
            IsoStatus st = ISO_OK;
            if (!unguarded(run_, [&] { return IsoWalkTree(handle_, mode, &totals); }, st)) {
                allRan = false;
                FUZZ_CHECK(level(handle_) == depth);
                continue;
            }
            if (mode == ISO_WALK_VISIT && !run_.setup.visitEntry) {
                FUZZ_CHECK(st == ISO_INVALID_ARGUMENT);
            } else {
                FUZZ_CHECK(oneOf(st, {ISO_OK, ISO_TOO_DEEP, ISO_OUT_OF_MEMORY, ISO_READ_FAILED}));
            }
            if (st != ISO_OK) FUZZ_CHECK(std::memcmp(&totals, &untouched, sizeof totals) == 0);
            FUZZ_CHECK(level(handle_) == depth);
            if (deterministic()) FUZZ_CHECK(list(handle_) == before);
            results[i] = totals;
            statuses[i] = st;
            seen[i] = run_.seen;
        }
        if (!allRan || !deterministic() || !run_.setup.visitEntry) return;
        if (statuses[0] != ISO_OK || statuses[1] != ISO_OK || statuses[2] != ISO_OK) return;
        // The three modes see the same tree.
        for (int i = 1; i < 3; ++i) FUZZ_CHECK(std::memcmp(&results[0], &results[i], sizeof results[0]) == 0);
        const IsoTreeTotals &t = results[0];
        FUZZ_CHECK(seen[1].visitedFiles == t.fileCount);
        FUZZ_CHECK(seen[1].visitedDirectories == t.directoryCount);
        FUZZ_CHECK(seen[1].visitedBytes == t.byteCount);
        FUZZ_CHECK(seen[2].announced == t.directoryCount);
        FUZZ_CHECK(seen[2].fileStarts == t.fileCount);
        FUZZ_CHECK(seen[2].otherStarts == 0);
    }

    void extractOne(std::uintptr_t selector, std::uint8_t all, std::uint8_t cont, std::size_t expectedEntries) {
        const Listing before = list(handle_);
        const std::int32_t depth = level(handle_);
        run_.seen = Seen{};
        const IsoStatus st = guardedCall(run_, &IsoExtract, handle_, selector, all, cont);
        FUZZ_CHECK(oneOf(st, {ISO_OK, ISO_OUT_OF_MEMORY, ISO_READ_FAILED, ISO_ABORTED, ISO_FAULT}));
        if (st == ISO_READ_FAILED) FUZZ_CHECK(cont == 0);
        if (st == ISO_FAULT) FUZZ_CHECK(run_.threw);
        FUZZ_CHECK(level(handle_) == depth);
        FUZZ_CHECK(list(handle_) == before);
        if (deterministic() && st == ISO_OK) {
            FUZZ_CHECK(run_.seen.announced + run_.seen.fileStarts + run_.seen.otherStarts == expectedEntries);
        }
    }

    void extractions() {
        const Listing current = list(handle_);
        if (current.empty()) return;
        const std::size_t n = std::min(current.size(), kMaxEntriesTried);
        for (std::size_t i = 0; i < n; ++i) extractOne(i + 1, 0, static_cast<std::uint8_t>(i & 1), 1);
        for (std::size_t i = 0; i < n; ++i) {
            // A heap copy, so that the selector is a real address above 65535.
            const std::string name = current[i].name;
            extractOne(reinterpret_cast<std::uintptr_t>(name.c_str()), 0, 1, 1);
        }
        if (current.size() <= kMaxEntriesTried) {
            extractOne(0, 1, 1, current.size());
            extractOne(0, 1, 0, current.size());
        }
        FUZZ_CHECK(IsoExtract(handle_, current.size() + 1, 0, 0) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoExtract(handle_, 0, 0, 1) == ISO_INVALID_ARGUMENT);
        const char *missing = "\x7F no such entry \x7F";
        bool present = false;
        for (const Listed &e : current) present = present || e.name == missing;
        if (!present) FUZZ_CHECK(IsoExtract(handle_, reinterpret_cast<std::uintptr_t>(missing), 0, 0) == ISO_INVALID_ARGUMENT);
    }

    void descendAndClimb() {
        bool threw = false;
        for (int step = 0; step < kMaxDescent; ++step) {
            const Listing current = list(handle_);
            auto dir = std::find_if(current.begin(), current.end(),
                                    [](const Listed &e) { return e.kind == ISO_KIND_DIRECTORY; });
            if (dir == current.end()) break;
            const IsoStatus st = enter(dir->name, threw);
            if (st != ISO_OK) break;
        }
        const std::int32_t deepest = level(handle_);
        setLevel(static_cast<std::uint32_t>(deepest + 1), threw);
        if (deepest >= 2) setLevel(static_cast<std::uint32_t>(256 + deepest / 2), threw);
        setLevel(static_cast<std::uint32_t>(level(handle_)), threw);
        setLevel(0, threw);
    }

    void misuse() {
        FUZZ_CHECK(IsoGetLevel(handle_, nullptr) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoEnterDirectory(handle_, nullptr) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoWalkTree(handle_, 0xB0, nullptr) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoWalkTree(handle_, ISO_WALK_TOTALS, nullptr) == ISO_INVALID_ARGUMENT);
        std::uint32_t size = 0;
        FUZZ_CHECK(IsoListEntries(otherHandle(handle_), nullptr, 0, &size, nullptr, nullptr) == ISO_WRONG_HANDLE);
        FUZZ_CHECK(IsoListEntries(handle_, nullptr, 0, nullptr, nullptr, nullptr) == ISO_INVALID_ARGUMENT);
        FUZZ_CHECK(IsoAddDirectory(handle_, ISO_TREE_ISO9660, "", 0) == ISO_WRONG_MODE);
        checkHoldings();
    }

    Run &run_;
    std::uint32_t handle_;
};

}  // namespace

int readImage(const std::uint8_t *data, std::size_t size) {
    const Setup setup = parse(data, size);
    Run run(setup);
    gRun = &run;
    IsoClose();
#if defined(ISOKIT_TEST_HOOKS)
    FUZZ_CHECK(testhooks::liveBlocks() == 0);
    testhooks::failAllocationAt(setup.allocFailAt);
#endif
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.querySessions = setup.querySessions ? &querySessions : nullptr;
    config.readSectors = &readSectors;
    config.receiveData = &receiveData;
    config.visitEntry = setup.visitEntry ? &visitEntry : nullptr;
    std::uint32_t handle = 0;
    try {
        handle = IsoOpen(&config, static_cast<std::uint8_t>(size), nullptr);
    } catch (const InjectedThrow &) {
        fail("IsoOpen let an exception through", __FILE__, __LINE__);
    }
    if (handle == 0) {
        // Refused: closed again, nothing held.
        std::int32_t depth = 0;
        FUZZ_CHECK(IsoGetLevel(1, &depth) == ISO_NOT_READY);
    } else {
        // A second open is refused and changes nothing.
        FUZZ_CHECK(IsoOpen(&config, 4, nullptr) == 0);
        Explorer(run, handle).explore();
        FUZZ_CHECK(IsoClose() == ISO_OK);
        std::int32_t depth = 0;
        FUZZ_CHECK(IsoGetLevel(handle, &depth) == ISO_NOT_READY);
    }
#if defined(ISOKIT_TEST_HOOKS)
    FUZZ_CHECK(testhooks::liveBlocks() == 0);
    testhooks::failAllocationAt(0);
#endif
    gRun = nullptr;
    return 0;
}

}  // namespace isokit::fuzz
