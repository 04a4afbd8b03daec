// volume_fields.cc -- reading the fields of a volume descriptor that `check` verifies.
#include "volume_fields.h"

#include <array>

#include "image_file.h"
#include "isokit.h"

namespace isokit::tool {

namespace {

// Offsets within a primary or supplementary volume descriptor (ECMA-119 8.4 and 8.5).
//   OFFSET  SIZE  MEANING
//       80     8  volume space size in sectors, both-endian
//      128     4  logical block size in bytes, both-endian
//      132     8  path table size in bytes, both-endian
//      140     4  type-L path table sector, little-endian
//      144     4  optional type-L path table sector (0: none), little-endian
//      148     4  type-M path table sector, big-endian
//      152     4  optional type-M path table sector (0: none), big-endian
//      156    34  root directory record:
//                   +0 its length (34), +2 extent both-endian, +10 data length both-endian,
//                   +25 file flags (2: directory), +32 identifier length (1), +33 identifier (0)
constexpr size_t kVolumeSpace = 80, kLogicalBlock = 128, kPathTableSize = 132;
constexpr size_t kPathTableL = 140, kOptionalPathTableL = 144, kPathTableM = 148, kOptionalPathTableM = 152;
constexpr size_t kRootRecord = 156;
constexpr size_t kRecordLength = 0, kRecordExtent = 2, kRecordDataLength = 10, kRecordFlags = 25, kRecordIdentifierLength = 32,
                 kRecordIdentifier = 33;

}  // namespace

std::optional<VolumeFields> readVolumeFields(ImageFile &image, uint32_t sector, TreeKind tree) {
    std::array<unsigned char, ISO_SECTOR_SIZE> bytes{};
    if (!image.readSectors(sector, 1, bytes.data())) return std::nullopt;
    const Bytes d(bytes);
    VolumeFields f;
    f.tree = tree;
    f.sector = sector;
    f.volumeSpaceSectors = loadBoth32(d, kVolumeSpace);
    f.logicalBlockBytes = loadBoth16(d, kLogicalBlock);
    f.pathTableBytes = loadBoth32(d, kPathTableSize);
    f.pathTableL = loadLe32(d, kPathTableL);
    f.optionalPathTableL = loadLe32(d, kOptionalPathTableL);
    f.pathTableM = loadBe32(d, kPathTableM);
    f.optionalPathTableM = loadBe32(d, kOptionalPathTableM);
    const Bytes root = d.subspan(kRootRecord, 34);
    f.rootRecordBytes = root[kRecordLength];
    f.rootExtent = loadBoth32(root, kRecordExtent);
    f.rootLengthBytes = loadBoth32(root, kRecordDataLength);
    f.rootFlags = root[kRecordFlags];
    f.rootIdentifierBytes = root[kRecordIdentifierLength];
    f.rootIdentifier = root[kRecordIdentifier];
    return f;
}

}  // namespace isokit::tool
