// memory_device.h -- an image held in memory behind the library's sector callbacks.
//
// The callbacks are plain C function pointers without a user argument, so one device at a time is
// "current"; DeviceScope installs one for a test and closes the library when the test ends. The
// device logs every call and injects failures: fail or throw at the k-th call, or whenever a given
// sector is touched.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

#include "isokit.h"

namespace isokit::test {

struct HostException : std::runtime_error {
    HostException() : std::runtime_error("host callback failure") {}
};

class MemoryDevice {
public:
    static constexpr std::uint8_t kReadSectorsCall = 2;  // log direction of a readSectors call

    struct Call {
        std::uint32_t sector;
        std::uint32_t count;
        std::uint8_t direction;  // 0 transfer read, 1 transfer write, 2 readSectors
        bool operator==(const Call &) const = default;
    };

    std::vector<std::uint8_t> bytes;  // the image; reads past its end fail, writes extend it
    std::vector<Call> log;
    std::uint64_t calls = 0;        // sector callback calls so far
    std::uint64_t failAtCall = 0;   // 1-based; 0 = never
    std::uint64_t throwAtCall = 0;  // 1-based; 0 = never
    std::set<std::uint32_t> failSectors;   // a call touching one of these fails
    std::set<std::uint32_t> throwSectors;  // a call touching one of these throws
    std::uint8_t successResult = 1;        // what a successful read returns (readOk is passed on)

    static MemoryDevice *current;

    std::uint32_t sectorCount() const { return static_cast<std::uint32_t>(bytes.size() / ISO_SECTOR_SIZE); }
    std::uint8_t *sector(std::uint32_t n);
    // Grows the image to hold sector n.
    void ensureSector(std::uint32_t n);

    // A read-mode configuration over this device.
    static IsoConfig readConfig(IsoReceiveData receive, IsoVisitEntry visit = nullptr,
                                IsoQuerySessions query = nullptr);
    // A build-mode configuration over this device.
    static IsoConfig buildConfig();

    static std::uint8_t readSectors(std::uint32_t sector, std::uint32_t count, void *buffer);
    static std::uint8_t transferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                        std::uint8_t direction);
    // A receiveData that accepts everything and keeps nothing.
    static std::uint8_t ignoreData(const char *, const IsoEntryInfo *, const void *, std::uint32_t,
                                   std::uint8_t, std::uint8_t, std::uint8_t);

private:
    // Counts the call and applies the injected failures; false when it must fail.
    bool admit(std::uint32_t sector, std::uint32_t count, std::uint8_t direction);
};

// Makes a device current for a scope and leaves the library closed behind it.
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
