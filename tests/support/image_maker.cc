// image_maker.cc -- an ISO 9660 / Joliet image writer for tests, with its own tiny field writer.
#include "support/image_maker.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace isokit::test {

// ---- FieldWriter ----------------------------------------------------------------------------

std::uint8_t *FieldWriter::reserve(std::size_t count) {
    // Grows the image with zeros when the field reaches past its end; bytes already there keep
    // their values until the caller overwrites them. The returned pointer holds only until the
    // next growth, so callers fill the field before reserving another.
    if (image_.size() < at_ + count) image_.resize(at_ + count, 0);
    std::uint8_t *p = image_.data() + at_;
    at_ += count;
    return p;
}

FieldWriter &FieldWriter::u8(std::uint8_t value) {
    *reserve(1) = value;
    return *this;
}
FieldWriter &FieldWriter::le16(std::uint16_t value) {
    std::uint8_t *p = reserve(2);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    return *this;
}
FieldWriter &FieldWriter::be16(std::uint16_t value) {
    std::uint8_t *p = reserve(2);
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
    return *this;
}
// Little-endian half first, then big-endian, as ISO 9660 records such numbers: 1 becomes 01 00 00
// 01.
FieldWriter &FieldWriter::both16(std::uint16_t value) { return le16(value).be16(value); }
FieldWriter &FieldWriter::le32(std::uint32_t value) {
    std::uint8_t *p = reserve(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return *this;
}
FieldWriter &FieldWriter::be32(std::uint32_t value) {
    std::uint8_t *p = reserve(4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    return *this;
}
FieldWriter &FieldWriter::both32(std::uint32_t value) { return le32(value).be32(value); }
FieldWriter &FieldWriter::bytes(std::span<const std::uint8_t> data) {
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(reserve(data.size()), data.data(), data.size());
    return *this;
}
FieldWriter &FieldWriter::text(std::string_view text, std::size_t width, char pad) {
    std::uint8_t *p = reserve(width);
    for (std::size_t i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : pad);
    return *this;
}
FieldWriter &FieldWriter::zeros(std::size_t count) {
    // reserve clears just the bytes it adds, so a range inside the existing image needs the
    // memset.
    std::memset(reserve(count), 0, count);
    return *this;
}
FieldWriter &FieldWriter::skip(std::size_t count) {
    reserve(count);
    return *this;
}

// ---- Identifiers ----------------------------------------------------------------------------

std::vector<std::uint8_t> isoIdentifier(std::string_view text) { return {text.begin(), text.end()}; }

// Joliet names are big-endian UCS-2: u"A" becomes 00 41. Surrogate pairs pass through as two
// units.
std::vector<std::uint8_t> jolietIdentifier(std::u16string_view units) {
    std::vector<std::uint8_t> out;
    for (char16_t unit : units) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit));
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the sequence length. Continuation bytes are not checked, so callers
        // must pass well-formed UTF-8; a sequence cut off by the end of the text throws.
        const std::size_t need = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + need > utf8.size()) throw std::invalid_argument("truncated UTF-8");
        char32_t cp = need == 1 ? lead : need == 2 ? (lead & 0x1F) : need == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < need; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += need;
        if (cp >= 0x10000) {
            // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600 after the
            // subtraction, whose top ten bits give D83D and low ten bits DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::vector<std::uint8_t> jolietIdentifierFromUtf8(std::string_view utf8) {
    return jolietIdentifier(utf8ToUtf16(utf8));
}

// ---- Directory records ----------------------------------------------------------------------

std::size_t Record::naturalBytes() const { return 33 + identifier.size() + (identifier.size() % 2 == 0 ? 1 : 0); }

// The identifier is the single byte 0, the ISO 9660 form of "."; flag value 2 marks a directory.
Record dotRecord(std::uint32_t extent, std::uint32_t dataLength) {
    return Record{.identifier = {0x00}, .extent = extent, .dataLength = dataLength, .flags = 2};
}
Record dotDotRecord(std::uint32_t extent, std::uint32_t dataLength) {
    return Record{.identifier = {0x01}, .extent = extent, .dataLength = dataLength, .flags = 2};
}
Record fileRecord(std::vector<std::uint8_t> identifier, std::uint32_t extent, std::uint32_t dataLength,
                  std::uint8_t flags) {
    return Record{.identifier = std::move(identifier), .extent = extent, .dataLength = dataLength, .flags = flags};
}
Record directoryRecord(std::vector<std::uint8_t> identifier, std::uint32_t extent, std::uint32_t dataLength) {
    return Record{.identifier = std::move(identifier), .extent = extent, .dataLength = dataLength, .flags = 2};
}

std::size_t writeRecord(Image &image, std::size_t at, const Record &record) {
    // 33 fixed bytes plus the identifier, made even: 7 identifier bytes give 40, 8 give 42 with
    // padding.
    const std::size_t natural = record.naturalBytes();
    FieldWriter w(image, at);
    // lengthByte and identifierLengthByte override what the record says of itself without changing
    // the identifier bytes written, which lets a test make records that misstate their lengths.
    w.u8(record.lengthByte.value_or(static_cast<std::uint8_t>(natural)))  // 0 record length
        .u8(0)                                                             // 1 extended attribute length
        .le32(record.extent)                                               // 2 location of extent
        .be32(record.halvesDisagree ? ~record.extent : record.extent)
        .le32(record.dataLength)                                           // 10 data length
        .be32(record.halvesDisagree ? ~record.dataLength : record.dataLength)
        .u8(record.date.yearsSince1900)                                    // 18 recording date and time
        .u8(record.date.month)
        .u8(record.date.day)
        .u8(record.date.hour)
        .u8(record.date.minute)
        .u8(record.date.second)
        .u8(static_cast<std::uint8_t>(record.date.gmtOffset))  // 24 offset from Greenwich
        .u8(record.flags)                                        // 25 file flags
        .u8(0)                                                   // 26 file unit size
        .u8(0)                                                   // 27 interleave gap
        .both16(1)                                               // 28 volume sequence number
        .u8(record.identifierLengthByte.value_or(static_cast<std::uint8_t>(record.identifier.size())))  // 32
        .bytes(record.identifier);                                                                     // 33
    if (natural > 33 + record.identifier.size()) w.u8(0);  // padding byte
    return record.recordedBytes();
}

namespace {

// Walks the sector placement writeDirectory uses; calls place(sectorIndex, offset, record).
template <typename Place>
std::uint32_t layOut(const std::vector<Record> &records, Place place) {
    std::uint32_t sector = 0;
    std::size_t offset = 0;
    for (const Record &record : records) {
        // Writing covers the natural bytes even when a length byte claims fewer, while the walk
        // steps by the recorded length; the larger of the two must fit, so that neither crosses
        // the sector end.
        const std::size_t bytes = std::max(record.naturalBytes(), record.recordedBytes());
        if (offset + bytes > kSectorSize) {
            ++sector;
            offset = 0;
        }
        place(sector, offset, record);
        // Steps by recordedBytes, not the natural size; where it is the smaller, the next record
        // overwrites the tail of this one.
        offset += record.recordedBytes();
    }
    // Index of the last sector plus one; an empty list still takes one sector.
    return sector + 1;
}

}  // namespace

std::uint32_t directorySectors(const std::vector<Record> &records) {
    // Measures with the very walk that writes, so the size and the placement cannot drift apart.
    return layOut(records, [](std::uint32_t, std::size_t, const Record &) {});
}

std::uint32_t writeDirectory(Image &image, std::uint32_t firstSector, const std::vector<Record> &records) {
    const std::uint32_t sectors = directorySectors(records);
    // Clears the whole extent first: the space after a sector's last record must be zero, since a
    // zero length byte is what sends a reader to the next sector.
    FieldWriter(image, std::size_t{firstSector} * kSectorSize).zeros(std::size_t{sectors} * kSectorSize);
    return layOut(records, [&](std::uint32_t sector, std::size_t offset, const Record &record) {
        writeRecord(image, (std::size_t{firstSector} + sector) * kSectorSize + offset, record);
    });
}

// ---- Volume descriptors ---------------------------------------------------------------------

Descriptor primaryDescriptor(std::uint32_t rootExtent, std::uint32_t typeLPathTable) {
    return Descriptor{.type = 1, .typeLPathTable = typeLPathTable, .rootExtent = rootExtent};
}
Descriptor jolietDescriptor(std::uint32_t rootExtent, std::uint32_t typeLPathTable, std::string escapes) {
    return Descriptor{.type = 2, .escapes = std::move(escapes), .typeLPathTable = typeLPathTable, .rootExtent = rootExtent};
}
Descriptor bootRecord() { return Descriptor{.type = 0}; }
Descriptor partitionDescriptor() { return Descriptor{.type = 3}; }
Descriptor terminator() { return Descriptor{.type = 255}; }

void writeDescriptor(Image &image, std::uint32_t sector, const Descriptor &d) {
    const std::size_t base = std::size_t{sector} * kSectorSize;
    // Everything below writes at fixed offsets over a cleared sector, so fields not mentioned stay
    // zero.
    FieldWriter(image, base).zeros(kSectorSize);
    FieldWriter w(image, base);
    w.u8(d.type).text(d.standardId, 5).u8(1);  // 0 type, 1 standard identifier, 6 version
    if (d.type == 0) {
        FieldWriter(image, base + 7).text("TEST BOOT SYSTEM", 32, '\0');  // boot system identifier
        return;
    }
    if (d.type != 1 && d.type != 2) return;
    // A type 2 descriptor without escape sequences is a plain supplementary one, whose volume
    // identifier is written as single bytes.
    const bool joliet = d.type == 2 && !d.escapes.empty();
    FieldWriter(image, base + 8).text("LINUX", 32);  // system identifier
    if (joliet) {
        // Joliet texts are UCS-2 too: the volume identifier as 16 units.
        FieldWriter v(image, base + 40);
        const std::u16string units = utf8ToUtf16(d.volumeId);
        // 16 units of two bytes fill the 32-byte field, the rest being big-endian spaces, 00 20.
        for (std::size_t i = 0; i < 16; ++i) v.be16(i < units.size() ? units[i] : u' ');
    } else {
        FieldWriter(image, base + 40).text(d.volumeId, 32);
    }
    // With halvesDisagree the big-endian half is the complement, which differs from the value
    // whatever it is, 0 included.
    FieldWriter(image, base + 80).le32(d.volumeSpaceSectors).be32(d.halvesDisagree ? ~d.volumeSpaceSectors : d.volumeSpaceSectors);
    if (d.type == 2) FieldWriter(image, base + 88).text(d.escapes, 32, '\0');
    FieldWriter(image, base + 120)
        .both16(1)              // 120 volume set size
        .both16(1)              // 124 volume sequence number
        .both16(kSectorSize)    // 128 logical block size
        .both32(d.pathTableBytes)  // 132 path table size
        .le32(d.typeLPathTable)    // 140 type L path table
        .le32(0)                   // 144 optional type L
        .be32(d.typeMPathTable)    // 148 type M path table
        .be32(0);                  // 152 optional type M
    // The root's record is a "." record set inside the descriptor: 34 bytes from 156, ending where
    // the texts at 190 begin.
    Record root = dotRecord(d.rootExtent, d.rootBytes);
    root.halvesDisagree = d.halvesDisagree;
    writeRecord(image, base + 156, root);
    // The runs of fields meet the next offset: 190 + 4 * 128 = 702, and 702 + 3 * 37 = 813.
    FieldWriter(image, base + 190).text("", 128).text("", 128).text("", 128).text("IMAGE MAKER", 128);
    FieldWriter(image, base + 702).text("", 37).text("", 37).text("", 37);
    FieldWriter dates(image, base + 813);
    // Sixteen digits and an offset byte make 17 bytes, so four dates run from 813 up to 881. The
    // first two read 2007-06-15 12:30:45.00; all '0' digits mean that no date is given.
    for (int i = 0; i < 4; ++i) dates.text(i < 2 ? "2007061512304500" : "0000000000000000", 16, '0').u8(0);
    FieldWriter(image, base + 881).u8(1);  // file structure version
}

// ---- Whole trees ----------------------------------------------------------------------------

std::vector<std::uint8_t> pattern(std::size_t byteCount, std::uint8_t seed) {
    std::vector<std::uint8_t> out(byteCount);
    for (std::size_t i = 0; i < byteCount; ++i) {
        // The product alone repeats every 256 bytes; the XOR varies it between 256-byte blocks and
        // the middle term between 2048-byte ones, so data read from the wrong block usually
        // differs. With seed 1, byte 0 is 29, byte 256 is 29 ^ 1 = 28 and byte 2048 is 36 ^ 8 =
        // 44.
        out[i] = static_cast<std::uint8_t>((i * 131 + (i >> 11) * 7 + seed * 29) ^ (i >> 8));
    }
    return out;
}

Node file(std::string name, std::vector<std::uint8_t> contents) {
    return Node{.name = std::move(name), .directory = false, .contents = std::move(contents)};
}
Node patternFile(std::string name, std::size_t byteCount, std::uint8_t seed) {
    return file(std::move(name), pattern(byteCount, seed));
}
Node directory(std::string name, std::vector<Node> children) {
    return Node{.name = std::move(name), .directory = true, .children = std::move(children)};
}

std::size_t TreeImage::at(std::uint32_t sector, std::size_t offset) const {
    // sector counts from the session's start, as the path table and directory sectors of TreeImage
    // do; the sectors in fileExtents already include sessionStart.
    return (std::size_t{sector} + sessionStart) * kSectorSize + offset;
}

namespace {

std::uint32_t sectorsFor(std::size_t bytes) { return static_cast<std::uint32_t>((bytes + kSectorSize - 1) / kSectorSize); }

struct PlannedDirectory {
    // Nodes are known by address, here and in the file extents, so the tree must stay in place
    // while a writer uses it.
    const Node *node;
    std::string path;
    int parent;  // index into the plan; the root is its own parent
    int depth;
    std::uint32_t sectors = 0;
    std::uint32_t extent = 0;
};

std::string childPath(const std::string &parent, const std::string &name) {
    return parent.empty() ? name : parent + "/" + name;
}

// Files get the version suffix ";1" and directories none. isoName replaces the whole ISO
// identifier, suffix included, and has no effect on the Joliet name.
std::vector<std::uint8_t> identifierOf(const Node &node, bool joliet) {
    const std::string suffix = node.directory ? "" : ";1";
    if (joliet) return jolietIdentifierFromUtf8(node.name + suffix);
    return isoIdentifier(node.isoName.value_or(node.name + suffix));
}

// Adds a directory and then its subdirectories, depth first, so a parent's index is never above
// its children's. A root holding A, with B inside it, and then C gives 0 root, 1 A, 2 B, 3 C.
void planDirectories(const Node &node, const std::string &path, int parent, int depth,
                     std::vector<PlannedDirectory> &plan) {
    const int self = static_cast<int>(plan.size());
    plan.push_back({&node, path, parent < 0 ? self : parent, depth});
    for (const Node &child : node.children) {
        if (child.directory) planDirectories(child, childPath(path, child.name), self, depth + 1, plan);
    }
}

// Writes one directory hierarchy, ISO or Joliet, over the same nodes. The steps have an order:
// size() before place(), which adds up the sector counts, and place() before write() and the final
// path tables, which record the extents. A path table can be made earlier just for its length.
class TreeWriter {
public:
    TreeWriter(const Node &root, bool joliet, bool halvesDisagree) : joliet_(joliet), halvesDisagree_(halvesDisagree) {
        planDirectories(root, "", -1, 0, plan_);
    }

    // Sizes every directory; placement does not change sizes, so this runs before extents exist.
    void size() {
        // Without a file map the file extents come out as 0, which does not matter here since the
        // fields have a fixed width.
        for (PlannedDirectory &d : plan_) d.sectors = directorySectors(recordsOf(d, nullptr));
    }
    // Gives each directory its extent from next on, in pre-order; returns the sector after them.
    std::uint32_t place(std::uint32_t next) {
        for (PlannedDirectory &d : plan_) {
            d.extent = next;
            next += d.sectors;
        }
        return next;
    }
    void write(Image &image, std::uint32_t sessionStart, const std::map<const Node *, std::uint32_t> &files) {
        for (const PlannedDirectory &d : plan_) writeDirectory(image, d.extent + sessionStart, recordsOf(d, &files));
    }

    // The type L or M path table: directories by level, each level in the order of its parents.
    std::vector<std::uint8_t> pathTable(bool bigEndian) const {
        std::vector<int> order(plan_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        // Stability matters: pre-order already follows the order of parents, and sorting by depth
        // alone must keep it within a level. For root, A, B inside A, and C, the order becomes
        // root, A, C, B.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return plan_[a].depth < plan_[b].depth; });
        std::vector<int> number(plan_.size());
        // Path table numbers start at 1. In that example A is 2, C is 3 and B is 4, so B's entry
        // names parent 2, and the root names itself, 1.
        for (std::size_t k = 0; k < order.size(); ++k) number[order[k]] = static_cast<int>(k + 1);
        Image table;
        FieldWriter w(table, 0);
        for (int index : order) {
            const PlannedDirectory &d = plan_[index];
            // The root's identifier is one zero byte, so its entry takes 8 + 1 + 1 = 10 bytes with
            // padding.
            const std::vector<std::uint8_t> id = index == 0 ? std::vector<std::uint8_t>{0} : identifierOf(*d.node, joliet_);
            w.u8(static_cast<std::uint8_t>(id.size())).u8(0);
            const auto parentNumber = static_cast<std::uint16_t>(number[d.parent]);
            if (bigEndian) w.be32(d.extent).be16(parentNumber); else w.le32(d.extent).le16(parentNumber);
            w.bytes(id);
            // An odd identifier gets a pad byte, not counted in its length byte, so the next entry
            // starts at an even offset.
            if (id.size() % 2 == 1) w.u8(0);
        }
        return table;
    }

    std::uint32_t rootExtent() const { return plan_[0].extent; }
    std::uint32_t rootBytes() const { return plan_[0].sectors * kSectorSize; }
    const std::vector<PlannedDirectory> &plan() const { return plan_; }

private:
    std::vector<Record> recordsOf(const PlannedDirectory &d, const std::map<const Node *, std::uint32_t> *files) const {
        // For the root this is the root itself, so its ".." points back to it.
        const PlannedDirectory &parent = plan_[d.parent];
        std::vector<Record> records{dotRecord(d.extent, d.sectors * kSectorSize),
                                    dotDotRecord(parent.extent, parent.sectors * kSectorSize)};
        for (const Node &child : d.node->children) {
            Record r;
            r.identifier = identifierOf(child, joliet_);
            r.date = child.date;
            if (child.directory) {
                const PlannedDirectory &sub = find(&child);
                r.extent = sub.extent;
                r.dataLength = sub.sectors * kSectorSize;
                r.flags = child.flags.value_or(2);
            } else {
                // at() throws for a file missing from the map, so the map must cover the tree
                // before write() runs.
                r.extent = files != nullptr ? files->at(&child) : 0;
                r.dataLength = static_cast<std::uint32_t>(child.contents.size());
                r.flags = child.flags.value_or(0);
            }
            records.push_back(std::move(r));
        }
        for (Record &r : records) r.halvesDisagree = halvesDisagree_;
        return records;
    }
    const PlannedDirectory &find(const Node *node) const {
        for (const PlannedDirectory &d : plan_) {
            if (d.node == node) return d;
        }
        throw std::logic_error("directory not planned");
    }

    bool joliet_;
    bool halvesDisagree_;
    std::vector<PlannedDirectory> plan_;
};

void collectFiles(const Node &node, const std::string &path, std::vector<std::pair<const Node *, std::string>> &out) {
    for (const Node &child : node.children) {
        if (child.directory) collectFiles(child, childPath(path, child.name), out);
        else out.emplace_back(&child, childPath(path, child.name));
    }
}

}  // namespace

TreeImage makeTreeImage(const Node &root, const TreeOptions &options) {
    const bool joliet = std::find(options.descriptors.begin(), options.descriptors.end(), DescriptorKind::Joliet) !=
                        options.descriptors.end();
    TreeWriter iso(root, false, options.halvesDisagree);
    // Planned even when no Joliet descriptor asks for it; its sectors are placed and written if
    // one does.
    TreeWriter jol(root, true, options.halvesDisagree);
    iso.size();
    jol.size();
    // Extents are still 0 here, but an entry's size depends just on its identifier, so the length
    // is final and the tables can be placed before the directories.
    const std::vector<std::uint8_t> isoTableSize = iso.pathTable(false);
    const std::vector<std::uint8_t> jolTableSize = jol.pathTable(false);
    const std::uint32_t isoTableSectors = sectorsFor(isoTableSize.size());
    const std::uint32_t jolTableSectors = sectorsFor(jolTableSize.size());

    TreeImage out;
    out.sessionStart = options.sessionStart;
    // The first 16 sectors are the system area and the descriptors follow. With three descriptors,
    // one of them Joliet, pathTablesFirst and tables of one sector, the ISO tables get 19 and 20,
    // the Joliet tables 21 and 22, and directories start at 23.
    std::uint32_t next = 16 + static_cast<std::uint32_t>(options.descriptors.size());
    auto placeTables = [&](std::uint32_t &at, std::uint32_t sectors) {
        at = next;
        next += 2 * sectors;  // type L, then type M
    };
    std::uint32_t jolietTable = 0;
    if (options.pathTablesFirst) {
        placeTables(out.isoPathTable, isoTableSectors);
        if (joliet) placeTables(jolietTable, jolTableSectors);
    }
    next = iso.place(next);
    if (!options.pathTablesFirst) placeTables(out.isoPathTable, isoTableSectors);
    if (joliet) {
        next = jol.place(next);
        if (!options.pathTablesFirst) placeTables(jolietTable, jolTableSectors);
    }
    out.jolietPathTable = jolietTable;

    // File data after everything else, each file in whole sectors; an empty file takes none.
    std::vector<std::pair<const Node *, std::string>> files;
    collectFiles(root, "", files);
    std::map<const Node *, std::uint32_t> fileExtents;
    std::uint32_t absolute = next + options.sessionStart;
    for (const auto &[node, path] : files) {
        // An empty file advances nothing, so it shares its sector number with the file after it.
        fileExtents[node] = absolute;
        out.fileExtents[path] = absolute;
        FieldWriter(out.bytes, std::size_t{absolute} * kSectorSize).bytes(node->contents);
        absolute += sectorsFor(node->contents.size());
    }
    // Counted from the start of the image; the descriptors get it less sessionStart.
    out.volumeSectors = absolute;

    const std::uint32_t s = options.sessionStart;
    iso.write(out.bytes, s, fileExtents);
    if (joliet) jol.write(out.bytes, s, fileExtents);
    auto writeTables = [&](const TreeWriter &tree, std::uint32_t at, std::uint32_t sectors) {
        FieldWriter(out.bytes, std::size_t{at + s} * kSectorSize).bytes(tree.pathTable(false));
        FieldWriter(out.bytes, std::size_t{at + sectors + s} * kSectorSize).bytes(tree.pathTable(true));
    };
    writeTables(iso, out.isoPathTable, isoTableSectors);
    if (joliet) writeTables(jol, jolietTable, jolTableSectors);

    for (std::size_t k = 0; k < options.descriptors.size(); ++k) {
        const auto sector = static_cast<std::uint32_t>(16 + k + s);
        Descriptor d;
        switch (options.descriptors[k]) {
            case DescriptorKind::Primary:
            case DescriptorKind::OtherSupplementary:
                // Both kinds describe the ISO tree; the supplementary one differs in its type, 2.
                d = primaryDescriptor(iso.rootExtent(), out.isoPathTable);
                d.rootBytes = iso.rootBytes();
                d.pathTableBytes = static_cast<std::uint32_t>(isoTableSize.size());
                d.typeMPathTable = out.isoPathTable + isoTableSectors;
                if (options.descriptors[k] == DescriptorKind::OtherSupplementary) d.type = 2;
                break;
            case DescriptorKind::Joliet:
                d = jolietDescriptor(jol.rootExtent(), jolietTable, options.jolietEscapes);
                d.rootBytes = jol.rootBytes();
                d.pathTableBytes = static_cast<std::uint32_t>(jolTableSize.size());
                d.typeMPathTable = jolietTable + jolTableSectors;
                break;
            case DescriptorKind::Boot:
                d = bootRecord();
                break;
            case DescriptorKind::Partition:
                d = partitionDescriptor();
                break;
            case DescriptorKind::Terminator:
                d = terminator();
                break;
        }
        d.volumeSpaceSectors = out.volumeSectors - s;
        d.halvesDisagree = options.halvesDisagree;
        writeDescriptor(out.bytes, sector, d);
    }
    // The root's key is the empty path; deeper ones look like "a/b".
    for (const PlannedDirectory &d : iso.plan()) out.isoDirectories[d.path] = d.extent;
    if (joliet) {
        for (const PlannedDirectory &d : jol.plan()) out.jolietDirectories[d.path] = d.extent;
    }
    // The image ends with its last sector complete.
    out.bytes.resize(std::max<std::size_t>(out.bytes.size(), std::size_t{out.volumeSectors} * kSectorSize));
    out.bytes.resize(std::size_t{sectorsFor(out.bytes.size())} * kSectorSize);
    return out;
}

}  // namespace isokit::test
