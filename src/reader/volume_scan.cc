// volume_scan.cc -- finds the descriptor to read an image through and reads its root directory.
//
// The walk goes over the descriptor set from the session start + 16 and keeps the last primary or
// Joliet descriptor it accepts: a Joliet descriptor after the primary switches to UCS-2 names, and
// a primary after a Joliet descriptor back to 8-bit names. Bootable images stand an El Torito boot
// record at 17, before the Joliet descriptor, and ISO 9660:1999 images an enhanced (non-Joliet
// supplementary) descriptor there; such descriptors, and volume partition descriptors, are passed
// over, so that what follows them still counts. The walk ends at the set terminator, a second
// primary, a sector that is no descriptor, a failed read, or after 100 sectors.
#include <cstring>

#include "format/bytes.h"
#include "format/directory_layout.h"
#include "format/volume_descriptor.h"
#include "frame/callbacks.h"
#include "frame/context.h"
#include "reader/reader.h"

namespace isokit::reader {

namespace {

constexpr std::uint32_t kMaxDescriptors = 100;


bool fieldEquals(format::Bytes sector, std::size_t at, const char *text, std::size_t length) {
    return std::memcmp(sector.data() + at, text, length) == 0;
}

// Reads the sector session start + 16 + k; false when it cannot be read.
bool readDescriptor(std::uint32_t k, std::uint8_t *buffer) {
    const std::uint64_t sector = std::uint64_t{context().sessionStart()} + format::vd::kFirstDescriptorSector + k;
    if (sector > 0xFFFFFFFFu) return false;
    return callReadSectors(static_cast<std::uint32_t>(sector), 1, buffer) != 0;
}

}  // namespace

DescriptorClass IsoClassifyDescriptor(format::Bytes sector) {
    namespace vd = format::vd;
    if (sector.size() < kSectorBytes) return DescriptorClass::NotDescriptor;
    IsoContext &ctx = context();
    const std::uint8_t type = sector[vd::kType];
    if (type != vd::kBootRecord && type != vd::kPrimary && type != vd::kSupplementary && type != vd::kPartition &&
        type != vd::kTerminator) {
        return DescriptorClass::NotDescriptor;
    }
    if (!fieldEquals(sector, vd::kStandardId, vd::kStandardIdentifier, vd::kStandardIdentifierBytes)) {
        return DescriptorClass::NotDescriptor;
    }
    if (type == vd::kTerminator) return DescriptorClass::EndsSet;
    if (type == vd::kBootRecord || type == vd::kPartition) return DescriptorClass::PassedOver;

    ctx.format = ISO_FORMAT_ISO9660;
    if (type == vd::kPrimary) {
        if (ctx.read.nameMode == NameMode::Iso9660) return DescriptorClass::EndsSet;
        ctx.read.nameMode = NameMode::Iso9660;
        return DescriptorClass::Recorded;
    }
    for (const char *escape : vd::kJolietEscapes) {
        if (fieldEquals(sector, vd::kEscapeSequences, escape, vd::kEscapeSequenceBytes)) {
            ctx.read.nameMode = NameMode::Joliet;
            return DescriptorClass::Recorded;
        }
    }
    return DescriptorClass::PassedOver;
}

Status IsoScanVolumeDescriptors() {
    namespace vd = format::vd;
    IsoContext &ctx = context();
    std::uint8_t buffer[kSectorBytes];
    const format::Bytes bytes(buffer, kSectorBytes);

    std::uint32_t winner = kMaxDescriptors;  // the step of the last descriptor recorded; none yet
    for (std::uint32_t k = 0; k < kMaxDescriptors && readDescriptor(k, buffer); ++k) {
        const DescriptorClass found = IsoClassifyDescriptor(bytes);
        if (found == DescriptorClass::Recorded) {
            winner = k;
        } else if (found != DescriptorClass::PassedOver) {
            break;
        }
    }
    if (winner == kMaxDescriptors) return badImage(Status::NoVolumeDescriptor);

    // Read again the last descriptor recorded, wherever the walk ended after it; nameMode already
    // holds its kind.
    if (!readDescriptor(winner, buffer)) return Status::ReadFailed;
    ctx.read.limitSector = format::loadLe32(bytes, vd::kTypeLPathTable);
    const std::uint32_t root = format::loadBoth32(bytes, vd::kRootRecord + format::dirrec::kExtent);
    return IsoReadDirectory(root);
}

}  // namespace isokit::reader
