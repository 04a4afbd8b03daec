// memory_device.h -- the test host: an image held in memory behind all five host callbacks.
//
// The callbacks are plain C function pointers without a user argument, so one device at a time is
// "current"; DeviceScope installs one for a test and leaves the library closed behind it. The
// device keeps the image's sectors (reads past its end fail, writes extend it), logs and counts
// every call, records everything handed to receiveData and visitEntry, answers receiveData from a
// script, and injects faults on request:
//   - fail or throw at the k-th callback call, counted over all five callbacks (failing means the
//     callback's own failure result: 0 from a sector callback or querySessions, 1 (abort) from
//     receiveData; visitEntry's result is not examined);
//   - fail or throw whenever a sector call touches a given sector;
//   - throw from the k-th receiveData or visitEntry call;
//   - run a function inside every receiveData and visitEntry call, or inside every call of any
//     callback: a host calling back into the library.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "isokit.h"
#include "support/host_records.h"

namespace isokit::test {

struct HostException : std::runtime_error {
    HostException() : std::runtime_error("host callback failure") {}
};

enum class Callback : std::uint8_t { QuerySessions, ReadSectors, ReceiveData, VisitEntry, TransferSectors };

// The direction of a logged sector call: transferSectors' own 0 (read) and 1 (write), or 2 for a
// readSectors call.
inline constexpr std::uint8_t kTransferRead = 0;
inline constexpr std::uint8_t kTransferWrite = 1;
inline constexpr std::uint8_t kReadSectorsCall = 2;

// One readSectors or transferSectors call.
struct SectorCall {
    std::uint32_t sector;
    std::uint32_t count;
    std::uint8_t direction;
    bool operator==(const SectorCall &) const = default;
};
void PrintTo(const SectorCall &call, std::ostream *os);

// Any callback call, in the order of all calls.
struct CallbackCall {
    Callback which;
    std::uint32_t sector = 0;
    std::uint32_t count = 0;  // receiveData: the length
    std::uint8_t direction = 0;
    std::size_t receivedAt = SIZE_MAX;  // receiveData: its index in MemoryDevice::received
};

// One receiveData call.
struct ReceivedChunk {
    std::string path;
    ListedEntry entry;
    bool hasData = false;
    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    std::uint8_t readOk = 0, continued = 0, last = 0;
    bool operator==(const ReceivedChunk &) const = default;
};
void PrintTo(const ReceivedChunk &chunk, std::ostream *os);

// One visitEntry call.
struct VisitedEntry {
    std::string path;
    ListedEntry entry;
    bool operator==(const VisitedEntry &) const = default;
};
void PrintTo(const VisitedEntry &visit, std::ostream *os);

class MemoryDevice {
public:
    std::vector<std::uint8_t> bytes;  // the image; build mode: what has been written

    // What was called and handed over.
    std::vector<SectorCall> log;      // sector calls
    std::vector<CallbackCall> calls;  // every callback call
    std::vector<ReceivedChunk> received;
    std::vector<VisitedEntry> visited;

    // Faults to inject.
    std::uint64_t callCount = 0;    // callback calls so far, which failAtCall and throwAtCall count
    std::uint64_t failAtCall = 0;   // 1-based; 0 = never
    std::uint64_t throwAtCall = 0;  // 1-based; 0 = never
    bool injected = false;          // failAtCall or throwAtCall has been met
    std::set<std::uint32_t> failSectors;   // a sector call touching one of these fails
    std::set<std::uint32_t> throwSectors;  // a sector call touching one of these throws
    std::uint8_t successResult = 1;        // what a successful readSectors returns (readOk is passed on)

    // How the host answers.
    std::deque<std::uint8_t> answers;    // successive receiveData results; 0 once it runs out
    std::uint64_t throwAtReceive = 0;    // 1-based receiveData call that throws; 0 = never
    std::uint64_t throwAtVisit = 0;      // 1-based visitEntry call that throws; 0 = never
    std::function<void()> inside;        // runs in every receiveData and visitEntry call, after it is recorded
    // Runs in every call of all five callbacks, once the call is logged and its work is done, right
    // before it returns its result.
    std::function<void(const CallbackCall &)> onEveryCall;
    IsoSessionTable sessions{1, 1, {}};  // what querySessions fills in: one session at sector 0
    std::uint8_t sessionsResult = 1;     // and what it returns

    static MemoryDevice *current;
    // When set, a call that must throw runs this instead (on Windows: one that raises a structured
    // exception); process-wide, so that it reaches devices a test does not make itself.
    static void (*raiseInstead)();

    std::uint32_t sectorCount() const { return static_cast<std::uint32_t>(bytes.size() / ISO_SECTOR_SIZE); }
    std::uint8_t *sector(std::uint32_t n);
    // Grows the image to hold sector n.
    void ensureSector(std::uint32_t n);

    // How many calls of that callback were logged since the log was last cleared.
    std::size_t callsOf(Callback which) const;

    // Forgets what was called and handed over.
    void clearLog();
    // Forgets that too, and how the host answers receiveData and visitEntry.
    void reset();

    // A read-mode configuration over the current device: readSectors, receiveData, and as asked
    // visitEntry and querySessions. Tests may replace any slot.
    static IsoConfig readConfig(IsoQuerySessions query = nullptr, bool withVisit = true);
    // A build-mode configuration over the current device.
    static IsoConfig buildConfig();

    static std::uint8_t querySessions(IsoSessionTable *table);
    static std::uint8_t readSectors(std::uint32_t sector, std::uint32_t count, void *buffer);
    static std::uint8_t receiveData(const char *path, const IsoEntryInfo *info, const void *data,
                                    std::uint32_t length, std::uint8_t readOk, std::uint8_t continued,
                                    std::uint8_t last);
    static std::uint8_t visitEntry(const char *path, const IsoEntryInfo *info);
    static std::uint8_t transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                        std::uint8_t direction);

private:
    // Logs the call and applies the injected faults: throws when the call must throw, false when
    // it must fail.
    bool admit(const CallbackCall &call);
    // Runs onEveryCall for a call admit let through, at its end.
    void done(const CallbackCall &call);
};

// Makes a device current for a scope, with the library closed and the allocation hooks idle at
// both ends.
class DeviceScope {
public:
    explicit DeviceScope(MemoryDevice &device);
    ~DeviceScope();
    DeviceScope(const DeviceScope &) = delete;
    DeviceScope &operator=(const DeviceScope &) = delete;

private:
    MemoryDevice *previous_;
};

}  // namespace isokit::test
