// fault_host.h -- a host whose every callback is one numbered injection point.
//
// All five callbacks (querySessions, readSectors, receiveData, visitEntry, transferSectors) share
// one call counter, so a scenario run once tells how many points there are, and a later run can
// make exactly the k-th call fail or throw. Failing means the callback's own failure result:
// 0 from a sector callback or querySessions, 1 (abort) from receiveData, 0 from visitEntry (whose
// result is not examined). The host logs every call and everything handed to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isokit.h"
#include "support/memory_device.h"

namespace isokit::test {

enum class Callback : std::uint8_t { QuerySessions, ReadSectors, ReceiveData, VisitEntry, TransferSectors };
enum class Injection : std::uint8_t { None, Fail, Throw, Raise, AccessViolation };
// Raise and AccessViolation (Windows only) raise a structured exception from the callback instead:
// RaiseException, or a write to an address that is never mapped.
void raiseStructuredException();
void causeAccessViolation();

struct HostCall {
    Callback which;
    std::uint32_t sector = 0;
    std::uint32_t count = 0;
    std::uint8_t direction = 0;
    std::size_t chunk = SIZE_MAX;  // receiveData: its index in FaultHost::chunks
};

// One receiveData call.
struct Chunk {
    std::string path;
    std::string name;
    std::uint8_t kind = 0;
    std::uint64_t size = 0;
    bool hasData = false;
    std::vector<std::uint8_t> data;
    std::uint8_t readOk = 0, continued = 0, last = 0;
    bool operator==(const Chunk &) const = default;
};

// One visitEntry call.
struct Visit {
    std::string path;
    std::vector<std::uint8_t> info;  // the IsoEntryInfo bytes, name and NUL included
    bool operator==(const Visit &) const = default;
};

class FaultHost {
public:
    std::vector<std::uint8_t> image;  // read mode: the image; build mode: what has been written
    std::vector<HostCall> calls;
    std::vector<Chunk> chunks;
    std::vector<Visit> visits;

    Injection injection = Injection::None;
    std::uint64_t injectAt = 0;  // 1-based over all callback calls
    bool injected = false;       // the injection has happened

    static FaultHost *current;

    IsoConfig readConfig() const;
    IsoConfig buildConfig() const;
    void clearLogs();

    static std::uint8_t querySessions(IsoSessionTable *table);
    static std::uint8_t readSectors(std::uint32_t sector, std::uint32_t count, void *buffer);
    static std::uint8_t receiveData(const char *path, const IsoEntryInfo *info, const void *data,
                                    std::uint32_t length, std::uint8_t readOk, std::uint8_t continued,
                                    std::uint8_t last);
    static std::uint8_t visitEntry(const char *path, const IsoEntryInfo *info);
    static std::uint8_t transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                        std::uint8_t direction);

private:
    // Logs the call; throws when it is the one to throw; false when it is the one to fail.
    bool admit(HostCall call);
};

// Makes a host current for a scope, with the library closed and the allocation hooks idle at both
// ends.
class HostScope {
public:
    explicit HostScope(FaultHost &host);
    ~HostScope();
    HostScope(const HostScope &) = delete;
    HostScope &operator=(const HostScope &) = delete;

private:
    FaultHost *previous_;
};

}  // namespace isokit::test
