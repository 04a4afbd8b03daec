// descriptors.h -- an image's volume descriptor set as the tool reads it itself, for `info`,
// `check` and the Rock Ridge notice. The library keeps what it learns from the descriptors to
// itself; the tool reads the same sectors through its own image file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isokit::tool {

class ImageFile;

enum class DescriptorKind { Boot, Primary, Joliet, Supplementary, Partition, Terminator };

// A date of a volume descriptor: 16 digits and an offset from Greenwich in 15-minute steps.
struct DescriptorDate {
    bool set = false;     // false: all digits zero (the format's "not specified")
    bool valid = false;   // the digits make a date
    int64_t utcSeconds = 0;  // seconds since 1970 in UTC, the offset applied
    std::string raw;      // the 16 digits as recorded, for a date that is not valid
};

struct Descriptor {
    uint32_t sector = 0;
    DescriptorKind kind = DescriptorKind::Primary;
    int jolietLevel = 0;  // 1, 2 or 3 for Joliet
    // Texts, trailing spaces cut; a Joliet descriptor's UCS-2 texts as UTF-8.
    std::string systemId, volumeId, publisherId, preparerId, applicationId;
    std::string bootSystemId;  // boot record
    DescriptorDate created, modified;
    uint32_t volumeSpaceSectors = 0;
    uint32_t pathTableBytes = 0;
    uint32_t pathTableSector = 0;  // the type-L table
    uint32_t rootSector = 0;
    uint32_t rootBytes = 0;
};

// One sector (ISO_SECTOR_SIZE bytes); nullopt when it is no volume descriptor ("CD001" missing, unknown type).
std::optional<Descriptor> parseDescriptor(std::span<const unsigned char> sector, uint32_t sectorNumber);

struct DescriptorSet {
    std::vector<Descriptor> descriptors;  // in the order of the set, the terminator included
    // The descriptor whose tree the library reads, by its rule (tree_choice.h); nullptr when
    // there is none.
    const Descriptor *used = nullptr;
    const Descriptor *primary = nullptr;  // the first primary descriptor
};

// Reads the set from sector sessionStart + 16 on, up to its terminator, the first sector that is
// no descriptor or cannot be read, or 100 sectors.
DescriptorSet readDescriptorSet(ImageFile &image, uint32_t sessionStart);

// True when the root directory of descriptor's tree carries Rock Ridge entries: the system use
// area of its "." record starts with the SUSP indicator and holds entries of the POSIX extension.
bool rootHasRockRidge(ImageFile &image, const Descriptor &descriptor);

// "YYYY-MM-DD hh:mm:ss" of seconds since 1970, UTC.
std::string utcText(int64_t seconds, char separator);

}  // namespace isokit::tool
