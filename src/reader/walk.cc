// walk.cc -- the depth-first walk over the subtree below the current directory.
//
// The walk keeps no copy of the tree: it re-reads each subdirectory with the directory reader, and
// one pending list per level remembers the subdirectories not yet entered. Bounds that keep any
// image's walk finite and linear:
//   - a directory extent is entered at most once per walk (the start directory's included), so a
//     record pointing at an ancestor or two records sharing a subtree cost one visit, not a cycle or
//     an exponential blow-up; such an entry is still counted, visited and announced;
//   - the pending stack has 66 levels; a subtree reaching below them ends the walk with TooDeep.
// The start directory's list is set aside while the walk runs and put back at its end, whatever
// ends it (a callback's exception included): the start directory is current again without another
// read that could fail.
#include <cstring>

#include "frame/callbacks.h"
#include "frame/context.h"
#include "frame/memory.h"
#include "frame/node_list.h"
#include "reader/reader.h"
#include "reader/reader_internal.h"

namespace isokit::reader {

namespace {

constexpr char kSeparator = '\\';

// One subdirectory met while scanning a directory and not entered yet.
struct PendingSubdirectory {
    PendingSubdirectory *next;
    char *name;  // NUL-terminated, in the node's block
    std::uint32_t extent;
};

using PendingList = NodeList<PendingSubdirectory>;

// Queues a subdirectory of the scanned directory; false when the node cannot be allocated.
bool addPending(PendingList &pending, const IsoEntry &entry) {
    PendingSubdirectory *node = newNamedNode<PendingSubdirectory>(std::strlen(entry.name), entry.name);
    if (node == nullptr) return false;
    node->extent = entry.extent;
    pending.append(node);
    return true;
}

// The path of the directory being scanned, relative to the start: names joined by backslashes. It
// grows as needed; the length at each level is kept, so a name holding a backslash cuts back right.
class WalkPath {
public:
    WalkPath() = default;
    WalkPath(const WalkPath &) = delete;
    WalkPath &operator=(const WalkPath &) = delete;

    const char *text() const { return text_ != nullptr ? text_.get() : ""; }

    // Enters level `level` (1 or deeper) under name; false when memory runs out.
    bool push(int level, const char *name) {
        const std::size_t nameBytes = std::strlen(name);
        const std::size_t start = length_ == 0 ? 0 : length_ + 1;
        const std::size_t need = start + nameBytes + 1;
        if (need > capacity_ && !grow(need)) return false;
        if (start != 0) text_.get()[length_] = kSeparator;
        std::memcpy(text_.get() + start, name, nameBytes + 1);
        lengths_[level - 1] = length_;
        length_ = start + nameBytes;
        return true;
    }
    // Leaves level `level`, back to its parent's path.
    void pop(int level) {
        length_ = lengths_[level - 1];
        text_.get()[length_] = '\0';
    }

private:
    bool grow(std::size_t need) {
        std::size_t capacity = capacity_ == 0 ? 256 : capacity_;
        while (capacity < need) capacity *= 2;
        Owned<char> bigger(static_cast<char *>(allocateBytes(capacity)));
        if (bigger == nullptr) return false;
        if (text_ != nullptr) std::memcpy(bigger.get(), text_.get(), length_ + 1);
        text_ = std::move(bigger);
        capacity_ = capacity;
        return true;
    }

    Owned<char> text_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;
    std::size_t lengths_[kLevelSlots] = {};
};

// The directory extents entered during one walk: open addressing over sector numbers + 1 (0 marks a
// free slot), doubled whenever it is half full.
class ExtentSet {
public:
    ExtentSet() = default;
    ExtentSet(const ExtentSet &) = delete;
    ExtentSet &operator=(const ExtentSet &) = delete;

    bool empty() const { return used_ == 0; }
    bool contains(std::uint32_t extent) const {
        if (slots_ == nullptr) return false;
        for (std::size_t i = home(extent, mask_);; i = (i + 1) & mask_) {
            if (slots_.get()[i] == 0) return false;
            if (slots_.get()[i] == key(extent)) return true;
        }
    }
    // False when memory runs out.
    bool insert(std::uint32_t extent) {
        if ((used_ + 1) * 2 > capacity() && !rehash(capacity() == 0 ? 64 : capacity() * 2)) return false;
        place(slots_.get(), mask_, key(extent));
        ++used_;
        return true;
    }

private:
    static std::uint64_t key(std::uint32_t extent) { return std::uint64_t{extent} + 1; }
    static std::size_t home(std::uint32_t extent, std::size_t mask) {
        return static_cast<std::size_t>((std::uint64_t{extent} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    static void place(std::uint64_t *slots, std::size_t mask, std::uint64_t k) {
        std::size_t i = home(static_cast<std::uint32_t>(k - 1), mask);
        while (slots[i] != 0 && slots[i] != k) i = (i + 1) & mask;
        slots[i] = k;
    }
    std::size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
    bool rehash(std::size_t capacity) {
        Owned<std::uint64_t> bigger(static_cast<std::uint64_t *>(allocateZeroed(capacity * sizeof(std::uint64_t))));
        if (bigger == nullptr) return false;
        for (std::size_t i = 0; i < this->capacity(); ++i) {
            if (slots_.get()[i] != 0) place(bigger.get(), capacity - 1, slots_.get()[i]);
        }
        slots_ = std::move(bigger);
        mask_ = capacity - 1;
        return true;
    }

    Owned<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

// Holds the start directory's list while the walk reads others into the context, and puts it back
// on every exit.
class StartDirectory {
public:
    StartDirectory() : sector_(context().read.levelSectors[context().read.depth]) {}
    StartDirectory(const StartDirectory &) = delete;
    StartDirectory &operator=(const StartDirectory &) = delete;

    std::uint32_t sector() const { return sector_; }

    // Takes the start list out of the context before the first subdirectory replaces it.
    void setAside() {
        if (aside_) return;
        IsoContext &ctx = context();
        entries_ = ctx.read.entries;
        count_ = ctx.read.entryCount;
        infoBytes_ = ctx.read.infoBytes;
        ctx.read.entries = nullptr;
        ctx.read.entryCount = 0;
        ctx.read.infoBytes = 0;
        aside_ = true;
    }

    ~StartDirectory() {
        if (!aside_) return;
        IsoContext &ctx = context();
        installEntries(entries_, count_, infoBytes_);
        ctx.read.levelSectors[ctx.read.depth] = sector_;
    }

private:
    std::uint32_t sector_;
    bool aside_ = false;
    IsoEntry *entries_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t infoBytes_ = 0;
};

// Counts, visits or extracts the entries of the context's current list and gathers its
// subdirectories into pending. ISO_OK, or ISO_OUT_OF_MEMORY when a pending node cannot be allocated.
Status IsoScanDirectory(std::uint8_t mode, const char *path, IsoTreeTotals &totals, PendingList &pending) {
    WorkingBuffer buffer;  // WalkExtract: one per scanned directory, taken at its first entry
    const ListInUse inUse;
    for (const IsoEntry *entry = context().read.entries; entry != nullptr; entry = entry->next) {
        switch (static_cast<EntryKind>(entry->kind)) {
            case EntryKind::Directory:
                if (!addPending(pending, *entry)) return Status::OutOfMemory;
                ++totals.directoryCount;
                break;
            case EntryKind::File:
            case EntryKind::HiddenFile:
                ++totals.fileCount;
                totals.byteCount += entry->size();
                break;
            default:
                continue;  // counted nowhere, shown nowhere
        }
        if (mode == WalkVisit) {
            // An entry whose record cannot be allocated is not visited; the walk goes on.
            if (const Owned<IsoEntryInfo> info = makeOwnedEntryInfo(*entry)) callVisitEntry(path, info.get());
        } else if (mode == WalkExtract) {
            if (!buffer) buffer = allocateWorkingBuffer();
            // Without a buffer this entry is skipped and the next one tries again; what the
            // streaming returns does not stop the walk either.
            if (buffer) static_cast<void>(IsoStreamEntry(path, *entry, buffer, true));
        }
    }
    return Status::Ok;
}

}  // namespace

Status IsoWalk(std::uint8_t mode, IsoTreeTotals &totals, CollectDirectory collect, void *collector) {
    IsoContext &ctx = context();
    const std::int32_t startDepth = ctx.read.depth;
    if (startDepth < 0 || startDepth >= kLevelSlots) return Status::NotReady;

    StartDirectory start;
    PendingList pending[kLevelSlots];
    WalkPath path;
    ExtentSet entered;  // holds the start directory too from the first descent on

    int level = 0;
    if (Status s = IsoScanDirectory(mode, path.text(), totals, pending[0]); s != Status::Ok) return s;
    for (;;) {
        PendingList &here = pending[level];
        if (const PendingSubdirectory *next = here.head()) {
            if (entered.empty() && !entered.insert(start.sector())) return Status::OutOfMemory;
            if (entered.contains(next->extent)) {
                here.popFront();
                continue;
            }
            if (level + 1 >= kLevelSlots) return badImage(Status::TooDeep);
            if (mode == WalkCollect && collect != nullptr) {
                const Status s = collect(collector, static_cast<std::uint32_t>(startDepth + level + 1),
                                         next->extent, next->name);
                if (s != Status::Ok) return s;
            }
            if (!path.push(level + 1, next->name) || !entered.insert(next->extent)) return Status::OutOfMemory;
            // A walk started by a callback inside another listing loop must not take that list away.
            if (ListInUse::active()) return Status::NotReady;
            start.setAside();
            // depth stays at the start's value: the reader records each sector in its slot.
            const Status s = IsoReadDirectory(next->extent);
            if (s == Status::NoEntries) {
                dropEntries();  // an empty directory: nothing to scan
            } else if (s != Status::Ok) {
                return s;
            }
            here.popFront();
            ++level;
            if (Status scan = IsoScanDirectory(mode, path.text(), totals, pending[level]); scan != Status::Ok) {
                return scan;
            }
            continue;
        }
        if (level == 0) return Status::Ok;
        path.pop(level);
        --level;
    }
}

Status walkTree(std::uint8_t mode, IsoTreeTotals *totals) {
    const IsoContext &ctx = context();
    if (mode != WalkTotals && mode != WalkVisit && mode != WalkExtract) return badArgument();
    if (mode == WalkTotals && totals == nullptr) return badArgument();
    if (mode == WalkVisit && ctx.config.visitEntry == nullptr) return badArgument();
    if (!ctx.readMode()) return Status::WrongMode;

    IsoTreeTotals sum{};
    if (Status s = IsoWalk(mode, sum); s != Status::Ok) return s;
    if (totals != nullptr) std::memcpy(static_cast<void *>(totals), &sum, sizeof sum);
    return Status::Ok;
}

}  // namespace isokit::reader
