// fault_host.cc -- the numbered callbacks of the fault-injection host.
#include "fault_host.h"

#include <cstring>

#include "frame/memory.h"

namespace isokit::test {

// Serves the library's callbacks from an image in memory and makes one chosen call fail or throw.
// The callbacks are static and get no host argument, so they find their host through `current`,
// which HostScope must set before the library is opened with one of the configs. Each callback
// passes through admit(), which numbers and logs the call and decides whether it is the one to
// inject.
FaultHost *FaultHost::current = nullptr;

IsoConfig FaultHost::readConfig() const {
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.querySessions = &FaultHost::querySessions;
    config.readSectors = &FaultHost::readSectors;
    config.receiveData = &FaultHost::receiveData;
    config.visitEntry = &FaultHost::visitEntry;
    return config;
}

IsoConfig FaultHost::buildConfig() const {
    IsoConfig config{};
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = &FaultHost::transferSectors;
    return config;
}

void FaultHost::clearLogs() {
    calls.clear();
    chunks.clear();
    visits.clear();
}

bool FaultHost::admit(HostCall call) {
    // Logged before the test, so size() is this call's 1-based number: with injectAt 3, the third
    // call sees 3. An injected call therefore appears in the log too.
    calls.push_back(call);
    if (injection == Injection::None || calls.size() != injectAt) return true;
    injected = true;
    if (injection == Injection::Throw) throw HostException();
    return false;
}

std::uint8_t FaultHost::querySessions(IsoSessionTable *table) {
    FaultHost &h = *current;
    if (!h.admit({Callback::QuerySessions})) return 0;
    // The table the library would assume anyway: one session at sector 0.
    table->count = 1;
    table->start[0] = 0;
    return 1;
}

std::uint8_t FaultHost::readSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    FaultHost &h = *current;
    if (!h.admit({Callback::ReadSectors, sector, count})) return 0;
    // Added in 64 bits, since sector + count could wrap in 32 and slip past the size check.
    const std::uint64_t end = (std::uint64_t{sector} + count) * ISO_SECTOR_SIZE;
    if (end > h.image.size()) return 0;
    std::memcpy(buffer, h.image.data() + std::size_t{sector} * ISO_SECTOR_SIZE, std::size_t{count} * ISO_SECTOR_SIZE);
    return 1;
}

std::uint8_t FaultHost::receiveData(const char *path, const IsoEntryInfo *info, const void *data,
                                    std::uint32_t length, std::uint8_t readOk, std::uint8_t continued,
                                    std::uint8_t last) {
    FaultHost &h = *current;
    Chunk chunk;
    chunk.path = path;
    chunk.name = IsoEntryName(info);
    chunk.kind = info->kind;
    chunk.size = (std::uint64_t{info->sizeHigh} << 32) | info->sizeLow;
    chunk.hasData = data != nullptr;
    if (data != nullptr) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        chunk.data.assign(bytes, bytes + length);
    }
    chunk.readOk = length == 0 ? 0 : readOk;  // not defined for an entry of length 0
    chunk.continued = continued;
    chunk.last = last;
    h.chunks.push_back(std::move(chunk));
    // The chunk is stored first, so an aborted or throwing call still leaves its data, and size()
    // - 1 is its index. The result is inverted: 1 aborts.
    return h.admit({Callback::ReceiveData, 0, length, 0, h.chunks.size() - 1}) ? 0 : 1;
}

std::uint8_t FaultHost::visitEntry(const char *path, const IsoEntryInfo *info) {
    FaultHost &h = *current;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(info);
    // Copies up to and including the name's NUL, 19 bytes for a five-letter name, so that bytes
    // behind the entry never enter a comparison.
    h.visits.push_back({path, std::vector<std::uint8_t>(bytes, bytes + 14 + std::strlen(IsoEntryName(info)))});
    h.admit({Callback::VisitEntry});
    return 0;
}

std::uint8_t FaultHost::transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                        std::uint8_t direction) {
    FaultHost &h = *current;
    if (!h.admit({Callback::TransferSectors, sector, count, direction})) return 0;
    const std::size_t at = std::size_t{sector} * ISO_SECTOR_SIZE;
    const std::size_t bytes = std::size_t{count} * ISO_SECTOR_SIZE;
    if (direction == 1) {
        // Writes may skip ahead: sector 16 into an empty image makes it 17 sectors long, the first
        // 16 zero.
        if (h.image.size() < at + bytes) h.image.resize(at + bytes, 0);
        std::memcpy(h.image.data() + at, buffer, bytes);
        return 1;
    }
    if (at + bytes > h.image.size()) return 0;
    std::memcpy(buffer, h.image.data() + at, bytes);
    return 1;
}

HostScope::HostScope(FaultHost &host) : previous_(FaultHost::current) {
    // Closed before `current` changes, so a session left open never calls into the new host.
    IsoClose();
    testhooks::failAllocationAt(0);
    testhooks::failAllocationsAbove(0);
    FaultHost::current = &host;
}

HostScope::~HostScope() {
    IsoClose();
    testhooks::failAllocationAt(0);
    testhooks::failAllocationsAbove(0);
    // Restores the host found at construction, so scopes must end in reverse order of their
    // creation.
    FaultHost::current = previous_;
}

}  // namespace isokit::test
