// image_maker.h -- writes ISO 9660 / Joliet images field by field, independently of the library.
//
// Nothing here uses the library's own byte helpers or layout headers, so a mistake there cannot
// hide itself in a test. Two levels:
//   - records and descriptors: Record, Descriptor, writeRecord, writeDirectory, writeDescriptor and
//     the FieldWriter under them, for hand-made layouts and hostile bytes;
//   - whole trees: makeTreeImage lays out a tree of Nodes as a complete image (descriptor set in any
//     order, path tables before or after the directories, an ISO 9660 tree, a Joliet tree, the file
//     contents) and says where it put everything, so that a test can then change one field.
//
// All sector numbers are 2048-byte sectors. An Image grows as it is written; unwritten bytes are 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isokit::test {

using Image = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kSectorSize = 2048;

// Writes fields one after another from a byte position of an image, growing it as needed.
class FieldWriter {
public:
    FieldWriter(Image &image, std::size_t at) : image_(image), at_(at) {}

    FieldWriter &u8(std::uint8_t value);
    FieldWriter &le16(std::uint16_t value);
    FieldWriter &be16(std::uint16_t value);
    FieldWriter &both16(std::uint16_t value);  // little-endian copy, then big-endian copy
    FieldWriter &le32(std::uint32_t value);
    FieldWriter &be32(std::uint32_t value);
    FieldWriter &both32(std::uint32_t value);
    FieldWriter &bytes(std::span<const std::uint8_t> data);
    // text cut or padded to width bytes.
    FieldWriter &text(std::string_view text, std::size_t width, char pad = ' ');
    FieldWriter &zeros(std::size_t count);
    FieldWriter &skip(std::size_t count);  // leaves bytes as they are (zero when new)

    std::size_t position() const { return at_; }

private:
    std::uint8_t *reserve(std::size_t count);

    Image &image_;
    std::size_t at_;
};

// ---- Identifiers ----------------------------------------------------------------------------
// The bytes of text as they stand (an ISO 9660 identifier such as "FILE.TXT;1").
std::vector<std::uint8_t> isoIdentifier(std::string_view text);
// UCS-2, high byte first, as Joliet records names.
std::vector<std::uint8_t> jolietIdentifier(std::u16string_view units);
// UTF-8 text as a Joliet identifier; characters beyond the BMP become surrogate pairs.
std::vector<std::uint8_t> jolietIdentifierFromUtf8(std::string_view utf8);
std::u16string utf8ToUtf16(std::string_view utf8);

// ---- Directory records ----------------------------------------------------------------------
struct RecordDate {
    std::uint8_t yearsSince1900 = 107;
    std::uint8_t month = 6, day = 15, hour = 12, minute = 30, second = 45;
    std::int8_t gmtOffset = 0;  // quarter hours
};

struct Record {
    std::vector<std::uint8_t> identifier{};
    std::uint32_t extent = 0;
    std::uint32_t dataLength = 0;
    std::uint8_t flags = 0;
    RecordDate date{};
    // Hostile records: a length byte or identifier-length byte other than the computed one. The
    // record then still writes its identifier bytes in full.
    std::optional<std::uint8_t> lengthByte{};
    std::optional<std::uint8_t> identifierLengthByte{};
    // Hostile records: the big-endian halves of extent and data length hold the complement of the
    // little-endian ones.
    bool halvesDisagree = false;

    // 33 + identifier + a padding byte when the identifier's length is even.
    std::size_t naturalBytes() const;
    // What the length byte says.
    std::size_t recordedBytes() const { return lengthByte ? *lengthByte : naturalBytes(); }
};

Record dotRecord(std::uint32_t extent, std::uint32_t dataLength);
Record dotDotRecord(std::uint32_t extent, std::uint32_t dataLength);
Record fileRecord(std::vector<std::uint8_t> identifier, std::uint32_t extent, std::uint32_t dataLength,
                  std::uint8_t flags = 0);
Record directoryRecord(std::vector<std::uint8_t> identifier, std::uint32_t extent, std::uint32_t dataLength);

// Writes one record at byte position at (not limited to a sector); returns recordedBytes().
std::size_t writeRecord(Image &image, std::size_t at, const Record &record);
// How many sectors writeDirectory uses for records (at least 1).
std::uint32_t directorySectors(const std::vector<Record> &records);
// Lays records out from firstSector on, each record in the current sector if it fits in what is
// left of it, else at the start of the next; zero-fills the rest. Returns the sectors used.
std::uint32_t writeDirectory(Image &image, std::uint32_t firstSector, const std::vector<Record> &records);

// ---- Volume descriptors ---------------------------------------------------------------------
struct Descriptor {
    std::uint8_t type = 1;  // 0 boot record, 1 primary, 2 supplementary, 3 partition, 255 terminator
    std::string standardId = "CD001";
    std::string escapes{};  // supplementary only: "%/@", "%/C" or "%/E" make it Joliet
    std::string volumeId = "TESTVOL";
    std::uint32_t volumeSpaceSectors = 0;
    std::uint32_t pathTableBytes = 0;
    std::uint32_t typeLPathTable = 0;
    std::uint32_t typeMPathTable = 0;
    std::uint32_t rootExtent = 0;
    std::uint32_t rootBytes = kSectorSize;
    // The big-endian halves of the volume space size and of the root record's extent and data
    // length hold the complement of the little-endian ones.
    bool halvesDisagree = false;
};

Descriptor primaryDescriptor(std::uint32_t rootExtent, std::uint32_t typeLPathTable);
Descriptor jolietDescriptor(std::uint32_t rootExtent, std::uint32_t typeLPathTable, std::string escapes = "%/E");
Descriptor bootRecord();
Descriptor partitionDescriptor();
Descriptor terminator();

// Writes a full 2048-byte descriptor at sector; a primary or supplementary one gets its root record,
// path-table fields, block size and dates, the others their type, identifier and version only.
void writeDescriptor(Image &image, std::uint32_t sector, const Descriptor &descriptor);

// ---- Whole trees ----------------------------------------------------------------------------
struct Node {
    std::string name{};  // UTF-8; recorded as given in the ISO 9660 tree, as UCS-2 in the Joliet tree
    bool directory = false;
    std::vector<std::uint8_t> contents{};  // files
    std::vector<Node> children{};        // directories, in record order
    std::optional<std::uint8_t> flags{};   // default: 0 for a file, 2 for a directory
    RecordDate date{};
    // The ISO 9660 identifier when it differs from name (default: name, and ";1" after a file's).
    std::optional<std::string> isoName{};
};

Node file(std::string name, std::vector<std::uint8_t> contents);
// A file of byteCount bytes of a pattern that differs per seed and per position.
Node patternFile(std::string name, std::size_t byteCount, std::uint8_t seed = 1);
Node directory(std::string name, std::vector<Node> children = {});
std::vector<std::uint8_t> pattern(std::size_t byteCount, std::uint8_t seed);

enum class DescriptorKind {
    Primary,
    Joliet,
    Boot,
    OtherSupplementary,  // a supplementary descriptor without Joliet escape sequences
    Partition,           // a volume partition descriptor (type 3)
    Terminator,
};

struct TreeOptions {
    // From sector 16 on, one sector each.
    std::vector<DescriptorKind> descriptors{DescriptorKind::Primary, DescriptorKind::Joliet, DescriptorKind::Terminator};
    std::string jolietEscapes = "%/E";
    // true: all path tables right after the descriptors, below every directory (as most producers
    // do); false: each tree's path tables right after its directories (as this library builds).
    bool pathTablesFirst = false;
    // Descriptors, path tables and directories are placed this many sectors further on and recorded
    // relative to it; file extents are recorded as absolute sector numbers.
    std::uint32_t sessionStart = 0;
    // Every descriptor and directory record gets big-endian halves that disagree with the
    // little-endian ones (Record::halvesDisagree).
    bool halvesDisagree = false;
};

struct TreeImage {
    Image bytes;
    // Recorded sector numbers (relative to the session start), keyed by path: names joined by '/',
    // "" for the root.
    std::map<std::string, std::uint32_t> isoDirectories;
    std::map<std::string, std::uint32_t> jolietDirectories;
    std::map<std::string, std::uint32_t> fileExtents;  // absolute
    std::uint32_t isoPathTable = 0;  // type L
    std::uint32_t jolietPathTable = 0;
    std::uint32_t volumeSectors = 0;  // everything written, session start included

    // Byte position of recorded sector `sector` (the session start added).
    std::size_t at(std::uint32_t sector, std::size_t offset = 0) const;
    std::uint32_t sessionStart = 0;
};

// A Joliet tree is laid out when the descriptors include DescriptorKind::Joliet.
TreeImage makeTreeImage(const Node &root, const TreeOptions &options = {});

}  // namespace isokit::test
