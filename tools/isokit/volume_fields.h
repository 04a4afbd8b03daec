// volume_fields.h -- the fields of a primary or Joliet volume descriptor that readers rely on, both
// halves of each both-endian field kept, for `check` to hold against each other and the image.
#pragma once

#include <cstdint>
#include <optional>

#include "image_bytes.h"
#include "problems.h"

namespace isokit::tool {

class ImageFile;

struct VolumeFields {
    TreeKind tree = TreeKind::None;
    uint32_t sector = 0;  // the descriptor's own sector
    BothHalves<uint32_t> volumeSpaceSectors;
    BothHalves<uint16_t> logicalBlockBytes;
    BothHalves<uint32_t> pathTableBytes;
    uint32_t pathTableL = 0, optionalPathTableL = 0;  // little-endian sector numbers
    uint32_t pathTableM = 0, optionalPathTableM = 0;  // big-endian sector numbers
    // The root directory record, embedded in the descriptor.
    uint8_t rootRecordBytes = 0;
    BothHalves<uint32_t> rootExtent;
    BothHalves<uint32_t> rootLengthBytes;
    uint8_t rootFlags = 0;
    uint8_t rootIdentifierBytes = 0;
    uint8_t rootIdentifier = 0;
};

// The fields of the descriptor at sector, for a descriptor already known to be a primary (tree
// Iso9660) or Joliet one; nullopt when the sector cannot be read.
std::optional<VolumeFields> readVolumeFields(ImageFile &image, uint32_t sector, TreeKind tree);

}  // namespace isokit::tool
