// directory_reader.cc -- decodes one directory of the image into the current entry list.
//
// Which sectors belong to a directory. A directory whose first record is its own "." record says
// how long it is: exactly ceil(data length / 2048) sectors are read (at least one), wherever the
// type-L path table lies. Other producers put the path tables before the directories, and some put
// other data between two directories, so the path table's location says nothing about where a
// directory ends. A directory that does not begin with "." is read from sector to sector up to the
// sector before limitSector (its first sector always): where directories stand back to back with
// the type-L path table behind them, as this library's builder lays them out, that is where the
// last one ends.
// Either way reading also ends early:
//   - at the third "." or ".." record (the next directory's "." when directories follow each other),
//   - at a sector that holds no record at all: no producer leaves an empty sector inside a
//     directory, and without this a "." record claiming 4 GiB over an image of zeros would make one
//     directory read two million sectors;
//   - at the record whose listing would no longer fit the 32-bit size a listing reports.
// Within a sector, a length byte of 32 or less (the zero bytes after the last record), fewer than
// 34 bytes left, or a record whose length or identifier would run past the sector's end moves on to
// the next sector. Nothing outside the 2048-byte sector buffer is ever read.
//
// Sector numbers are compared as the image records them, before the session start is added: the
// path table's location and the directory's own sectors are numbered alike.
#include <cstring>

#include "format/bytes.h"
#include "format/directory_layout.h"
#include "format/entry_record.h"
#include "frame/callbacks.h"
#include "frame/context.h"
#include "frame/memory.h"
#include "frame/local_text.h"
#include "reader/reader.h"
#include "reader/reader_internal.h"

namespace isokit::reader {

namespace {

using format::Bytes;
namespace dirrec = format::dirrec;

constexpr std::size_t kNameCapacity = 300;  // a decoded name and its NUL
constexpr std::size_t kMaxIdentifierUnits = 255 / 2;
// A recorded data length is 32 bits: no directory spans more sectors than this, so a directory
// read by the path-table limit is never read further either.
constexpr std::uint64_t kMaxDirectorySectors = (std::uint64_t{0xFFFFFFFFu} + kSectorBytes - 1) / kSectorBytes;
constexpr auto kInfoOverhead = static_cast<std::uint32_t>(format::entry::kOverheadBytes);

// Reads the sector recorded as `recorded`, which the image numbers from the session start.
Status readRecordedSector(std::uint64_t recorded, std::uint8_t *buffer) {
    const std::uint64_t absolute = recorded + context().sessionStart();
    if (absolute > 0xFFFFFFFFu) return badImage(Status::ReadFailed);  // not a sector any device has
    return readDirectorySector(static_cast<std::uint32_t>(absolute), buffer) ? Status::Ok : Status::ReadFailed;
}

bool isDotIdentifier(Bytes identifier) {
    return identifier.size() == 1 &&
           (identifier[0] == dirrec::kDotIdentifier || identifier[0] == dirrec::kDotDotIdentifier);
}

// Decodes an identifier into out (kNameCapacity bytes, NUL-terminated); returns the text's length.
std::size_t decodeName(Bytes identifier, NameMode nameMode, char *out) {
    if (nameMode == NameMode::Joliet) {
        // UCS-2, high byte first. An odd length is invalid; its last byte is dropped.
        const std::size_t count = identifier.size() / 2;
        // Plain ASCII, the usual case, is the same bytes in every character set a host can select,
        // so such a name is copied as it is: the general conversion would cost more than all the
        // rest of the directory read. It ends at a zero unit, as the conversion does.
        std::size_t ascii = 0;
        for (; ascii < count; ++ascii) {
            const std::uint16_t unit = format::loadBe16(identifier, 2 * ascii);
            if (unit == 0 || unit >= 0x80) break;
            out[ascii] = static_cast<char>(unit);
        }
        if (ascii == count || format::loadBe16(identifier, 2 * ascii) == 0) {
            out[ascii] = '\0';
            return ascii;
        }
        char16_t units[kMaxIdentifierUnits];
        for (std::size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(format::loadBe16(identifier, 2 * i));
        return utf16ToLocal(units, count, out, kNameCapacity);
    }
    // 8-bit names pass unchanged; an identifier holding a zero byte ends there.
    std::memcpy(out, identifier.data(), identifier.size());
    out[identifier.size()] = '\0';
    return std::strlen(out);
}

// A version suffix is exactly ";" and one character at the end of a name longer than two.
std::size_t withoutVersion(char *name, std::size_t length) {
    if (length > 2 && name[length - 2] == ';') {
        name[length - 2] = '\0';
        return length - 2;
    }
    return length;
}

EntryKind kindOf(std::uint8_t flags) {
    if ((flags & dirrec::kFlagDirectory) != 0) return EntryKind::Directory;
    if (flags == 0) return EntryKind::File;
    if (flags == 1) return EntryKind::HiddenFile;
    return EntryKind::Other;
}

std::uint64_t gRecordsLeftOut = 0;

// The new list while it is being read; the context sees it only when the read succeeds.
class DirectoryDecoder {
public:
    enum class Next { Sector, Stop };

    explicit DirectoryDecoder(NameMode nameMode) : nameMode_(nameMode) {}

    // Processes the records of one sector.
    Next decodeSector(Bytes sector) {
        std::size_t offset = 0;
        while (offset + dirrec::kMinimumBytes <= sector.size()) {
            const std::uint8_t recordLength = sector[offset + dirrec::kLength];
            if (recordLength < dirrec::kHeaderBytes) return offset == 0 ? Next::Stop : Next::Sector;
            const auto record = format::sliceChecked(sector, offset, recordLength);
            const auto identifier = format::sliceChecked(sector, offset + dirrec::kIdentifier,
                                                         sector[offset + dirrec::kIdentifierLength]);
            // A record running past the sector: records never cross sectors, so the rest of this
            // one is not records.
            if (!record || !identifier) return Next::Sector;
            if (!decodeRecord(*record, *identifier)) return Next::Stop;
            offset += recordLength;
        }
        return Next::Sector;
    }

    std::uint32_t count() const { return count_; }
    std::uint32_t infoBytes() const { return infoBytes_; }
    IsoEntry *release() { return list_.release(); }

private:
    // False when the directory ends at this record.
    bool decodeRecord(Bytes record, Bytes identifier) {
        if (isDotIdentifier(identifier)) return ++dots_ <= 2;

        char name[kNameCapacity];
        std::size_t length = decodeName(identifier, nameMode_, name);
        if (length == 0) return true;
        length = withoutVersion(name, length);

        std::uint32_t total;
        if (!format::addChecked(infoBytes_, static_cast<std::uint32_t>(length) + kInfoOverhead, total)) {
            return false;
        }
        IsoEntry *node = newNamedNode<IsoEntry>(length, name);
        if (node == nullptr) {
            ++gRecordsLeftOut;  // the rest of the directory still reads
            return true;
        }

        const EntryKind kind = kindOf(record[dirrec::kFlags]);
        node->kind = static_cast<std::uint8_t>(kind);
        node->extent = format::loadBoth32(record, dirrec::kExtent);
        if (kind == EntryKind::File || kind == EntryKind::HiddenFile) {
            node->sizeLow = format::loadBoth32(record, dirrec::kDataLength);
        }
        node->year = static_cast<std::uint16_t>(1900 + record[dirrec::kYear]);
        node->month = record[dirrec::kMonth];
        node->day = record[dirrec::kDay];
        node->hour = record[dirrec::kHour];
        node->minute = record[dirrec::kMinute];
        node->second = record[dirrec::kSecond];

        list_.append(node);
        ++count_;
        infoBytes_ = total;
        return true;
    }

    NameMode nameMode_;
    EntryList list_;
    std::uint32_t count_ = 0;
    std::uint32_t infoBytes_ = 0;
    int dots_ = 0;
};

// One past the last recorded sector this directory may occupy, judged from its first sector.
std::uint64_t directoryEnd(std::uint32_t firstSector, Bytes sector) {
    const std::uint8_t recordLength = sector[dirrec::kLength];
    const auto identifier = format::sliceChecked(sector, dirrec::kIdentifier, sector[dirrec::kIdentifierLength]);
    if (recordLength >= dirrec::kHeaderBytes && identifier && identifier->size() == 1 &&
        (*identifier)[0] == dirrec::kDotIdentifier) {
        const std::uint64_t dataLength = format::loadBoth32(sector, dirrec::kDataLength);
        const std::uint64_t sectors = (dataLength + kSectorBytes - 1) / kSectorBytes;
        return std::uint64_t{firstSector} + (sectors == 0 ? 1 : sectors);
    }
    const std::uint64_t limit = context().read.limitSector;
    if (limit <= firstSector) return std::uint64_t{firstSector} + 1;
    const std::uint64_t sectors = limit - firstSector;
    return std::uint64_t{firstSector} + (sectors < kMaxDirectorySectors ? sectors : kMaxDirectorySectors);
}

// Loops over the current list that are running host callbacks right now.
int gListUsers = 0;

}  // namespace

ListInUse::ListInUse() { ++gListUsers; }
ListInUse::~ListInUse() { --gListUsers; }
bool ListInUse::active() { return gListUsers > 0; }

std::uint64_t recordsLeftOut() { return gRecordsLeftOut; }

Status IsoReadDirectory(std::uint32_t sector) {
    IsoContext &ctx = context();
    if (ctx.read.nameMode == NameMode::None) return Status::NotReady;
    if (ListInUse::active()) return Status::NotReady;  // a callback navigating inside a listing loop

    std::uint8_t buffer[kSectorBytes];
    if (Status s = readRecordedSector(sector, buffer); s != Status::Ok) return s;
    const Bytes bytes(buffer, kSectorBytes);
    const std::uint64_t end = directoryEnd(sector, bytes);

    DirectoryDecoder decoder(ctx.read.nameMode);
    for (std::uint64_t recorded = sector;;) {
        if (decoder.decodeSector(bytes) == DirectoryDecoder::Next::Stop) break;
        if (++recorded >= end) break;
        if (Status s = readRecordedSector(recorded, buffer); s != Status::Ok) return s;
    }

    if (decoder.count() == 0) return Status::NoEntries;
    const std::uint32_t count = decoder.count();
    const std::uint32_t infoBytes = decoder.infoBytes();
    installEntries(decoder.release(), count, infoBytes);
    if (ctx.read.depth >= 0 && ctx.read.depth < kLevelSlots) ctx.read.levelSectors[ctx.read.depth] = sector;
    return Status::Ok;
}

}  // namespace isokit::reader
