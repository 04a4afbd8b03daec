// extract.cc -- streams the contents of current-directory entries to the host's receiveData.
//
// Each chunk is read straight into one working buffer and handed to receiveData from there: no
// copy, and the same buffer serves every chunk and every entry of an extraction.
#include <cstring>

#include "frame/callbacks.h"
#include "frame/context.h"
#include "frame/memory.h"
#include "frame/fault_guard.h"
#include "frame/host_access.h"
#include "reader/reader.h"
#include "reader/reader_internal.h"

namespace isokit::reader {

namespace {

constexpr std::uint32_t kFullBufferBytes = 32768;
// Positions above this are taken as the address of a name.
constexpr std::uintptr_t kMaxPosition = 0xFFFF;

constexpr std::uint8_t kGoOn = ISO_DATA_GO_ON;
constexpr std::uint8_t kGoOnToo = ISO_DATA_GO_ON_TOO;
constexpr std::uint8_t kStopEntry = ISO_DATA_SKIP_REST;

// Reads count sectors from sector into buffer; the result is readSectors' own (0: failed). A run
// that would pass the last sector number fails without a call.
std::uint8_t readChunk(std::uint64_t sector, std::uint32_t count, std::uint8_t *buffer) {
    if (sector + count > std::uint64_t{0xFFFFFFFFu} + 1) return 0;
    return callReadSectors(static_cast<std::uint32_t>(sector), count, buffer);
}

// The last call of an entry: stopping it and going on both end it well.
Status finalResult(std::uint8_t result) {
    return result == kGoOn || result == kGoOnToo || result == kStopEntry ? Status::Ok : Status::Aborted;
}

const IsoEntry *entryNamed(const IsoEntry *entry, const char *name) {
    while (entry != nullptr && std::strcmp(entry->name, name) != 0) entry = entry->next;
    return entry;
}

const IsoEntry *entryAt(const IsoEntry *entry, std::uintptr_t position) {
    for (std::uintptr_t i = 1; entry != nullptr && i < position; ++i) entry = entry->next;
    return entry;
}

}  // namespace

WorkingBuffer allocateWorkingBuffer() {
    WorkingBuffer buffer;
    for (std::uint32_t bytes = kFullBufferBytes; bytes >= kSectorBytes; bytes -= kSectorBytes) {
        buffer.bytes.reset(static_cast<std::uint8_t *>(allocateBytes(bytes)));
        if (buffer.bytes != nullptr) {
            buffer.sizeBytes = bytes;
            break;
        }
    }
    return buffer;
}

Status IsoStreamEntry(const char *path, const IsoEntry &entry, const WorkingBuffer &buffer,
                      bool continueOnError) {
    const Owned<IsoEntryInfo> info = makeOwnedEntryInfo(entry);
    if (info == nullptr) return Status::OutOfMemory;

    if (entry.kind == static_cast<std::uint8_t>(EntryKind::Directory)) {
        callReceiveData(path, info.get(), nullptr, 0, 0, 1, 1);  // announced; the answer is not asked for
        return Status::Ok;
    }

    std::uint8_t *data = buffer.bytes.get();
    const std::uint32_t chunkBytes = buffer.sizeBytes;
    const std::uint32_t chunkSectors = chunkBytes / kSectorBytes;
    const std::uint64_t length = entry.size();
    const std::uint64_t fullChunks = length / chunkBytes;
    const auto rest = static_cast<std::uint32_t>(length % chunkBytes);
    std::uint64_t position = entry.extent;

    for (std::uint64_t i = 0; i < fullChunks; ++i) {
        const std::uint8_t readOk = readChunk(position, chunkSectors, data);
        if (readOk == 0) {
            if (!continueOnError) return Status::ReadFailed;
            std::memset(data, 0, chunkBytes);
        }
        const bool last = rest == 0 && i + 1 == fullChunks;
        const std::uint8_t result = callReceiveData(path, info.get(), data, chunkBytes, readOk, i > 0, last);
        position += chunkSectors;
        if (result == kStopEntry) return Status::Ok;
        if (result != kGoOn && result != kGoOnToo) return Status::Aborted;
    }

    if (rest > 0) {
        const std::uint8_t readOk = readChunk(position, (rest + kSectorBytes - 1) / kSectorBytes, data);
        if (readOk == 0) {
            if (!continueOnError) return Status::ReadFailed;
            std::memset(data, 0, chunkBytes);
        }
        return finalResult(callReceiveData(path, info.get(), data, rest, readOk, fullChunks > 0, 1));
    }
    if (length == 0) {
        // Nothing is read, and nothing failed: readOk 1.
        return finalResult(callReceiveData(path, info.get(), data, 0, 1, 0, 1));
    }
    return Status::Ok;
}

Status extract(std::uintptr_t selector, std::uint8_t allEntries, std::uint8_t continueOnError) {
    const IsoContext &ctx = context();
    if (!ctx.readMode()) return Status::WrongMode;
    if (selector == 0 && allEntries == 0) return badArgument();
    if (ctx.read.entryCount == 0 || ctx.read.entries == nullptr) return Status::NotReady;

    const IsoEntry *entry = ctx.read.entries;
    if (allEntries == 0) {
        // A selector above 65535 is the address of the host's name: read inside the catcher.
        const Status found = guarded([&] {
            entry = catchingSeh([&] {
                return selector > kMaxPosition ? entryNamed(ctx.read.entries, reinterpret_cast<const char *>(selector))
                                               : entryAt(ctx.read.entries, selector);
            });
            return Status::Ok;
        });
        if (found != Status::Ok) return found;
        if (entry == nullptr) return badArgument();
    }

    const WorkingBuffer buffer = allocateWorkingBuffer();
    if (!buffer) return Status::OutOfMemory;

    return guarded([&] {
        Status status = Status::Ok;
        for (; entry != nullptr && status == Status::Ok; entry = allEntries != 0 ? entry->next : nullptr) {
            status = IsoStreamEntry("", *entry, buffer, continueOnError != 0);
        }
        return status;
    });
}

}  // namespace isokit::reader
