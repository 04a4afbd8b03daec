// memory_image.cc -- the sector callbacks over the process-wide in-memory image.
#include "memory_image.h"

#include <cstring>

namespace isokit::bench {

void MemoryImage::extendTo(std::uint64_t endSector) {
    std::uint64_t endBytes = endSector * ISO_SECTOR_SIZE;
    if (endBytes > bytes.size()) {
        // Grow geometrically so that a build's many small writes cost amortised constant time.
        std::uint64_t grown = bytes.size() < (1u << 20) ? (1u << 20) : bytes.size() * 2;
        // Doubling may fall short of one large request, so the bigger of the two sizes wins: a 1
        // MiB buffer asked to reach 3 MiB becomes 3 MiB, not 2. The resize can move the buffer,
        // which invalidates pointers taken from at() earlier.
        bytes.resize(grown > endBytes ? grown : endBytes);
    }
    if (endBytes > used) used = endBytes;
}

MemoryImage &image() {
    static MemoryImage instance;
    return instance;
}

std::uint8_t readSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    MemoryImage &img = image();
    std::uint64_t first = std::uint64_t{sector} * ISO_SECTOR_SIZE;
    std::uint64_t length = std::uint64_t{count} * ISO_SECTOR_SIZE;
    // The bound is used, not bytes.size(), so memory kept from a larger earlier build cannot be
    // read as part of this image. Testing first before subtracting keeps the unsigned difference
    // from wrapping.
    if (first > img.used || length > img.used - first) return 0;
    std::memcpy(buffer, img.bytes.data() + first, length);
    return 1;
}

std::uint8_t transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                             std::uint8_t direction) {
    if (direction == 0) return readSectors(sector, count, buffer);
    MemoryImage &img = image();
    // Room must be made before at() is evaluated, since growing may relocate the bytes.
    img.extendTo(std::uint64_t{sector} + count);
    std::memcpy(img.at(sector), buffer, std::uint64_t{count} * ISO_SECTOR_SIZE);
    return 1;
}

IsoConfig readConfig(IsoReceiveData receive, IsoVisitEntry visit) {
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.readSectors = readSectors;
    config.receiveData = receive;
    config.visitEntry = visit;
    return config;
}

IsoConfig buildConfig() {
    IsoConfig config{};
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = transferSectors;
    return config;
}

}  // namespace isokit::bench
