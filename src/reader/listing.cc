// listing.cc -- the IsoEntryInfo records the host sees, and the listing of the current directory.
#include <cstring>

#include "format/entry_record.h"
#include "frame/context.h"
#include "frame/host_access.h"
#include "frame/memory.h"
#include "frame/fault_guard.h"
#include "reader/reader.h"
#include "reader/reader_internal.h"

namespace isokit::reader {

namespace {

using format::entry::kOverheadBytes;

}  // namespace

// Serves both callers: makeOwnedEntryInfo passes a null *record to get a new block, listEntries
// passes a place in the host's buffer. No capacity comes in, so storage supplied by the caller
// must already hold kOverheadBytes plus the name length: 24 bytes for a 10-character name.
Status IsoMakeEntryInfo(const IsoEntry &entry, IsoEntryInfo **record) {
    const std::size_t nameBytes = std::strlen(entry.name);
    const std::size_t bytes = kOverheadBytes + nameBytes;
    void *out = *record;
    if (out == nullptr) {
        out = allocateBytes(bytes);
        if (out == nullptr) return Status::OutOfMemory;
    }
    // Clears the whole record first, so bytes that no assignment below reaches don't carry old
    // memory contents to the host.
    std::memset(out, 0, bytes);
    auto *info = static_cast<IsoEntryInfo *>(out);
    info->sizeLow = entry.sizeLow;
    info->sizeHigh = entry.sizeHigh;
    info->kind = entry.kind;
    info->year = entry.year;
    info->month = entry.month;
    info->day = entry.day;
    info->hour = entry.hour;
    info->minute = entry.minute;
    info->second = entry.second;
    // The name follows the header; the record's storage is longer than the struct.
    std::memcpy(static_cast<char *>(out) + format::entry::kHeaderBytes, entry.name, nameBytes + 1);
    *record = info;
    return Status::Ok;
}

Owned<IsoEntryInfo> makeOwnedEntryInfo(const IsoEntry &entry) {
    // Null selects the allocating branch; the block then belongs to the returned Owned.
    IsoEntryInfo *record = nullptr;
    if (IsoMakeEntryInfo(entry, &record) != Status::Ok) return nullptr;
    return Owned<IsoEntryInfo>(record);
}

Status listEntries(void *buffer, std::uint32_t capacity, std::uint32_t *size, std::int32_t *depth,
                   std::uint32_t *count) {
    const IsoContext &ctx = context();
    if (size == nullptr) return badArgument();
    if (!ctx.readMode()) return Status::WrongMode;
    if (ctx.read.infoBytes == 0 || ctx.read.entryCount == 0) return Status::NotReady;
    // Every write into host memory runs inside the catcher: a bad pointer ends in ISO_FAULT.
    if (capacity < ctx.read.infoBytes) {
        return guarded([&] {
            return catchingSeh([&] {
                *size = ctx.read.infoBytes;
                return Status::BufferTooSmall;
            });
        });
    }
    // Tested after the capacity, so a null buffer with capacity 0 is a valid size query: it gets
    // *size and BufferTooSmall.
    if (buffer == nullptr) return badArgument();

    return guarded([&] {
        return catchingSeh([&] {
            auto *cursor = static_cast<std::uint8_t *>(buffer);
            for (const IsoEntry *entry = ctx.read.entries; entry != nullptr; entry = entry->next) {
                // Non-null, so the record is written in place and nothing is allocated.
                auto *record = reinterpret_cast<IsoEntryInfo *>(cursor);
                if (Status s = IsoMakeEntryInfo(*entry, &record); s != Status::Ok) return s;
                // Must equal the byte count IsoMakeEntryInfo uses. Records are packed without
                // padding: after names of 5 and 10 characters the cursor stands at 19, then 43.
                // The capacity was compared with infoBytes alone, so infoBytes has to cover the
                // sum of these steps.
                cursor += kOverheadBytes + std::strlen(entry->name);
            }
            // Optional outputs, written once all records are in place.
            if (depth != nullptr) *depth = ctx.read.depth;
            if (count != nullptr) *count = ctx.read.entryCount;
            *size = ctx.read.infoBytes;
            return Status::Ok;
        });
    });
}

}  // namespace isokit::reader
