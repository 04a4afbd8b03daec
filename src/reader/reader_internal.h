// reader_internal.h -- what the reader's files share: the streaming step of extraction and of the
// walk's extract mode, and the guard that keeps the current list alive while callbacks run over it.
#pragma once

#include <cstdint>

#include "frame/context.h"
#include "frame/memory.h"
#include "frame/status.h"

namespace isokit::reader {

// The one buffer an extraction reads every chunk into: a whole number of sectors, 32 KiB when
// memory allows.
struct WorkingBuffer {
    Owned<std::uint8_t> bytes;
    std::uint32_t sizeBytes = 0;

    explicit operator bool() const { return bytes != nullptr; }
};

// Takes 32768 bytes, or 2048 fewer after each failed attempt down to 2048; empty when even that
// fails.
WorkingBuffer allocateWorkingBuffer();

// Streams one entry to receiveData through buffer: a directory is announced in one call, anything
// else is read in chunks of buffer.sizeBytes. continueOnError turns a failed read into a zero-filled
// chunk with readOk 0. 0, 8 (no entry record), 10 or 54.
Status IsoStreamEntry(const char *path, const IsoEntry &entry, const WorkingBuffer &buffer,
                      bool continueOnError);

// The recorded sectors the current list was read from: first, and one past the last that gave it
// records. Kept with the list: whoever sets a list aside and puts it back puts its span back too.
struct DirectorySpan {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};
DirectorySpan currentSpan();
void setCurrentSpan(DirectorySpan span);

// The IsoEntryInfo of entry in a block of its own, or null when it cannot be allocated.
Owned<IsoEntryInfo> makeOwnedEntryInfo(const IsoEntry &entry);

}  // namespace isokit::reader
