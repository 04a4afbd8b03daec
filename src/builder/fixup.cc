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

// One pass over a directory area, sector by sector in the order they lie. It keeps, per level,
// the subdirectory records still waiting for their directory, and the most recently scanned
// directory for the ".." records of its subdirectories.
class AreaFixer {
public:
    AreaFixer(std::uint32_t areaStart, std::uint32_t dataStart) : areaStart_(areaStart), dataSector_(dataStart) {}

    // Fixes the records of the area's sector index; false when a subdirectory record cannot be
    // queued for lack of memory (the records behind it stay as they are).
    bool fixSector(format::MutableBytes sector, std::uint32_t index) {
        std::size_t offset = 0;
        // The records of a sector end at a length byte below 34 or at the sector's end; a record
        // that claims to run past the end (the host returned other bytes than it was given) ends
        // them too, so nothing outside the sector is touched.
        while (offset + rec::kMinimumBytes <= kSectorBytes) {
            const std::size_t length = sector[offset + rec::kLength];
            if (length < rec::kMinimumBytes || length > kSectorBytes - offset) break;
            if (!fixRecord(sector.subspan(offset, length), index)) return false;
            offset += length;
        }
        return true;
    }

    // Called behind each sector. When the sector completes its directory, the next directory
    // begins in the following sector: the record waiting at the deepest level at or above the
    // completed one is given that sector. False when that directory would lie too deep to queue
    // its own subdirectories.
    bool advance(std::uint32_t index) {
        if (sectorsLeft_ > 1) {
            --sectorsLeft_;
            return true;
        }
        std::uint32_t from = level_ + 1;
        while (from > 0 && pending_.empty(from - 1)) --from;
        if (from == 0) {
            level_ = 0;
            belowRoot_ = false;
            return true;
        }
        if (from == kPendingLevels) return false;
        std::uint8_t *record = pending_.pop(from - 1, waiting_);
        format::storeBoth32(format::MutableBytes(record, rec::kMinimumBytes), rec::kExtent, areaStart_ + index + 1);
        placedRecord_ = record;
        level_ = from;
        if (belowRoot_) ++placedBelowRoot_;
        return true;
    }

    // Whether the list that gave the latest placement still held records: at the end of the area,
    // a record that was never given its directory.
    bool waiting() const { return waiting_; }
    // The data sector behind the last file placed.
    std::uint32_t nextFree() const { return dataSector_; }
    // Directories placed below the root: a reader going down from the root meets each of them.
    std::uint32_t reachable() const { return placedBelowRoot_; }

private:
    bool fixRecord(format::MutableBytes record, std::uint32_t index) {
        const std::uint8_t flags = record[rec::kFlags];
        if (format::isDotRecord(record, rec::kDotIdentifier)) {
            const std::uint32_t bytes = format::loadBoth32(record, rec::kDataLength);
            sectorsLeft_ = bytes / kSectorBytes;
            dirSector_[level_] = areaStart_ + index;
            dirBytes_[level_] = bytes;
            if (placedRecord_ != nullptr) {
                format::storeBoth32(format::MutableBytes(placedRecord_, rec::kMinimumBytes), rec::kDataLength, bytes);
                placedRecord_ = nullptr;
            }
        } else if (format::isDotRecord(record, rec::kDotDotIdentifier)) {
            const std::uint32_t parent = level_ > 0 ? level_ - 1 : 0;  // the root is its own parent
            format::storeBoth32(record, rec::kExtent, dirSector_[parent]);
            format::storeBoth32(record, rec::kDataLength, dirBytes_[parent]);
        } else if (flags == ISO_KIND_FILE || flags == ISO_KIND_HIDDEN_FILE) {
            format::storeBoth32(record, rec::kExtent, dataSector_);
            dataSector_ += sectorsFor(format::loadBoth32(record, rec::kDataLength));
        } else if (flags == rec::kFlagDirectory) {
            return pending_.push(level_, record.data());
        }
        return true;
    }

    const std::uint32_t areaStart_;
    std::uint32_t dataSector_;
    PendingStack pending_;
    std::uint32_t level_ = 0;
    std::uint32_t sectorsLeft_ = 0;  // of the directory being scanned, this sector included
    bool waiting_ = false;
    // Per level, the most recently scanned directory: its first sector and size.
    std::uint32_t dirSector_[kPendingLevels] = {};
    std::uint32_t dirBytes_[kPendingLevels] = {};
    // The record of the directory placed last, which learns its size from that directory's ".".
    std::uint8_t *placedRecord_ = nullptr;
    // Once a directory completes with nothing waiting, whatever the area holds after it (a host
    // that added more than its directories name) hangs below no placed directory.
    std::uint32_t placedBelowRoot_ = 0;
    bool belowRoot_ = true;
};

}  // namespace

Status FixDirectoryArea(std::uint8_t tree, std::uint32_t &nextFree, std::uint32_t &reachable) {
    const TreeLayout layout = context().build.tree(tree);
    const std::size_t areaBytes = std::size_t{layout.dirSectors} * kSectorBytes;

    Owned<std::uint8_t> area(static_cast<std::uint8_t *>(allocateBytes(areaBytes)));
    if (!area) return Status::OutOfMemory;
    if (callTransferSectors(layout.dirStart, layout.dirSectors, area.get(), kTransferRead) == 0)
        return Status::DirectoryTransferFailed;

    AreaFixer fixer(layout.dirStart, context().build.dataStart);
    Status status = Status::Ok;
    for (std::uint32_t i = 0; i < layout.dirSectors; ++i) {
        if (!fixer.fixSector(format::MutableBytes(area.get() + std::size_t{i} * kSectorBytes, kSectorBytes), i)) {
            // What was fixed so far is still written back.
            status = Status::OutOfMemory;
            break;
        }
        if (!fixer.advance(i)) return Status::TooDeep;
    }

    if (status == Status::Ok && fixer.waiting()) return Status::UnplacedDirectories;
    if (callTransferSectors(layout.dirStart, layout.dirSectors, area.get(), kTransferWrite) == 0)
        return Status::WriteFailed;
    if (status == Status::Ok) {
        nextFree = fixer.nextFree();
        reachable = fixer.reachable();
    }
    return status;
}

}  // namespace isokit::builder
