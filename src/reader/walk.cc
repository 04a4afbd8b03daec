// walk.cc -- the depth-first walk over the subtree below the current directory.
//
// The walk keeps no copy of the tree: it re-reads each subdirectory with the directory reader, and
// one pending list per level remembers the subdirectories not yet entered. Bounds that keep any
// image's walk finite and linear in the image:
//   - no sector's records are listed for two directories: the sectors each directory was read from
//     (the start directory's included) are claimed, a directory whose first sector is claimed is not
//     entered, and a directory being read ends before a claimed sector. A record pointing at an
//     ancestor, two records sharing a subtree, or many directories overlapping one area (directories
//     without a "." record are read up to the path table) cost one visit of each sector, not a
//     cycle, an exponential blow-up or a quadratic one. Legitimate layouts never share a sector
//     between two directories; such an entry is still counted, visited and announced;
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
#include "reader/sector_set.h"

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

// Holds the start directory's list while the walk reads others into the context, and puts it back
// on every exit.
class StartDirectory {
public:
    StartDirectory() : sector_(context().read.levelSectors[context().read.depth]), span_(currentSpan()) {}
    StartDirectory(const StartDirectory &) = delete;
    StartDirectory &operator=(const StartDirectory &) = delete;

    // The sectors the start directory was read from: its first one alone when the list there now
    // was not the last one read from that sector.
    DirectorySpan span() const { return span_.first == sector_ ? span_ : DirectorySpan{sector_, sector_ + 1}; }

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
        setCurrentSpan(span_);
        ctx.read.levelSectors[ctx.read.depth] = sector_;
    }

private:
    std::uint32_t sector_;
    DirectorySpan span_;
    bool aside_ = false;
    IsoEntry *entries_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t infoBytes_ = 0;
};

// Counts, visits or extracts the entries of the context's current list and gathers its
// subdirectories into pending. ISO_OK, or ISO_OUT_OF_MEMORY when a pending node cannot be allocated.
Status IsoScanDirectory(std::uint8_t mode, const char *path, IsoTreeTotals &totals, PendingList &pending) {
    WorkingBuffer buffer;  // WalkExtract: one per scanned directory, taken at its first entry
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
    SectorSet claimed;  // holds the start directory's sectors too from the first descent on

    int level = 0;
    if (Status s = IsoScanDirectory(mode, path.text(), totals, pending[0]); s != Status::Ok) return s;
    for (;;) {
        PendingList &here = pending[level];
        if (const PendingSubdirectory *next = here.head()) {
            if (claimed.empty() && !claimed.insertRange(start.span().first, start.span().end)) {
                return Status::OutOfMemory;
            }
            if (claimed.contains(next->extent)) {
                here.popFront();
                continue;
            }
            if (level + 1 >= kLevelSlots) return badImage(Status::TooDeep);
            if (mode == WalkCollect && collect != nullptr) {
                const Status s = collect(collector, static_cast<std::uint32_t>(startDepth + level + 1),
                                         next->extent, next->name);
                if (s != Status::Ok) return s;
            }
            if (!path.push(level + 1, next->name)) return Status::OutOfMemory;
            // A walk started by a callback inside another listing loop must not take that list away.
            if (insideCallback()) return Status::NotReady;
            start.setAside();
            // depth stays at the start's value: the reader records each sector in its slot.
            const Status s = IsoReadDirectory(next->extent, &claimed);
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
