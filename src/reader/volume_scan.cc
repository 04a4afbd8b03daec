// volume_scan.cc -- finds the descriptor to read an image through and reads its root directory.
//
// The walk goes over the descriptor set from the session start + 16 and keeps the last primary or
// Joliet descriptor before the first sector that is anything else: a Joliet descriptor after the
// primary switches to UCS-2 names, while a boot record, a non-Joliet supplementary descriptor or a
// second primary ends the walk before whatever follows it.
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

Status IsoClassifyDescriptor(format::Bytes sector) {
    namespace vd = format::vd;
    if (sector.size() < kSectorBytes) return Status::NoVolumeDescriptor;
    IsoContext &ctx = context();
    const std::uint8_t type = sector[vd::kType];
    if (type != vd::kPrimary && type != vd::kSupplementary && type != vd::kTerminator) {
        return Status::NoVolumeDescriptor;
    }
    if (!fieldEquals(sector, vd::kStandardId, vd::kStandardIdentifier, vd::kStandardIdentifierBytes)) {
        return Status::NoVolumeDescriptor;
    }
    if (type == vd::kTerminator) return Status::DescriptorSetEnd;

    ctx.format = ISO_FORMAT_ISO9660;
    if (type == vd::kPrimary) {
        if (ctx.read.nameMode == NameMode::Iso9660) return Status::DescriptorSetEnd;
        ctx.read.nameMode = NameMode::Iso9660;
        return Status::Ok;
    }
    for (const char *escape : vd::kJolietEscapes) {
        if (fieldEquals(sector, vd::kEscapeSequences, escape, vd::kEscapeSequenceBytes)) {
            ctx.read.nameMode = NameMode::Joliet;
            return Status::Ok;
        }
    }
    return Status::DescriptorSetEnd;
}

Status IsoScanVolumeDescriptors() {
    namespace vd = format::vd;
    IsoContext &ctx = context();
    std::uint8_t buffer[kSectorBytes];
    const format::Bytes bytes(buffer, kSectorBytes);

    std::uint32_t k = 0;
    while (k < kMaxDescriptors && readDescriptor(k, buffer) && IsoClassifyDescriptor(bytes) == Status::Ok) ++k;
    if (ctx.format != ISO_FORMAT_ISO9660 || ctx.read.nameMode == NameMode::None) {
        return badImage(Status::NoVolumeDescriptor);
    }

    // The walk stopped at step k, so the last descriptor accepted is the one before it; nameMode
    // already holds its kind. k is at least 1 here: nameMode is set only by an accepted descriptor.
    if (!readDescriptor(k - 1, buffer)) return Status::ReadFailed;
    ctx.read.limitSector = format::loadLe32(bytes, vd::kTypeLPathTable);
    const std::uint32_t root = format::loadBoth32(bytes, vd::kRootRecord + format::dirrec::kExtent);
    return IsoReadDirectory(root);
}

}  // namespace isokit::reader
