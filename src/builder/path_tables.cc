// path_tables.cc -- the type L and type M path tables of a finished tree, from the tree read back.
//
// The directories are not remembered from the layout: the tree is read back from the image
// through the reader's walk (the read-back the entry point hands in), so the tables list exactly
// what a reader of the image finds.
#include <cstring>

#include "builder/builder_internal.h"
#include "format/bytes.h"
#include "format/directory_layout.h"
#include "format/text_fields.h"
#include "frame/callbacks.h"
#include "frame/local_text.h"
#include "frame/read_back_interface.h"

namespace isokit::builder {

namespace {

namespace path = format::pathrec;

using path::kMaxIdentifierBytes;
constexpr std::size_t kMaxIdentifierUnits = kMaxIdentifierBytes / 2;

Status collectForWalk(void *collector, std::uint32_t level, std::uint32_t firstSector, const char *name) {
    return static_cast<LevelTable *>(collector)->CollectPathDirectory(level, firstSector, name);
}

// Streams records into the current sector of both tables: the L sector and the M sector of the
// same part of the table fill in step, and leave together once full.
class TableWriter {
public:
    TableWriter(std::uint8_t *lSector, std::uint8_t *mSector, std::uint32_t lStart, std::uint32_t mStart)
        : l_(lSector), m_(mSector), lStart_(lStart), mStart_(mStart) {}

    // Appends one record, given in both byte orders; a record that does not fit is split, its
    // fields staying in their own table's byte order on either side of the boundary.
    Status put(const std::uint8_t *lRecord, const std::uint8_t *mRecord, std::size_t bytes) {
        while (bytes > 0) {
            const std::size_t take = bytes < kSectorBytes - used_ ? bytes : kSectorBytes - used_;
            std::memcpy(l_ + used_, lRecord, take);
            std::memcpy(m_ + used_, mRecord, take);
            used_ += take;
            lRecord += take;
            mRecord += take;
            bytes -= take;
            if (used_ == kSectorBytes) {
                if (Status s = flush(); s != Status::Ok) return s;
            }
        }
        return Status::Ok;
    }

    // Writes the current sectors when they hold anything.
    Status finish() { return used_ > 0 ? flush() : Status::Ok; }

private:
    // WritePathTableSector: the L sector, then the M sector; the M sector is not written after a
    // failed L write.
    Status flush() {
        if (callTransferSectors(lStart_ + sector_, 1, l_, kTransferWrite) == 0) return Status::WriteFailed;
        if (callTransferSectors(mStart_ + sector_, 1, m_, kTransferWrite) == 0) return Status::WriteFailed;
        ++sector_;
        used_ = 0;
        std::memset(l_, 0, kSectorBytes);
        std::memset(m_, 0, kSectorBytes);
        return Status::Ok;
    }

    std::uint8_t *l_;
    std::uint8_t *m_;
    std::uint32_t lStart_;
    std::uint32_t mStart_;
    std::uint32_t sector_ = 0;
    std::size_t used_ = 0;
};

// Encodes one record in both byte orders; returns its length.
std::size_t encodeRecord(std::uint8_t *lRecord, std::uint8_t *mRecord, std::uint32_t extent,
                         std::uint16_t parent, const std::uint8_t *identifier, std::size_t identifierBytes) {
    const std::size_t bytes = path::recordBytes(identifierBytes);
    std::memset(lRecord, 0, bytes);
    std::memset(mRecord, 0, bytes);
    const format::MutableBytes l(lRecord, bytes), m(mRecord, bytes);
    l[path::kIdentifierLength] = m[path::kIdentifierLength] = static_cast<std::uint8_t>(identifierBytes);
    format::storeLe32(l, path::kExtent, extent);
    format::storeBe32(m, path::kExtent, extent);
    format::storeLe16(l, path::kParent, parent);
    format::storeBe16(m, path::kParent, parent);
    std::memcpy(lRecord + path::kIdentifier, identifier, identifierBytes);
    std::memcpy(mRecord + path::kIdentifier, identifier, identifierBytes);
    return bytes;
}

// A directory's identifier: its name's bytes in the ISO 9660 tree, its name in UTF-16 high byte
// first in the Joliet tree.
std::size_t pathIdentifier(bool joliet, const char *name, std::uint8_t *out) {
    if (!joliet) {
        const std::size_t n = std::strlen(name);
        const std::size_t bytes = n < kMaxIdentifierBytes ? n : kMaxIdentifierBytes;
        std::memcpy(out, name, bytes);
        return bytes;
    }
    char16_t units[kMaxIdentifierUnits];
    const std::size_t count = localToUtf16(name, std::strlen(name), units, kMaxIdentifierUnits);
    format::storeUcs2Be(format::MutableBytes(out, 2 * kMaxIdentifierUnits), 0, units, count);
    return 2 * count;
}

}  // namespace

void LevelTable::clear() {
    for (NodeList<PathDirectory> &list : lists_) list.clear();
    directories_ = 0;
}

Status LevelTable::CollectPathDirectory(std::uint32_t level, std::uint32_t firstSector, const char *name) {
    if (level == 0 || level > kLevels) return Status::TooDeep;
    // With the root, number 1, every directory needs a 16-bit number: refuse the 65536th before
    // any table sector is written.
    if (directories_ + 1 >= kMaxDirectories) return Status::TooDeep;
    PathDirectory *node = newNamedNode<PathDirectory>(std::strlen(name), name);
    if (node == nullptr) return Status::OutOfMemory;
    node->firstSector = firstSector;
    // Depth first, the directory entered last one level up is this one's parent.
    node->parent = level > 1 ? lists_[level - 2].tail() : nullptr;
    lists_[level - 1].append(node);
    ++directories_;
    return Status::Ok;
}

Status BuildPathTables(std::uint8_t tree, std::uint32_t reachable, ReadBackTree readBack) {
    const TreeLayout &layout = context().build.tree(tree);
    const bool joliet = tree != kTreeIso;
    const std::uint32_t rootSector = layout.dirStart;
    const std::uint32_t areaEnd = rootSector + layout.dirSectors;
    const std::uint32_t tableSectors = sectorsFor(layout.pathTableBytes);

    LevelTable table;
    TreeReadBack request{rootSector, areaEnd - 1, treeNameMode(tree), &collectForWalk, &table};
    if (Status s = readBack(request); s != Status::Ok) return s;
    // The directory reader leaves out a record it has no memory for and reads on. A directory
    // lost that way would be missing from the tables of an image reported as finished: with
    // fewer directories met than the fix-up placed below the root, the tables are not written.
    // Without a record left out, a placed directory the walk never met lies behind a name that
    // does not read back as a name: a one-byte identifier 0x01 reads as a third "." or ".."
    // record, which ends the directory there.
    if (table.directories() < reachable) return request.recordsLeftOut ? Status::OutOfMemory : badArgument();

    // Numbered level by level, each level in the order the walk met its directories; the records
    // take the size counted while the tree was laid out, unless a name read back differs from
    // the one written: a Joliet name longer than the reader's name buffer in the host's character
    // set, or an ISO 9660 name that reads back without what looks like a version suffix. Such a
    // table would name directories that are not there; it is refused before any sector of it.
    std::uint32_t number = 2;
    std::uint64_t tableBytes = path::kRootBytes;
    std::uint8_t identifier[kMaxIdentifierBytes + 1];
    for (std::uint32_t level = 1; level <= LevelTable::kLevels && table.first(level) != nullptr; ++level) {
        for (PathDirectory *node = table.first(level); node != nullptr; node = node->next) {
            node->number = static_cast<std::uint16_t>(number++);
            tableBytes += path::recordBytes(pathIdentifier(joliet, node->name, identifier));
        }
    }
    if (tableBytes != layout.pathTableBytes) return badArgument();

    SectorChain buffers;
    if (!buffers.append() || !buffers.append()) return Status::OutOfMemory;
    TableWriter writer(buffers.head()->buffer, buffers.tail()->buffer, areaEnd, areaEnd + tableSectors);

    std::uint8_t lRecord[path::kMaxBytes];
    std::uint8_t mRecord[path::kMaxBytes];
    const std::uint8_t rootIdentifier = 0;
    std::size_t bytes = encodeRecord(lRecord, mRecord, rootSector, 1, &rootIdentifier, 1);
    if (Status s = writer.put(lRecord, mRecord, bytes); s != Status::Ok) return s;

    for (std::uint32_t level = 1; level <= LevelTable::kLevels && table.first(level) != nullptr; ++level) {
        for (const PathDirectory *node = table.first(level); node != nullptr; node = node->next) {
            const std::size_t n = pathIdentifier(joliet, node->name, identifier);
            const std::uint16_t parent = node->parent != nullptr ? node->parent->number : 1;
            bytes = encodeRecord(lRecord, mRecord, node->firstSector, parent, identifier, n);
            if (Status s = writer.put(lRecord, mRecord, bytes); s != Status::Ok) return s;
        }
    }
    return writer.finish();
}

}  // namespace isokit::builder
