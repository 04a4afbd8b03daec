// extents.cc -- starting a build and laying out each directory the host adds as one extent.
#include <cstring>

#include "builder/builder.h"
#include "builder/builder_internal.h"
#include "format/bytes.h"
#include "format/directory_layout.h"
#include "format/entry_record.h"
#include "frame/callbacks.h"
#include "frame/fault_guard.h"
#include "frame/host_access.h"

namespace isokit::builder {

namespace {

namespace rec = format::dirrec;

namespace entry = format::entry;

// One IsoBuildEntry as the host laid it out. Its sizeHigh is not read, and of its year only the
// low byte; the kind is stored as the file-flags byte.
struct Element {
    const std::uint8_t *at;

    format::Bytes header() const { return {at, entry::kHeaderBytes}; }
    std::uint8_t kind() const { return at[entry::kKind]; }
    const char *name() const { return reinterpret_cast<const char *>(at + entry::kHeaderBytes); }
    std::size_t nameBytes() const { return std::strlen(name()); }
    Element next(std::size_t nameLength) const { return {at + entry::kOverheadBytes + nameLength}; }
};

bool addsSuffix() { return !context().noVersionSuffix(); }

// Every element is of a kind the builder records and its identifier fits a record. Checked
// before anything is written, so that a refused directory leaves the image and the counters as
// they were.
bool elementsAcceptable(std::uint8_t tree, bool addSuffix, const std::uint8_t *entries, std::uint32_t count) {
    Element element{entries};
    Identifier identifier;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Any other kind would be written as a record of a directory that the fix-up never
        // places: it would keep its own sector as its extent, and entering it lists the parent.
        if (element.kind() > ISO_KIND_DIRECTORY) return false;
        const std::size_t n = element.nameBytes();
        if (!formIdentifier(tree, addSuffix, element.name(), n, element.kind(), identifier)) return false;
        element = element.next(n);
    }
    return true;
}

void writeElementRecord(format::MutableBytes sector, std::size_t at, const Element &element,
                        const Identifier &identifier, std::uint32_t placeholderSector) {
    const format::Bytes header = element.header();
    const std::size_t length = rec::recordBytes(identifier.length);
    sector[at + rec::kLength] = static_cast<std::uint8_t>(length);
    // Until the fix-up places it, every record points at the sector that holds it.
    format::storeBoth32(sector, at + rec::kExtent, placeholderSector);
    const std::uint8_t kind = element.kind();
    const bool file = kind == ISO_KIND_FILE || kind == ISO_KIND_HIDDEN_FILE;
    format::storeBoth32(sector, at + rec::kDataLength, file ? format::loadLe32(header, entry::kSizeLow) : kSectorBytes);
    // Years since 1900 from the low byte alone: 1900 is 7 * 256 + 108, so this is year - 1900
    // for 1900..2155 and wraps beyond.
    sector[at + rec::kYear] = static_cast<std::uint8_t>(header[entry::kYear] - 108);
    for (std::size_t k = 0; k < 5; ++k) sector[at + rec::kMonth + k] = header[entry::kMonth + k];
    sector[at + rec::kFlags] = kind;
    format::storeBoth16(sector, at + rec::kVolumeSequence, 1);
    sector[at + rec::kIdentifierLength] = static_cast<std::uint8_t>(identifier.length);
    std::memcpy(&sector[at + rec::kIdentifier], identifier.bytes, identifier.length);
}

// The largest extent whose size in bytes a 32-bit data length can state.
constexpr std::uint32_t kMaxExtentSectors = 0xFFFFFFFFu / kSectorBytes;

Status addUnderGuard(std::uint8_t tree, const std::uint8_t *entries, std::uint32_t count) {
    IsoContext &ctx = context();
    TreeLayout &layout = ctx.build.tree(tree);
    if (tree == kTreeJoliet && layout.dirStart == 0) {
        const std::uint64_t start = IsoTablesEnd() + ctx.build.jolietGap;
        // A gap that puts the area past the last sector number would wrap onto the ISO area.
        if (start > 0xFFFFFFFFu) return badArgument();
        // Recorded only once the padding is out: after a failed write the next Joliet call
        // begins the area again instead of laying its root where the padding should have gone.
        if (!writeZeroSectors(ctx.build.nextSector, start)) return Status::DirectoryTransferFailed;
        layout.dirStart = static_cast<std::uint32_t>(start);
        ctx.build.nextSector = layout.dirStart;
    }

    std::uint32_t pathTableBytes = layout.pathTableBytes;
    Owned<std::uint8_t> extent;
    std::uint32_t sectorCount = 0;
    const Status built = BuildDirectoryExtent(tree, addsSuffix(), ctx.build.nextSector, count, entries, extent,
                                              sectorCount, pathTableBytes);
    if (built != Status::Ok) return built;
    if (callTransferSectors(ctx.build.nextSector, sectorCount, extent.get(), kTransferWrite) == 0)
        return Status::DirectoryTransferFailed;

    // Only a written extent moves the counters.
    const std::uint32_t bytes = sectorCount * kSectorBytes;
    ctx.build.nextSector += sectorCount;
    if (layout.dirSectors == 0) layout.rootBytes = bytes;
    layout.dirSectors += sectorCount;
    layout.pathTableBytes = pathTableBytes;
    return Status::Ok;
}

}  // namespace

bool writeZeroSectors(std::uint64_t first, std::uint64_t end) {
    std::uint8_t zero[kSectorBytes];
    for (std::uint64_t sector = first; sector < end; ++sector) {
        // Cleared again for every call: the host is handed a buffer it could scribble on.
        std::memset(zero, 0, sizeof zero);
        if (callTransferSectors(static_cast<std::uint32_t>(sector), 1, zero, kTransferWrite) == 0) return false;
    }
    return true;
}

std::uint64_t IsoTablesEnd() {
    const TreeLayout &iso = context().build.tree(kTreeIso);
    return std::uint64_t{iso.dirStart} + iso.dirSectors + 2 * std::uint64_t{sectorsFor(iso.pathTableBytes)};
}

void StartBuild() {
    // Their results are not looked at: a host that cannot write learns it from the write of the
    // directory that follows, which is checked.
    std::uint8_t zero[kSectorBytes];
    for (std::uint32_t sector = 0; sector < kStartSectors; ++sector) {
        std::memset(zero, 0, sizeof zero);
        callTransferSectors(sector, 1, zero, kTransferWrite);
    }
    IsoContext &ctx = context();
    const std::uint32_t isoRoot = isoRootSector(ctx.jolietBuild());
    // Each path table begins with the root's own record.
    ctx.build = BuilderState{.phase = BuildPhase::Adding, .nextSector = isoRoot};
    for (TreeLayout &layout : ctx.build.trees) layout.pathTableBytes = format::pathrec::kRootBytes;
    ctx.build.tree(kTreeIso).dirStart = isoRoot;
}

Status BuildDirectoryExtent(std::uint8_t tree, bool addSuffix, std::uint32_t firstSector,
                            std::uint32_t count, const std::uint8_t *entries, Owned<std::uint8_t> &extent,
                            std::uint32_t &sectorCount, std::uint32_t &pathTableBytes) {
    SectorChain chain;
    if (!chain.append()) return Status::OutOfMemory;
    format::MutableBytes sector(chain.tail()->buffer, kSectorBytes);
    rec::storeDirectoryRecord(sector.subspan(0, rec::kMinimumBytes), firstSector, kSectorBytes, rec::kDotIdentifier);
    // ".." points at this directory too until the fix-up links it to its parent.
    rec::storeDirectoryRecord(sector.subspan(rec::kMinimumBytes, rec::kMinimumBytes), firstSector, kSectorBytes,
                              rec::kDotDotIdentifier);
    std::size_t position = 2 * rec::kMinimumBytes;
    std::uint32_t current = firstSector;
    std::uint32_t tableBytes = pathTableBytes;

    auto newSector = [&]() {
        if (chain.length() == kMaxExtentSectors || !chain.append()) return false;
        sector = format::MutableBytes(chain.tail()->buffer, kSectorBytes);
        ++current;
        position = 0;
        return true;
    };

    Element element{entries};
    Identifier identifier;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (position + rec::kMinimumBytes > kSectorBytes && !newSector()) return Status::OutOfMemory;
        const std::size_t n = element.nameBytes();
        if (!formIdentifier(tree, addSuffix, element.name(), n, element.kind(), identifier))
            return badArgument();
        const std::size_t length = rec::recordBytes(identifier.length);
        // A record never crosses a sector boundary; one that ends on the last byte stays.
        if (position + length > kSectorBytes && !newSector()) return Status::OutOfMemory;
        writeElementRecord(sector, position, element, identifier, current);
        if (element.kind() == ISO_KIND_DIRECTORY)
            tableBytes += static_cast<std::uint32_t>(format::pathrec::recordBytes(identifier.length));
        position += length;
        element = element.next(n);
    }

    const std::uint32_t sectors = chain.length();
    Owned<std::uint8_t> contiguous(static_cast<std::uint8_t *>(allocateBytes(std::size_t{sectors} * kSectorBytes)));
    if (!contiguous) return Status::OutOfMemory;
    std::uint8_t *out = contiguous.get();
    for (const SectorBlock *block = chain.head(); block != nullptr; block = block->next, out += kSectorBytes)
        std::memcpy(out, block->buffer, kSectorBytes);
    format::storeBoth32(format::MutableBytes(contiguous.get(), kSectorBytes), rec::kDataLength, sectors * kSectorBytes);

    extent = std::move(contiguous);
    sectorCount = sectors;
    pathTableBytes = tableBytes;
    return Status::Ok;
}

Status addDirectory(std::uint8_t tree, const void *entries, std::uint32_t count) {
    IsoContext &ctx = context();
    if (tree != kTreeIso && tree != kTreeJoliet) return badArgument();
    if (entries == nullptr) return badArgument();
    const auto *elements = static_cast<const std::uint8_t *>(entries);
    // An argument test, so it comes before the mode, and before the start of a build: a refused
    // directory writes nothing, not even the system area. It reads the host's whole array, inside
    // the catcher: a bad one ends in ISO_FAULT, and the layout below reads only what this pass read.
    const Status acceptable = guarded([&] {
        return catchingSeh([&] { return elementsAcceptable(tree, addsSuffix(), elements, count); }) ? Status::Ok
                                                                                                    : badArgument();
    });
    if (acceptable != Status::Ok) return acceptable;
    if (!ctx.buildMode()) return Status::WrongMode;
    // A directory added from inside transferSectors would be laid where the running call is about
    // to lay its own, or start a build under it.
    if (insideCallback()) return Status::NotReady;
    // Outside the fault guard: an exception from one of these writes reaches the host.
    if (ctx.build.phase == BuildPhase::Idle && ctx.format == kFormatIso9660) StartBuild();
    if (ctx.build.phase != BuildPhase::Adding) return Status::WrongPhase;
    return guarded([&] { return addUnderGuard(tree, elements, count); });
}

}  // namespace isokit::builder
