// volume_descriptors.cc -- the primary and Joliet volume descriptors and the set terminator.
#include <cstring>

#include "builder/builder.h"
#include "builder/builder_internal.h"
#include "format/bytes.h"
#include "format/directory_layout.h"
#include "format/text_fields.h"
#include "format/volume_descriptor.h"
#include "frame/callbacks.h"
#include "frame/local_text.h"

namespace isokit::builder {

namespace {

namespace vd = format::vd;
namespace rec = format::dirrec;

// A Joliet descriptor field takes at most 16 bytes of a text, and at most 16 UTF-16 units of it.
constexpr std::size_t kJolietTextBytes = 16;
constexpr std::size_t kJolietTextUnits = 16;

// A slot's text up to its NUL, but never past width bytes: a slot without a NUL is cut there and
// nothing behind it is read.
std::size_t slotLength(const char *slot, std::size_t width) { return strnlen(slot, width); }

void copyText(format::MutableBytes d, std::size_t at, const char *slot, std::size_t width) {
    std::memcpy(&d[at], slot, slotLength(slot, width));
}

// Leaves the field's UCS-2 spaces where the text is empty.
void copyJolietText(format::MutableBytes d, std::size_t at, const char *slot, std::size_t width) {
    const std::size_t bytes = slotLength(slot, width < kJolietTextBytes ? width : kJolietTextBytes);
    if (bytes == 0) return;
    char16_t units[kJolietTextUnits];
    const std::size_t count = localToUtf16(slot, bytes, units, kJolietTextUnits);
    format::storeUcs2Be(d, at, units, count);
}


}  // namespace

void FillVolumeDescriptor(std::uint8_t *descriptor, std::uint8_t type, const IsoVolumeText *text) {
    const format::MutableBytes d(descriptor, kSectorBytes);
    std::memset(descriptor, 0, kSectorBytes);
    d[vd::kType] = type;
    std::memcpy(&d[vd::kStandardId], vd::kStandardIdentifier, vd::kStandardIdentifierBytes);
    d[vd::kVersion] = 1;
    if (type == vd::kTerminator) return;

    // One stretch of blanks from the volume set identifier to the effective date's last digit;
    // the effective date's offset byte stays 0.
    format::fillBlanks(d, vd::kVolumeSetId, vd::kEffectiveDateEnd - vd::kVolumeSetId);
    const IsoContext &ctx = context();
    format::storeBoth32(d, vd::kVolumeSpaceSize, ctx.build.volumeEnd + vd::kVolumeSpaceExtra);
    format::storeBoth16(d, vd::kVolumeSetSize, 1);
    format::storeBoth16(d, vd::kVolumeSequenceNumber, 1);
    format::storeBoth16(d, vd::kLogicalBlockSize, static_cast<std::uint16_t>(kSectorBytes));
    d[vd::kFileStructureVersion] = 1;
    copyText(d, vd::kCreationDate, text->date, vd::kDateDigits);
    copyText(d, vd::kModificationDate, text->date, vd::kDateDigits);
    // The host gives the date in UTC. Left a blank, the offset byte would read as 32 quarter
    // hours, and every reader would show the volume's dates eight hours off.
    d[vd::kCreationDate + vd::kDateGmtOffset] = 0;
    d[vd::kModificationDate + vd::kDateGmtOffset] = 0;

    const bool primary = type == vd::kPrimary;
    const TreeLayout &layout = ctx.build.tree(primary ? kTreeIso : kTreeJoliet);
    const std::uint32_t lTable = layout.dirStart + layout.dirSectors;
    format::storeBoth32(d, vd::kPathTableSize, layout.pathTableBytes);
    format::storeLe32(d, vd::kTypeLPathTable, lTable);
    format::storeBe32(d, vd::kTypeMPathTable, lTable + sectorsFor(layout.pathTableBytes));
    // The root directory record: the extent and size of the tree's root directory.
    rec::storeDirectoryRecord(d.subspan(vd::kRootRecord, rec::kMinimumBytes), layout.dirStart, layout.rootBytes,
                              rec::kDotIdentifier);

    if (primary) {
        format::fillBlanks(d, vd::kSystemId, vd::kVolumeIdEnd - vd::kSystemId);
        copyText(d, vd::kApplicationId, text->applicationId, vd::kApplicationIdBytes);
        copyText(d, vd::kVolumeId, text->volumeId, vd::kVolumeIdBytes - 1);
        return;
    }
    format::fillUcs2Spaces(d, vd::kSystemId, vd::kVolumeIdEnd - vd::kSystemId);
    format::fillUcs2Spaces(d, vd::kVolumeSetId, vd::kCopyrightFileId - vd::kVolumeSetId);
    std::memcpy(&d[vd::kEscapeSequences], vd::kJolietLevel3Escape, vd::kEscapeSequenceBytes);
    copyJolietText(d, vd::kApplicationId, text->applicationId, vd::kApplicationIdBytes);
    copyJolietText(d, vd::kVolumeId, text->volumeId, vd::kVolumeIdBytes - 1);
}

Status writeVolumeDescriptor(std::uint32_t sector, std::uint8_t type, const IsoVolumeText *text) {
    std::uint8_t descriptor[kSectorBytes];
    FillVolumeDescriptor(descriptor, type, text);
    return callTransferSectors(sector, 1, descriptor, kTransferWrite) != 0 ? Status::Ok : Status::WriteFailed;
}

Status writeDescriptors(const IsoVolumeText *text) {
    if (text == nullptr) return badArgument();
    if (!context().buildMode()) return Status::WrongMode;
    if (Status s = writeVolumeDescriptor(vd::kPrimarySector, vd::kPrimary, text); s != Status::Ok) return s;
    if (!context().jolietBuild()) return Status::Ok;
    return writeVolumeDescriptor(vd::kJolietSector, vd::kSupplementary, text);
}

}  // namespace isokit::builder
