// fixup.cc -- placing the files and subdirectories of one finished directory area.
//
// The area holds the tree's directories back to back in depth-first pre-order, so the directory
// that follows a completed one is the next subdirectory still waiting at the deepest level: the
// completed directory's own first subdirectory, or else the next sibling of its nearest ancestor
// that has one. One pass over the records therefore places everything: each directory queues its
// subdirectory records at its level, and each completion takes the first record waiting at the
// deepest level at or above it.
#include "builder/builder_internal.h"
#include "format/bytes.h"
#include "format/directory_layout.h"
#include "format/name_rules.h"
#include "frame/callbacks.h"
#include "frame/node_list.h"

namespace isokit::builder {

namespace {

namespace rec = format::dirrec;

// Levels 0..65: a directory deeper than 65 levels below the root has no list for its own
// subdirectories.
constexpr std::uint32_t kPendingLevels = 66;

struct PendingDirRecord {
    PendingDirRecord *next;
    std::uint8_t *record;  // a subdirectory record inside the area buffer
};

// One first-in-first-out list of subdirectory records per level.
class PendingStack {
public:
    bool push(std::uint32_t level, std::uint8_t *record) {
        PendingDirRecord *node = newNode<PendingDirRecord>();
        if (node == nullptr) return false;
        node->record = record;
        lists_[level].append(node);
        return true;
    }

    bool empty(std::uint32_t level) const { return lists_[level].empty(); }

    // Removes the first record of a non-empty list; more tells whether others still wait there.
    std::uint8_t *pop(std::uint32_t level, bool &more) {
        NodeList<PendingDirRecord> &list = lists_[level];
        std::uint8_t *record = list.head()->record;
        list.popFront();
        more = !list.empty();
        return record;
    }

private:
    NodeList<PendingDirRecord> lists_[kPendingLevels];
};

}  // namespace

Status FixDirectoryArea(std::uint8_t tree, std::uint32_t &nextFree, std::uint32_t &reachable) {
    const IsoContext &ctx = context();
    const std::uint32_t areaStart = tree == kTreeIso ? ctx.build.isoDirStart : ctx.build.jolietDirStart;
    const std::uint32_t areaSectors = tree == kTreeIso ? ctx.build.isoDirSectors : ctx.build.jolietDirSectors;
    const std::size_t areaBytes = std::size_t{areaSectors} * kSectorBytes;

    Owned<std::uint8_t> area(static_cast<std::uint8_t *>(allocateBytes(areaBytes)));
    if (!area) return Status::OutOfMemory;
    if (callTransferSectors(areaStart, areaSectors, area.get(), kTransferRead) == 0)
        return Status::DirectoryTransferFailed;

    PendingStack pending;
    std::uint32_t dataSector = ctx.build.dataStart;
    std::uint32_t level = 0;
    std::uint32_t sectorsLeft = 0;  // of the directory being scanned, this sector included
    // Whether the list that gave the latest placement still held records: at the end, a record
    // that was never given its directory.
    bool waiting = false;
    // Per level, the most recently scanned directory: its first sector and size, for the ".."
    // records of its subdirectories.
    std::uint32_t dirSector[kPendingLevels] = {};
    std::uint32_t dirBytes[kPendingLevels] = {};
    // The record of the directory placed last, which learns its size from that directory's ".".
    std::uint8_t *placedRecord = nullptr;
    // Directories placed below the root: a reader going down from the root meets each of them.
    // Once a directory completes with nothing waiting, whatever the area holds after it (a host
    // that added more than its directories name) hangs below no placed directory.
    std::uint32_t placedBelowRoot = 0;
    bool belowRoot = true;
    Status status = Status::Ok;

    for (std::uint32_t i = 0; i < areaSectors && status == Status::Ok; ++i) {
        const format::MutableBytes sector(area.get() + std::size_t{i} * kSectorBytes, kSectorBytes);
        std::size_t offset = 0;
        // The records of a sector end at a length byte below 34 or at the sector's end; a record
        // that claims to run past the end (the host returned other bytes than it was given) ends
        // them too, so nothing outside the sector is touched.
        while (offset + rec::kMinimumBytes <= kSectorBytes) {
            const std::size_t length = sector[offset + rec::kLength];
            if (length < rec::kMinimumBytes || length > kSectorBytes - offset) break;
            const format::MutableBytes record = sector.subspan(offset, length);
            const std::uint8_t flags = record[rec::kFlags];
            if (format::isDotRecord(record, rec::kDotIdentifier)) {
                const std::uint32_t bytes = format::loadBoth32(record, rec::kDataLength);
                sectorsLeft = bytes / kSectorBytes;
                dirSector[level] = areaStart + i;
                dirBytes[level] = bytes;
                if (placedRecord != nullptr) {
                    format::storeBoth32(format::MutableBytes(placedRecord, rec::kMinimumBytes), rec::kDataLength, bytes);
                    placedRecord = nullptr;
                }
            } else if (format::isDotRecord(record, rec::kDotDotIdentifier)) {
                const std::uint32_t parent = level > 0 ? level - 1 : 0;  // the root is its own parent
                format::storeBoth32(record, rec::kExtent, dirSector[parent]);
                format::storeBoth32(record, rec::kDataLength, dirBytes[parent]);
            } else if (flags == ISO_KIND_FILE || flags == ISO_KIND_HIDDEN_FILE) {
                format::storeBoth32(record, rec::kExtent, dataSector);
                dataSector += sectorsFor(format::loadBoth32(record, rec::kDataLength));
            } else if (flags == rec::kFlagDirectory) {
                if (!pending.push(level, record.data())) {
                    status = Status::OutOfMemory;
                    waiting = false;
                    break;
                }
            }
            offset += length;
        }
        if (status != Status::Ok) break;

        if (sectorsLeft > 1) {
            --sectorsLeft;
            continue;
        }
        // The directory is complete; the next one begins in the following sector.
        std::uint32_t from = level + 1;
        while (from > 0 && pending.empty(from - 1)) --from;
        if (from == 0) {
            level = 0;
            belowRoot = false;
            continue;
        }
        if (from == kPendingLevels) return Status::TooDeep;
        std::uint8_t *record = pending.pop(from - 1, waiting);
        format::storeBoth32(format::MutableBytes(record, rec::kMinimumBytes), rec::kExtent, areaStart + i + 1);
        placedRecord = record;
        level = from;
        if (belowRoot) ++placedBelowRoot;
    }

    if (waiting) return Status::UnplacedDirectories;
    if (callTransferSectors(areaStart, areaSectors, area.get(), kTransferWrite) == 0) return Status::WriteFailed;
    if (status == Status::Ok) {
        nextFree = dataSector;
        reachable = placedBelowRoot;
    }
    return status;
}

}  // namespace isokit::builder
