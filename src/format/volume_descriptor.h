// volume_descriptor.h -- field offsets of the primary and Joliet supplementary volume descriptors.
//
//   OFFSET  SIZE   MEANING
//   0       1      descriptor type: 0 boot record, 1 primary, 2 supplementary, 3 volume partition,
//                  255 set terminator
//   1       5      standard identifier "CD001"
//   6       1      descriptor version (1)
//   8       32     system identifier
//   40      32     volume identifier
//   80      4+4    volume space size in sectors, little- then big-endian
//   88      32     escape sequences (supplementary): "%/E" selects UCS-2 level 3
//   120     2+2    volume set size
//   124     2+2    volume sequence number
//   128     2+2    logical block size
//   132     4+4    path table size in bytes
//   140     4      location of the type L path table, little-endian
//   144     4      location of the optional type L path table
//   148     4      location of the type M path table, big-endian
//   152     4      location of the optional type M path table
//   156     34     directory record of the root directory
//   190     128    volume set identifier
//   318     128    publisher identifier
//   446     128    data preparer identifier
//   574     128    application identifier
//   702     37     copyright file identifier
//   739     37     abstract file identifier
//   776     37     bibliographic file identifier
//   813     17     volume creation date and time (16 digits, then the offset from Greenwich)
//   830     17     volume modification date and time
//   847     17     volume expiration date and time
//   864     17     volume effective date and time
//   881     1      file structure version (1)
#pragma once

#include <cstddef>
#include <cstdint>

#include "isokit.h"

namespace isokit::format::vd {

// The descriptor set begins at this sector of a session, behind the 16 sectors of the system area.
inline constexpr std::uint32_t kFirstDescriptorSector = 16;

// Where this library's builds lay the set out: the primary descriptor first, the Joliet
// supplementary descriptor behind it when the build has one, then the set terminator.
inline constexpr std::uint32_t kPrimarySector = kFirstDescriptorSector;
inline constexpr std::uint32_t kJolietSector = kPrimarySector + 1;
constexpr std::uint32_t terminatorSector(bool joliet) { return joliet ? kJolietSector + 1 : kPrimarySector + 1; }

// Every descriptor's bytes 1..5.
inline constexpr char kStandardIdentifier[] = {'C', 'D', '0', '0', '1'};
inline constexpr std::size_t kStandardIdentifierBytes = sizeof kStandardIdentifier;

// The escape sequences of a supplementary descriptor that make it Joliet, UCS-2 levels 1, 2 and 3.
// The builder writes level 3; the reader takes any of them.
inline constexpr std::size_t kEscapeSequenceBytes = 3;
inline constexpr char kJolietLevel1Escape[kEscapeSequenceBytes] = {'%', '/', '@'};
inline constexpr char kJolietLevel2Escape[kEscapeSequenceBytes] = {'%', '/', 'C'};
inline constexpr char kJolietLevel3Escape[kEscapeSequenceBytes] = {'%', '/', 'E'};
inline constexpr const char *kJolietEscapes[] = {kJolietLevel1Escape, kJolietLevel2Escape, kJolietLevel3Escape};

inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kStandardId = 1;
inline constexpr std::size_t kVersion = 6;
inline constexpr std::size_t kSystemId = 8;
inline constexpr std::size_t kVolumeId = 40;
inline constexpr std::size_t kVolumeIdBytes = 32;
inline constexpr std::size_t kVolumeIdEnd = 72;
inline constexpr std::size_t kVolumeSpaceSize = 80;
inline constexpr std::size_t kEscapeSequences = 88;
inline constexpr std::size_t kVolumeSetSize = 120;
inline constexpr std::size_t kVolumeSequenceNumber = 124;
inline constexpr std::size_t kLogicalBlockSize = 128;
inline constexpr std::size_t kPathTableSize = 132;
inline constexpr std::size_t kTypeLPathTable = 140;
inline constexpr std::size_t kTypeMPathTable = 148;
inline constexpr std::size_t kRootRecord = 156;
inline constexpr std::size_t kVolumeSetId = 190;
inline constexpr std::size_t kApplicationId = 574;
inline constexpr std::size_t kApplicationIdBytes = 128;
inline constexpr std::size_t kCopyrightFileId = 702;
inline constexpr std::size_t kCreationDate = 813;
inline constexpr std::size_t kModificationDate = 830;
inline constexpr std::size_t kDateDigits = 16;
// Within a date field, behind its digits: the offset from Greenwich in 15-minute units.
inline constexpr std::size_t kDateGmtOffset = 16;
inline constexpr std::size_t kEffectiveDateEnd = 880;  // the effective date's offset byte, left 0
inline constexpr std::size_t kFileStructureVersion = 881;

inline constexpr std::uint8_t kBootRecord = 0;
inline constexpr std::uint8_t kPrimary = 1;
inline constexpr std::uint8_t kSupplementary = 2;
inline constexpr std::uint8_t kPartition = 3;
inline constexpr std::uint8_t kTerminator = 255;

// The volume space size counts 150 sectors more than the builder's volume end: room for the
// two-second pregap of a CD track, which hosts of this library have always expected.
inline constexpr std::uint32_t kVolumeSpaceExtra = ISO_VOLUME_PADDING_SECTORS;

}  // namespace isokit::format::vd
