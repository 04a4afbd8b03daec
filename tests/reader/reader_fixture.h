// reader_fixture.h -- opening made images over the memory device, and recording what the host sees.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/memory.h"
#include "frame/status.h"
#include "isokit.h"
#include "support/image_maker.h"
#include "support/memory_device.h"

namespace isokit {

// GoogleTest prints a Status by name.
inline void PrintTo(Status status, std::ostream *os) {
    const char *name = statusName(status);
    *os << (name != nullptr ? name : "?") << " (" << static_cast<std::uint32_t>(status) << ")";
}

namespace test {

// One entry of a listing, decoded from the IsoEntryInfo bytes.
struct Listed {
    std::string name;
    std::uint8_t kind = 0;
    std::uint64_t size = 0;
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Decodes a listing buffer of records standing back to back.
std::vector<Listed> decodeListing(const std::uint8_t *bytes, std::size_t size);

// One receiveData or visitEntry call as the host saw it.
struct HostCall {
    std::string path;
    Listed entry;
    bool dataNull = false;
    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    std::uint8_t readOk = 0, continued = 0, last = 0;
};

// The host side: records every call and answers receiveData from a script.
struct Host {
    static std::vector<HostCall> received;
    static std::vector<HostCall> visited;
    // Answers for successive receiveData calls; 0 once it runs out.
    static std::deque<std::uint8_t> answers;
    // Runs inside a callback, for a test that throws from it (receive or visit call number, 1-based).
    static std::uint64_t throwAtReceive;
    static std::uint64_t throwAtVisit;
    // Runs inside every receiveData and visitEntry call, after it is recorded: a host calling back
    // into the library.
    static std::function<void()> inside;

    static void reset();
    static std::uint8_t receive(const char *path, const IsoEntryInfo *info, const void *data, std::uint32_t length,
                                std::uint8_t readOk, std::uint8_t continued, std::uint8_t last);
    static std::uint8_t visit(const char *path, const IsoEntryInfo *info);
};

// Names of the entries, in order.
std::vector<std::string> namesOf(const std::vector<Listed> &entries);

// A test that owns a memory device and the library for its duration.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens image in read mode; returns the handle (0 when the open failed).
    std::uint32_t open(const Image &image, IsoQuerySessions query = nullptr, bool withVisit = true);
    std::uint32_t open(const TreeImage &image) { return open(image.bytes); }

    // The current directory's listing through IsoListEntries (size query, then the copy).
    std::vector<Listed> list();
    std::vector<std::string> names() { return namesOf(list()); }
    std::int32_t level();

    Status enter(const char *name) { return static_cast<Status>(IsoEnterDirectory(handle_, name)); }
    Status setLevel(std::uint32_t level) { return static_cast<Status>(IsoSetLevel(handle_, level)); }

    // The sectors readSectors was asked for since the last clearLog(), as (first, count) pairs.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads() const;
    void clearLog() { device_.log.clear(); }

    MemoryDevice device_;
    std::optional<DeviceScope> scope_;
    IsoConfig config_{};
    std::uint32_t handle_ = 0;
    std::int64_t liveAtStart_ = 0;
};

// A fresh folder under /tmp for one test, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// True when a program of that name is on PATH.
bool installed(const char *program);

// A tree whose names differ between the ISO 9660 tree and the Joliet tree.
Node node(Node n, std::string isoName);

}  // namespace test
}  // namespace isokit
