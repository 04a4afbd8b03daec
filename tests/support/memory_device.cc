// memory_device.cc -- the in-memory image behind the test callbacks.
#include "support/memory_device.h"

#include <cstring>

#include "frame/memory.h"

namespace isokit::test {

// Answers the library's callbacks from a byte vector, records what they were given and injects the
// failures a test has set up. The callbacks are static and get no context argument, so they find
// their device through current, which a DeviceScope sets and later restores. Each one hands a
// description of its call to admit, which logs it and may refuse it or throw. A call that
// completes its work ends in done, where the test's onEveryCall hook runs.
MemoryDevice *MemoryDevice::current = nullptr;
// When set, admit calls this before throwing HostException; if it returns, the exception is still
// thrown.
void (*MemoryDevice::raiseInstead)() = nullptr;

namespace {

const char *directionName(std::uint8_t direction) {
    switch (direction) {
        case kTransferRead: return "transfer read";
        case kTransferWrite: return "transfer write";
        case kReadSectorsCall: return "readSectors";
        default: return "direction ?";
    }
}

}  // namespace

void PrintTo(const SectorCall &call, std::ostream *os) {
    *os << "{sector " << call.sector << ", " << call.count << " sectors, " << directionName(call.direction) << '}';
}

void PrintTo(const ReceivedChunk &chunk, std::ostream *os) {
    *os << "{path \"" << chunk.path << "\", ";
    PrintTo(chunk.entry, os);
    *os << (chunk.hasData ? "" : ", no data") << ", length " << chunk.length << ", readOk " << int{chunk.readOk}
        << ", continued " << int{chunk.continued} << ", last " << int{chunk.last} << '}';
}

void PrintTo(const VisitedEntry &visit, std::ostream *os) {
    *os << "{path \"" << visit.path << "\", ";
    PrintTo(visit.entry, os);
    *os << '}';
}

// The pointer is valid only until the image grows, since a resize may move the bytes.
std::uint8_t *MemoryDevice::sector(std::uint32_t n) {
    ensureSector(n);
    return bytes.data() + std::size_t{n} * ISO_SECTOR_SIZE;
}

void MemoryDevice::ensureSector(std::uint32_t n) {
    const std::size_t need = (std::size_t{n} + 1) * ISO_SECTOR_SIZE;
    if (bytes.size() < need) bytes.resize(need, 0);
}

std::size_t MemoryDevice::callsOf(Callback which) const {
    std::size_t n = 0;
    for (const CallbackCall &call : calls) n += call.which == which ? 1 : 0;
    return n;
}

void MemoryDevice::clearLog() {
    log.clear();
    calls.clear();
    received.clear();
    visited.clear();
}

// Image bytes, sessions, callCount and the triggers that admit checks keep their values; only
// logs, queued answers, the receive and visit triggers and the hooks are cleared.
void MemoryDevice::reset() {
    clearLog();
    answers.clear();
    throwAtReceive = 0;
    throwAtVisit = 0;
    inside = nullptr;
    onEveryCall = nullptr;
}

IsoConfig MemoryDevice::readConfig(IsoQuerySessions query, bool withVisit) {
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.querySessions = query;
    config.readSectors = &MemoryDevice::readSectors;
    config.receiveData = &MemoryDevice::receiveData;
    config.visitEntry = withVisit ? &MemoryDevice::visitEntry : nullptr;
    return config;
}

IsoConfig MemoryDevice::buildConfig() {
    IsoConfig config{};
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = &MemoryDevice::transferSectors;
    return config;
}

// Logs before deciding, so a refused or throwing call still appears in calls. Returns false for a
// refusal; a throw trigger wins when both apply. Only the call-number triggers set injected, not
// the sector sets.
bool MemoryDevice::admit(const CallbackCall &call) {
    calls.push_back(call);
    ++callCount;
    bool touchesThrow = false;
    bool touchesFail = false;
    if (call.which == Callback::ReadSectors || call.which == Callback::TransferSectors) {
        log.push_back({call.sector, call.count, call.direction});
        // The 64-bit end keeps the loop from being skipped at the top of the range: sector
        // 4294967295 with count 1 would end at 0 in 32 bits.
        for (std::uint64_t s = call.sector; s < std::uint64_t{call.sector} + call.count; ++s) {
            touchesThrow = touchesThrow || throwSectors.count(static_cast<std::uint32_t>(s)) != 0;
            touchesFail = touchesFail || failSectors.count(static_cast<std::uint32_t>(s)) != 0;
        }
    }
    const bool throwHere = callCount == throwAtCall;
    const bool failHere = callCount == failAtCall;
    injected = injected || throwHere || failHere;
    if ((throwHere || touchesThrow) && raiseInstead != nullptr) raiseInstead();
    if (throwHere || touchesThrow) throw HostException();
    return !(failHere || touchesFail);
}

void MemoryDevice::done(const CallbackCall &call) {
    if (onEveryCall) onEveryCall(call);
}

// The table is filled whatever sessionsResult says, so a test can pair a failing result with a
// filled table.
std::uint8_t MemoryDevice::querySessions(IsoSessionTable *table) {
    MemoryDevice &d = *current;
    const CallbackCall call{Callback::QuerySessions};
    if (!d.admit(call)) return 0;
    *table = d.sessions;
    d.done(call);
    return d.sessionsResult;
}

std::uint8_t MemoryDevice::readSectors(std::uint32_t sector, std::uint32_t count, void *buffer) {
    MemoryDevice &d = *current;
    const CallbackCall call{Callback::ReadSectors, sector, count, kReadSectorsCall};
    if (!d.admit(call)) return 0;
    // The whole range must fit: sector 3 with count 2 needs an image of at least 5 sectors.
    // Otherwise nothing is copied and the result is 0.
    const std::uint64_t end = (std::uint64_t{sector} + count) * ISO_SECTOR_SIZE;
    const bool within = end <= d.bytes.size();
    if (within) {
        std::memcpy(buffer, d.bytes.data() + std::size_t{sector} * ISO_SECTOR_SIZE, std::size_t{count} * ISO_SECTOR_SIZE);
    }
    d.done(call);
    return within ? d.successResult : 0;
}

std::uint8_t MemoryDevice::receiveData(const char *path, const IsoEntryInfo *info, const void *data,
                                       std::uint32_t length, std::uint8_t readOk, std::uint8_t continued,
                                       std::uint8_t last) {
    MemoryDevice &d = *current;
    ReceivedChunk chunk;
    chunk.path = path;
    chunk.entry = decodeEntry(info);
    chunk.hasData = data != nullptr;
    if (data != nullptr) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        chunk.data.assign(bytes, bytes + length);
    }
    chunk.length = length;
    chunk.readOk = readOk;
    chunk.continued = continued;
    chunk.last = last;
    // Stored before admit, so a chunk that is refused or throws is still recorded, and the call
    // can carry its index.
    d.received.push_back(std::move(chunk));
    const CallbackCall call{Callback::ReceiveData, 0, length, 0, d.received.size() - 1};
    // Here a refusal is 1, because 0 is the answer given when no answers are queued.
    if (!d.admit(call)) return 1;
    if (d.inside) d.inside();
    // Counts from 1, as the chunk is already stored; 0 leaves the trigger off.
    if (d.received.size() == d.throwAtReceive) throw HostException();
    std::uint8_t answer = 0;
    if (!d.answers.empty()) {
        answer = d.answers.front();
        d.answers.pop_front();
    }
    d.done(call);
    return answer;
}

std::uint8_t MemoryDevice::visitEntry(const char *path, const IsoEntryInfo *info) {
    MemoryDevice &d = *current;
    d.visited.push_back({path, decodeEntry(info)});
    const CallbackCall call{Callback::VisitEntry};
    d.admit(call);  // a failure result is not examined: there is none to give
    if (d.inside) d.inside();
    if (d.visited.size() == d.throwAtVisit) throw HostException();
    d.done(call);
    return 0;
}

// Writes grow the image, while reads past its end fail without copying. Any direction other than
// kTransferWrite is handled as a read.
std::uint8_t MemoryDevice::transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                           std::uint8_t direction) {
    MemoryDevice &d = *current;
    const CallbackCall call{Callback::TransferSectors, sector, count, direction};
    if (!d.admit(call)) return 0;
    const std::size_t bytes = std::size_t{count} * ISO_SECTOR_SIZE;
    const std::size_t at = std::size_t{sector} * ISO_SECTOR_SIZE;
    bool ok = true;
    if (direction == kTransferWrite) {
        // Sector 5 with count 3 ensures sector 7. Without the count check, sector 0 with count 0
        // would wrap to 4294967295 and request a huge resize.
        if (count > 0) d.ensureSector(sector + count - 1);
        std::memcpy(d.bytes.data() + at, buffer, bytes);
    } else if (at + bytes <= d.bytes.size()) {
        std::memcpy(buffer, d.bytes.data() + at, bytes);
    } else {
        ok = false;
    }
    d.done(call);
    return ok ? 1 : 0;
}

// Closes the library before current changes, then passes 0 to both allocation hooks so that
// settings from an earlier test do not carry over.
DeviceScope::DeviceScope(MemoryDevice &device) : previous_(MemoryDevice::current) {
    IsoClose();
    testhooks::failAllocationAt(0);
    testhooks::failAllocationsAbove(0);
    MemoryDevice::current = &device;
}

// Closing comes first, so a callback made during it would still reach this device. Nested scopes
// must end in reverse order, since each restores the device it found.
DeviceScope::~DeviceScope() {
    IsoClose();
    testhooks::failAllocationAt(0);
    testhooks::failAllocationsAbove(0);
    MemoryDevice::current = previous_;
}

}  // namespace isokit::test
