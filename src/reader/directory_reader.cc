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
//   - at the record whose listing would no longer fit the 32-bit size a listing reports.
// Within a sector, a length byte of 32 or less (the zero bytes after the last record), fewer than
// 34 bytes left, or a record whose length or identifier would run past the sector's end moves on to
// the next sector. A sector that holds no record at all does not end the directory either: other
// readers go on past such padding, and so do the records behind it. The work stays bounded by the
// image: a directory reads at most the sectors its "." record claims, and a read past the image's
// end fails. Nothing outside the 2048-byte sector buffer is ever read.
//
// Sector numbers are compared as the image records them, before the session start is added: the
// path table's location and the directory's own sectors are numbered alike.
#include <cstring>

#include "format/bytes.h"
#include "format/directory_layout.h"
#include "format/entry_record.h"
#include "format/name_rules.h"
#include "frame/callbacks.h"
#include "frame/context.h"
#include "frame/memory.h"
#include "frame/local_text.h"
#include "reader/reader.h"
#include "reader/reader_internal.h"
#include "reader/sector_set.h"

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

EntryKind kindOf(std::uint8_t flags) {
    if ((flags & dirrec::kFlagDirectory) != 0) return EntryKind::Directory;
    if (flags == 0) return EntryKind::File;
    if (flags == dirrec::kFlagExistence) return EntryKind::HiddenFile;
    return EntryKind::Other;
}

std::uint64_t gRecordsLeftOut = 0;

// A file of several extents is recorded as a run of records with the same identifier, every one
// but the last carrying the multi-extent flag. Producers write the parts back to back: each starts
// at the sector where the one before ends, and all but the last fill whole sectors. Such a run is
// one entry: the first part's extent, the sum of the parts' lengths (40 bits), the last part's
// kind and date. A run whose parts lie elsewhere, whose sum reaches 2^40 bytes, or that no
// unflagged part ends is one entry of kind other, size 0: never a file holding only some parts.
constexpr std::uint64_t kMaxEntryBytes = std::uint64_t{1} << 40;

bool isPart(std::uint8_t flags) {
    return (flags & dirrec::kFlagMultiExtent) != 0 && (flags & dirrec::kFlagDirectory) == 0;
}

bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned daysInMonth(unsigned year, unsigned month) {
    static constexpr std::uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// A record's offset from Greenwich, in 15-minute units: UTC-12:00 to UTC+13:00.
constexpr int kMinGmtOffset = -48;
constexpr int kMaxGmtOffset = 52;
constexpr int kMinutesPerDay = 24 * 60;

// The recording date in UTC. A record gives the local time of its producer and that time's offset
// from Greenwich; a producer run with TZ=Asia/Tokyo records 21:00 at +9 hours for 12:00 UTC. The
// offset moves the time by less than a day, so the date moves by one day at most, across a month
// or year end (1900-01-01 00:00 at +1 hour is 1899-12-31 23:00). A date with a field out of range
// (month 13, day 31 of a 30-day month, hour 24, second 60) or an offset outside -48..52 means
// nothing certain: it is handed over as recorded.
void setDate(IsoEntry &node, Bytes record) {
    unsigned year = 1900u + record[dirrec::kYear];
    unsigned month = record[dirrec::kMonth];
    unsigned day = record[dirrec::kDay];
    const unsigned hour = record[dirrec::kHour];
    const unsigned minute = record[dirrec::kMinute];
    node.year = static_cast<std::uint16_t>(year);
    node.month = static_cast<std::uint8_t>(month);
    node.day = static_cast<std::uint8_t>(day);
    node.hour = static_cast<std::uint8_t>(hour);
    node.minute = static_cast<std::uint8_t>(minute);
    node.second = record[dirrec::kSecond];

    const int offset = static_cast<std::int8_t>(record[dirrec::kGmtOffset]);
    if (offset == 0 || offset < kMinGmtOffset || offset > kMaxGmtOffset) return;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        node.second > 59) {
        return;
    }
    int minutes = static_cast<int>(hour * 60 + minute) - offset * 15;
    if (minutes < 0) {
        minutes += kMinutesPerDay;
        if (--day == 0) {
            if (--month == 0) {
                month = 12;
                --year;
            }
            day = daysInMonth(year, month);
        }
    } else if (minutes >= kMinutesPerDay) {
        minutes -= kMinutesPerDay;
        if (++day > daysInMonth(year, month)) {
            day = 1;
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
    node.year = static_cast<std::uint16_t>(year);
    node.month = static_cast<std::uint8_t>(month);
    node.day = static_cast<std::uint8_t>(day);
    node.hour = static_cast<std::uint8_t>(minutes / 60);
    node.minute = static_cast<std::uint8_t>(minutes % 60);
}

// The parts of a run seen so far.
class ExtentRun {
public:
    ExtentRun() = default;
    ExtentRun(const ExtentRun &) = delete;
    ExtentRun &operator=(const ExtentRun &) = delete;

    bool open() const { return open_; }
    bool sameIdentifier(Bytes identifier) const {
        return open_ && identifier.size() == identifierBytes_ &&
               std::memcmp(identifier.data(), identifier_, identifierBytes_) == 0;
    }

    // Starts a run at its first part; node (null when it could not be allocated) is its entry.
    void start(Bytes identifier, Bytes record, Owned<IsoEntry> node) {
        open_ = true;
        identifierBytes_ = identifier.size();
        std::memcpy(identifier_, identifier.data(), identifier.size());
        node_ = std::move(node);
        contiguous_ = true;
        totalBytes_ = 0;
        nextSector_ = format::loadBoth32(record, dirrec::kExtent);
        addPart(record);
    }

    // A flagged part after the first.
    void addPart(Bytes record) {
        const std::uint32_t dataLength = format::loadBoth32(record, dirrec::kDataLength);
        follow(record, dataLength);
        if (dataLength % kSectorBytes != 0) contiguous_ = false;
        nextSector_ += dataLength / kSectorBytes;
        if (node_) setDate(*node_, record);
    }

    // The unflagged part that ends the run: makes the entry whole.
    void finish(Bytes record) {
        follow(record, format::loadBoth32(record, dirrec::kDataLength));
        if (!node_) return;
        setDate(*node_, record);
        const EntryKind kind = kindOf(record[dirrec::kFlags]);
        if (contiguous_ && (kind == EntryKind::File || kind == EntryKind::HiddenFile)) {
            node_->kind = static_cast<std::uint8_t>(kind);
            node_->sizeLow = static_cast<std::uint32_t>(totalBytes_);
            node_->sizeHigh = static_cast<std::uint8_t>(totalBytes_ >> 32);
        }
    }

    // Ends the run and hands over its entry (kind other, size 0, unless finish made it whole).
    Owned<IsoEntry> close() {
        open_ = false;
        return std::move(node_);
    }

private:
    // Checks that a part starts where the one before ended, and adds its length.
    void follow(Bytes record, std::uint32_t dataLength) {
        if (format::loadBoth32(record, dirrec::kExtent) != nextSector_) contiguous_ = false;
        totalBytes_ += dataLength;
        if (totalBytes_ >= kMaxEntryBytes) contiguous_ = false;
    }

    bool open_ = false;
    std::uint8_t identifier_[255];
    std::size_t identifierBytes_ = 0;
    Owned<IsoEntry> node_;
    std::uint64_t nextSector_ = 0;  // where the next part must start to be contiguous
    std::uint64_t totalBytes_ = 0;
    bool contiguous_ = true;
};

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
            if (recordLength < dirrec::kHeaderBytes) return Next::Sector;
            const auto record = format::sliceChecked(sector, offset, recordLength);
            const auto identifier = format::sliceChecked(sector, offset + dirrec::kIdentifier,
                                                         sector[offset + dirrec::kIdentifierLength]);
            // A record running past the sector: records never cross sectors, so the rest of this
            // one is not records.
            if (!record || !identifier) return Next::Sector;
            if (!decodeRecord(*record, *identifier)) {
                stoppedAtSectorStart_ = offset == 0;
                return Next::Stop;
            }
            offset += recordLength;
        }
        return Next::Sector;
    }

    // After the last sector: a run still open has no last part.
    void finish() { closeRun(); }
    // The directory ended at the first record of a sector, which gave it nothing: the next
    // directory's "." where directories follow each other.
    bool stoppedAtSectorStart() const { return stoppedAtSectorStart_; }

    std::uint32_t count() const { return count_; }
    std::uint32_t infoBytes() const { return infoBytes_; }
    IsoEntry *release() { return list_.release(); }

private:
    // False when the directory ends at this record.
    bool decodeRecord(Bytes record, Bytes identifier) {
        const bool sameRun = run_.sameIdentifier(identifier);
        if (run_.open() && !sameRun && !closeRun()) return false;
        if (format::isDotIdentifier(identifier)) return ++dots_ <= 2;

        const std::uint8_t flags = record[dirrec::kFlags];
        if (sameRun) {
            if (isPart(flags)) {
                run_.addPart(record);
                return true;
            }
            run_.finish(record);
            return closeRun();
        }

        char name[kNameCapacity];
        std::size_t length = decodeName(identifier, nameMode_, name);
        if (length == 0) return true;
        length = format::nameLengthWithoutVersion(name, length);
        name[length] = '\0';
        Owned<IsoEntry> node(newNamedNode<IsoEntry>(length, name));
        if (node == nullptr) ++gRecordsLeftOut;  // the rest of the directory still reads
        if (node) {
            const EntryKind kind = kindOf(flags);
            node->kind = static_cast<std::uint8_t>(kind);
            node->extent = format::loadBoth32(record, dirrec::kExtent);
            if (kind == EntryKind::File || kind == EntryKind::HiddenFile) {
                node->sizeLow = format::loadBoth32(record, dirrec::kDataLength);
            }
            setDate(*node, record);
        }
        if (isPart(flags)) {
            run_.start(identifier, record, std::move(node));
            return true;
        }
        return append(std::move(node));
    }

    bool closeRun() { return append(run_.close()); }

    // False when the listing would no longer fit its 32-bit size: the directory ends before it.
    bool append(Owned<IsoEntry> node) {
        if (!node) return true;
        std::uint32_t total;
        if (!format::addChecked(infoBytes_, static_cast<std::uint32_t>(std::strlen(node->name)) + kInfoOverhead, total)) {
            return false;
        }
        list_.append(node.release());
        ++count_;
        infoBytes_ = total;
        return true;
    }

    NameMode nameMode_;
    EntryList list_;
    ExtentRun run_;
    std::uint32_t count_ = 0;
    std::uint32_t infoBytes_ = 0;
    int dots_ = 0;
    bool stoppedAtSectorStart_ = false;
};

// One past the last recorded sector this directory may occupy, judged from its first sector.
std::uint64_t directoryEnd(std::uint32_t firstSector, Bytes sector) {
    const std::uint8_t recordLength = sector[dirrec::kLength];
    const auto identifier = format::sliceChecked(sector, dirrec::kIdentifier, sector[dirrec::kIdentifierLength]);
    if (recordLength >= dirrec::kHeaderBytes && identifier && format::isDotIdentifier(*identifier, dirrec::kDotIdentifier)) {
        const std::uint64_t dataLength = format::loadBoth32(sector, dirrec::kDataLength);
        const std::uint64_t sectors = (dataLength + kSectorBytes - 1) / kSectorBytes;
        return std::uint64_t{firstSector} + (sectors == 0 ? 1 : sectors);
    }
    const std::uint64_t limit = context().read.limitSector;
    if (limit <= firstSector) return std::uint64_t{firstSector} + 1;
    const std::uint64_t sectors = limit - firstSector;
    return std::uint64_t{firstSector} + (sectors < kMaxDirectorySectors ? sectors : kMaxDirectorySectors);
}

DirectorySpan gCurrentSpan;

}  // namespace

std::uint64_t recordsLeftOut() { return gRecordsLeftOut; }

DirectorySpan currentSpan() { return gCurrentSpan; }
void setCurrentSpan(DirectorySpan span) { gCurrentSpan = span; }

Status IsoReadDirectory(std::uint32_t sector, SectorSet *claims) {
    IsoContext &ctx = context();
    if (ctx.read.nameMode == NameMode::None) return Status::NotReady;
    // A callback may list or extract from the current list, which a loop may be going through,
    // but never replace it: a directory read from inside any callback is refused.
    if (insideCallback()) return Status::NotReady;

    std::uint8_t buffer[kSectorBytes];
    if (Status s = readRecordedSector(sector, buffer); s != Status::Ok) return s;
    const Bytes bytes(buffer, kSectorBytes);
    const std::uint64_t end = directoryEnd(sector, bytes);

    DirectoryDecoder decoder(ctx.read.nameMode);
    std::uint64_t recorded = sector;  // the sector being decoded
    bool lastSectorGave = true;       // whether it belongs to this directory
    for (;;) {
        if (decoder.decodeSector(bytes) == DirectoryDecoder::Next::Stop) {
            lastSectorGave = !decoder.stoppedAtSectorStart();
            break;
        }
        const std::uint64_t next = recorded + 1;
        // A sector another directory of this walk has read is not this one's.
        if (next >= end || (claims != nullptr && claims->contains(next))) break;
        if (Status s = readRecordedSector(next, buffer); s != Status::Ok) return s;
        recorded = next;
    }
    decoder.finish();

    const DirectorySpan span{sector, recorded + (lastSectorGave ? 1 : 0)};
    // Claimed also when the directory turns out empty: its sectors are read either way.
    if (claims != nullptr && !claims->insertRange(span.first, span.end)) return Status::OutOfMemory;
    if (decoder.count() == 0) return Status::NoEntries;
    const std::uint32_t count = decoder.count();
    const std::uint32_t infoBytes = decoder.infoBytes();
    installEntries(decoder.release(), count, infoBytes);
    gCurrentSpan = span;
    if (ctx.read.depth >= 0 && ctx.read.depth < kLevelSlots) ctx.read.levelSectors[ctx.read.depth] = sector;
    return Status::Ok;
}

}  // namespace isokit::reader
