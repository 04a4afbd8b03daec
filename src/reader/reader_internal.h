// reader_internal.h -- the streaming step that extraction and the walk's extract mode share.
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

// The IsoEntryInfo of entry in a block of its own, or null when it cannot be allocated.
Owned<IsoEntryInfo> makeOwnedEntryInfo(const IsoEntry &entry);

}  // namespace isokit::reader
