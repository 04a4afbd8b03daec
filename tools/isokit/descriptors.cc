// descriptors.cc -- reading the volume descriptor set and the root's system use area.
#include "descriptors.h"

#include <time.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "image_bytes.h"
#include "image_file.h"
#include "isokit.h"
#include "text.h"
#include "tree_choice.h"
#include "ucs2_text.h"

namespace isokit::tool {

namespace {

// Offsets within a volume descriptor (ECMA-119 8.4; a supplementary descriptor has the same
// layout, a boot record only its first fields).
//   OFFSET  SIZE  MEANING
//        0     1  type: 0 boot record, 1 primary, 2 supplementary, 3 partition, 255 terminator
//        1     5  "CD001"
//        7    32  boot system identifier (boot record)
//        8    32  system identifier
//       40    32  volume identifier
//       80     8  volume space size in sectors, both-endian
//       88    32  escape sequences (supplementary): "%/@", "%/C", "%/E" for Joliet levels 1..3
//      132     8  path table size in bytes, both-endian
//      140     4  type-L path table sector, little-endian
//      156    34  root directory record: extent at +2, data length at +10, little-endian halves
//      318   128  publisher identifier
//      446   128  data preparer identifier
//      574   128  application identifier
//      813    17  creation date: 16 digits and the offset from Greenwich in 15-minute steps
//      830    17  modification date
constexpr size_t kType = 0, kStandardId = 1, kBootSystemId = 7, kSystemId = 8, kVolumeId = 40, kVolumeSpace = 80;
constexpr size_t kEscapes = 88, kPathTableSize = 132, kPathTableL = 140, kRootRecord = 156;
constexpr size_t kPublisherId = 318, kPreparerId = 446, kApplicationId = 574, kCreated = 813, kModified = 830;
constexpr uint32_t kMaxDescriptors = 100;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

std::string byteText(std::span<const unsigned char> bytes, size_t offset, size_t width) {
    return trimmed(std::string(reinterpret_cast<const char *>(bytes.data() + offset), width));
}

// A Joliet text, trailing spaces cut.
std::string ucs2Text(std::span<const unsigned char> bytes, size_t offset, size_t width) {
    return trimmed(ucs2ToUtf8(bytes.subspan(offset, width)));
}

DescriptorDate parseDate(std::span<const unsigned char> bytes, size_t offset) {
    DescriptorDate date;
    date.raw.assign(reinterpret_cast<const char *>(bytes.data() + offset), 16);
    const auto offsetSteps = static_cast<int8_t>(bytes[offset + 16]);
    bool digits = true, allZero = true;
    for (const char c : date.raw) {
        digits = digits && c >= '0' && c <= '9';
        allZero = allZero && (c == '0' || c == ' ' || c == '\0');
    }
    if (allZero && offsetSteps == 0) return date;
    date.set = true;
    if (!digits) return date;
    const auto number = [&](size_t at, size_t width) { return std::stoi(date.raw.substr(at, width)); };
    tm broken{};
    broken.tm_year = number(0, 4) - 1900;
    broken.tm_mon = number(4, 2) - 1;
    broken.tm_mday = number(6, 2);
    broken.tm_hour = number(8, 2);
    broken.tm_min = number(10, 2);
    broken.tm_sec = number(12, 2);
    const bool inRange = broken.tm_year >= 0 && broken.tm_mon >= 0 && broken.tm_mon <= 11 && broken.tm_mday >= 1 &&
                         broken.tm_mday <= 31 && broken.tm_hour <= 23 && broken.tm_min <= 59 && broken.tm_sec <= 59 &&
                         offsetSteps >= -48 && offsetSteps <= 52;
    if (!inRange) return date;
    date.valid = true;
    // The digits are local time at the recorded offset east of Greenwich.
    date.utcSeconds = utcSeconds(int64_t{broken.tm_year} + 1900, int64_t{broken.tm_mon} + 1, broken.tm_mday, broken.tm_hour,
                                 broken.tm_min, broken.tm_sec) -
                      int64_t{offsetSteps} * 15 * 60;
    return date;
}

}  // namespace

std::optional<Descriptor> parseDescriptor(std::span<const unsigned char> sector, uint32_t sectorNumber) {
    if (sector.size() < ISO_SECTOR_SIZE || std::memcmp(sector.data() + kStandardId, "CD001", 5) != 0) return std::nullopt;
    Descriptor d;
    d.sector = sectorNumber;
    switch (sector[kType]) {
        case 0:
            d.kind = DescriptorKind::Boot;
            d.bootSystemId = byteText(sector, kBootSystemId, 32);
            return d;
        case 1: d.kind = DescriptorKind::Primary; break;
        case 2: d.kind = DescriptorKind::Supplementary; break;
        case 3: d.kind = DescriptorKind::Partition; return d;
        case 255: d.kind = DescriptorKind::Terminator; return d;
        default: return std::nullopt;
    }
    if (d.kind == DescriptorKind::Supplementary) {
        static constexpr std::array<const char *, 3> kJolietEscapes = {"%/@", "%/C", "%/E"};
        for (size_t level = 0; level < kJolietEscapes.size(); ++level) {
            if (std::memcmp(sector.data() + kEscapes, kJolietEscapes[level], 3) == 0) {
                d.kind = DescriptorKind::Joliet;
                d.jolietLevel = static_cast<int>(level) + 1;
            }
        }
    }
    const bool ucs2 = d.kind == DescriptorKind::Joliet;
    const auto text = [&](size_t offset, size_t width) { return ucs2 ? ucs2Text(sector, offset, width) : byteText(sector, offset, width); };
    d.systemId = text(kSystemId, 32);
    d.volumeId = text(kVolumeId, 32);
    d.publisherId = text(kPublisherId, 128);
    d.preparerId = text(kPreparerId, 128);
    d.applicationId = text(kApplicationId, 128);
    d.created = parseDate(sector, kCreated);
    d.modified = parseDate(sector, kModified);
    d.volumeSpaceSectors = loadLe32(sector, kVolumeSpace);
    d.pathTableBytes = loadLe32(sector, kPathTableSize);
    d.pathTableSector = loadLe32(sector, kPathTableL);
    d.rootSector = loadLe32(sector, kRootRecord + 2);
    d.rootBytes = loadLe32(sector, kRootRecord + 10);
    return d;
}

DescriptorSet readDescriptorSet(ImageFile &image, uint32_t sessionStart) {
    DescriptorSet set;
    std::vector<unsigned char> sector(ISO_SECTOR_SIZE);
    for (uint32_t k = 0; k < kMaxDescriptors; ++k) {
        const uint32_t number = sessionStart + 16 + k;
        if (!image.readSectors(number, 1, sector.data())) break;
        std::optional<Descriptor> descriptor = parseDescriptor(sector, number);
        if (!descriptor) break;
        set.descriptors.push_back(std::move(*descriptor));
        if (set.descriptors.back().kind == DescriptorKind::Terminator) break;
    }
    for (const Descriptor &d : set.descriptors) {
        if (d.kind == DescriptorKind::Primary && set.primary == nullptr) set.primary = &d;
    }
    set.used = chooseTree(set.descriptors, false).used;
    return set;
}

bool rootHasRockRidge(ImageFile &image, const Descriptor &descriptor) {
    std::vector<unsigned char> sector(ISO_SECTOR_SIZE);
    if (!image.readSectors(descriptor.rootSector, 1, sector.data())) return false;
    // The "." record: its length, then the system use area behind the 33-byte fixed part and its
    // one-byte identifier (and no pad byte, the identifier's length being odd).
    const size_t recordBytes = sector[0];
    const size_t identifierBytes = sector[32];
    size_t at = 33 + identifierBytes + (identifierBytes % 2 == 0 ? 1 : 0);
    if (recordBytes < 34 || recordBytes > ISO_SECTOR_SIZE || at + 7 > recordBytes) return false;
    // The SUSP indicator "SP" (length 7, version 1, check bytes BE EF) opens the area.
    if (sector[at] != 'S' || sector[at + 1] != 'P' || sector[at + 2] != 7 || sector[at + 4] != 0xBE || sector[at + 5] != 0xEF) {
        return false;
    }
    static constexpr std::array<const char *, 10> kRockRidge = {"RR", "PX", "PN", "SL", "NM", "CL", "PL", "RE", "TF", "SF"};
    while (at + 4 <= recordBytes) {
        const size_t length = sector[at + 2];
        if (length < 4 || at + length > recordBytes) break;
        for (const char *signature : kRockRidge) {
            if (sector[at] == static_cast<unsigned char>(signature[0]) && sector[at + 1] == static_cast<unsigned char>(signature[1])) return true;
        }
        if (sector[at] == 'E' && sector[at + 1] == 'R' && length >= 8) {
            // An extension reference naming the POSIX extension.
            const size_t idBytes = sector[at + 4];
            const std::string id(reinterpret_cast<const char *>(sector.data() + at + 8), std::min(idBytes, length - 8));
            if (id.find("RRIP") != std::string::npos || id.find("1282") != std::string::npos) return true;
        }
        at += length;
    }
    return false;
}

std::string utcText(int64_t seconds, char separator) {
    const time_t time = static_cast<time_t>(seconds);
    tm broken{};
    gmtime_r(&time, &broken);
    return fmt::format("{:04}-{:02}-{:02}{}{:02}:{:02}:{:02}", broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday, separator,
                       broken.tm_hour, broken.tm_min, broken.tm_sec);
}

}  // namespace isokit::tool
