// directory_layout.h -- field offsets of the directory and path-table records the builder writes.
//
// Directory record (2048-byte sectors; a record never crosses a sector boundary):
//
//   OFFSET  SIZE   MEANING
//   0       1      record length: 33 + identifier length, plus 1 when that length is even
//   1       1      extended attribute record length (0)
//   2       4+4    location of extent, little- then big-endian
//   10      4+4    data length, little- then big-endian
//   18      1      recording date: years since 1900
//   19      5      month, day, hour, minute, second
//   24      1      offset from Greenwich in 15-minute units (0)
//   25      1      file flags: bit 0 existence (hidden), bit 1 directory, bit 7 multi-extent
//                  (a part of a file whose next part follows in the next record)
//   26      1      file unit size (0)
//   27      1      interleave gap size (0)
//   28      2+2    volume sequence number, little- then big-endian (1)
//   32      1      identifier length s
//   33      s      identifier; "." is the single byte 0x00, ".." the single byte 0x01
//   33+s    0/1    padding byte when s is even
//
// Path-table record (type L: numbers little-endian; type M: the same record big-endian):
//
//   OFFSET  SIZE   MEANING
//   0       1      identifier length n
//   1       1      extended attribute record length (0)
//   2       4      location of the directory's extent
//   6       2      number of the parent directory (the root is 1, its own parent)
//   8       n      identifier; the root's is the single byte 0x00
//   8+n     0/1    padding byte when n is odd
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

namespace isokit::format {

namespace dirrec {
// Field offsets, as in the table above.
enum Field : std::size_t {
    kLength = 0,
    kAttributeLength = 1,
    kExtent = 2,
    kDataLength = 10,
    kYear = 18,
    kMonth = 19,
    kDay = 20,
    kHour = 21,
    kMinute = 22,
    kSecond = 23,
    kGmtOffset = 24,
    kFlags = 25,
    kVolumeSequence = 28,
    kIdentifierLength = 32,
    kIdentifier = 33,
};

// Every field before the identifier: a length byte below this cannot be a record.
inline constexpr std::size_t kHeaderBytes = kIdentifier;
// The smallest record: a one-byte identifier and no padding; also the size of "." and "..".
inline constexpr std::size_t kMinimumBytes = kHeaderBytes + 1;
// A record length is one byte, so the longest identifier is 221 bytes (221 + 33 = 254; 222 would
// need a padding byte and 256 bytes).
inline constexpr std::size_t kMaxIdentifierBytes = 221;

inline constexpr std::uint8_t kFlagExistence = 1;  // "hidden": a reader need not show the entry
inline constexpr std::uint8_t kFlagDirectory = 2;
inline constexpr std::uint8_t kFlagMultiExtent = 0x80;
inline constexpr std::uint8_t kDotIdentifier = 0x00;
inline constexpr std::uint8_t kDotDotIdentifier = 0x01;

// The length of a record whose identifier is identifierBytes long.
constexpr std::size_t recordBytes(std::size_t identifierBytes) {
    return kHeaderBytes + identifierBytes + (identifierBytes % 2 == 0 ? 1 : 0);
}

// Writes at record[0, 34) the record of a directory with a one-byte identifier: its "." (0x00)
// or ".." (0x01) record, or the root record of a volume descriptor. Date and flags other than
// the directory bit stay as record holds them (zero in a fresh sector).
inline void storeDirectoryRecord(MutableBytes record, std::uint32_t extent, std::uint32_t dataLength,
                                 std::uint8_t identifier) {
    record[kLength] = kMinimumBytes;
    storeBoth32(record, kExtent, extent);
    storeBoth32(record, kDataLength, dataLength);
    record[kFlags] = kFlagDirectory;
    storeBoth16(record, kVolumeSequence, 1);
    record[kIdentifierLength] = 1;
    record[kIdentifier] = identifier;
}
}  // namespace dirrec

namespace pathrec {
// Field offsets, as in the table above.
enum Field : std::size_t { kIdentifierLength = 0, kAttributeLength = 1, kExtent = 2, kParent = 6, kIdentifier = 8 };

// The root's record: a one-byte identifier plus its padding byte.
inline constexpr std::size_t kRootBytes = 10;
// The longest identifier its one-byte length can state.
inline constexpr std::size_t kMaxIdentifierBytes = 255;
inline constexpr std::size_t kMaxBytes = kIdentifier + kMaxIdentifierBytes + 1;

constexpr std::size_t recordBytes(std::size_t identifierBytes) {
    return kIdentifier + identifierBytes + (identifierBytes % 2 == 1 ? 1 : 0);
}
}  // namespace pathrec

}  // namespace isokit::format
