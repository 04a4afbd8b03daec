// memory_image.h -- one image held in memory behind the library's sector callbacks.
//
// The callbacks are plain function pointers without a user argument, so the benchmarks share one
// process-wide image. Reads copy sectors out of it; writes copy into it and grow it as needed, the
// way a host's in-memory sink would.
#pragma once

#include <cstdint>
#include <vector>

#include "isokit.h"

namespace isokit::bench {

struct MemoryImage {
    std::vector<std::uint8_t> bytes;
    // Bytes written so far; bytes.size() only grows, so a rebuild into the same image reuses the
    // memory and measures the library rather than the allocator.
    std::uint64_t used = 0;

    void clear() { used = 0; }
    std::uint32_t sectorCount() const { return static_cast<std::uint32_t>(used / ISO_SECTOR_SIZE); }
    std::uint8_t *at(std::uint32_t sector) { return bytes.data() + std::uint64_t{sector} * ISO_SECTOR_SIZE; }
    // Makes room for sectors [0, end) and counts them as used.
    void extendTo(std::uint64_t endSector);
};

// The image the callbacks work on.
MemoryImage &image();

std::uint8_t readSectors(std::uint32_t sector, std::uint32_t count, void *buffer);
std::uint8_t transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                             std::uint8_t direction);

IsoConfig readConfig(IsoReceiveData receive, IsoVisitEntry visit = nullptr);
IsoConfig buildConfig();

}  // namespace isokit::bench
