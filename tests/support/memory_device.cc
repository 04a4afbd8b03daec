// memory_device.cc -- the in-memory image behind the test callbacks.
#include "support/memory_device.h"

#include <cstring>

namespace isokit::test {

MemoryDevice *MemoryDevice::current = nullptr;

std::uint8_t *MemoryDevice::sector(std::uint32_t n) {
    ensureSector(n);
    return bytes.data() + std::size_t{n} * ISO_SECTOR_SIZE;
}

void MemoryDevice::ensureSector(std::uint32_t n) {
    const std::size_t need = (std::size_t{n} + 1) * ISO_SECTOR_SIZE;
    if (bytes.size() < need) bytes.resize(need, 0);
}

IsoConfig MemoryDevice::readConfig(IsoReceiveData receive, IsoVisitEntry visit, IsoQuerySessions query) {
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.querySessions = query;
    config.readSectors = &MemoryDevice::readSectors;
    config.receiveData = receive;
    config.visitEntry = visit;
    return config;
}

IsoConfig MemoryDevice::buildConfig() {
    IsoConfig config{};
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = &MemoryDevice::transferSectors;
    return config;
}

bool MemoryDevice::admit(std::uint32_t first, std::uint32_t count, std::uint8_t direction) {
    log.push_back({first, count, direction});
    ++calls;
    bool touchesThrow = false;
    bool touchesFail = false;
    for (std::uint64_t s = first; s < std::uint64_t{first} + count; ++s) {
        touchesThrow = touchesThrow || throwSectors.count(static_cast<std::uint32_t>(s)) != 0;
        touchesFail = touchesFail || failSectors.count(static_cast<std::uint32_t>(s)) != 0;
    }
    if (calls == throwAtCall || touchesThrow) throw HostException();
    return !(calls == failAtCall || touchesFail);
}

std::uint8_t MemoryDevice::readSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    MemoryDevice &d = *current;
    if (!d.admit(sector, count, kReadSectorsCall)) return 0;
    const std::uint64_t end = (std::uint64_t{sector} + count) * ISO_SECTOR_SIZE;
    if (end > d.bytes.size()) return 0;
    std::memcpy(buffer, d.bytes.data() + std::size_t{sector} * ISO_SECTOR_SIZE, std::size_t{count} * ISO_SECTOR_SIZE);
    return d.successResult;
}

std::uint8_t MemoryDevice::transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                           std::uint8_t direction) {
    MemoryDevice &d = *current;
    if (!d.admit(sector, count, direction)) return 0;
    const std::size_t bytes = std::size_t{count} * ISO_SECTOR_SIZE;
    const std::size_t at = std::size_t{sector} * ISO_SECTOR_SIZE;
    if (direction == 1) {
        if (count > 0) d.ensureSector(sector + count - 1);
        std::memcpy(d.bytes.data() + at, buffer, bytes);
        return 1;
    }
    if (at + bytes > d.bytes.size()) return 0;
    std::memcpy(buffer, d.bytes.data() + at, bytes);
    return 1;
}

std::uint8_t MemoryDevice::ignoreData(const char *, const IsoEntryInfo *, const void *, std::uint32_t,
                                      std::uint8_t, std::uint8_t, std::uint8_t) {
    return 0;
}

DeviceScope::DeviceScope(MemoryDevice &device) : previous_(MemoryDevice::current) {
    IsoClose();
    MemoryDevice::current = &device;
}

DeviceScope::~DeviceScope() {
    IsoClose();
    MemoryDevice::current = previous_;
}

}  // namespace isokit::test
