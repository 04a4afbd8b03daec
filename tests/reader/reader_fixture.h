// reader_fixture.h -- opening made images over the memory device, for the reader's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/context.h"
#include "frame/memory.h"
#include "frame/status.h"
#include "isokit.h"
#include "support/host_records.h"
#include "support/image_maker.h"
#include "support/locale_scope.h"
#include "support/memory_device.h"
#include "support/status_printer.h"
#include "support/temp_folder.h"

namespace isokit::test {

// A test that owns a memory device and the library for its duration, and checks at the end that
// the library released every block.
class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens image in read mode; returns the handle (0 when the open failed).
    std::uint32_t open(const Image &image, IsoQuerySessions query = nullptr, bool withVisit = true);
    std::uint32_t open(const TreeImage &image) { return open(image.bytes); }

    // The current directory's listing through IsoListEntries (size query, then the copy).
    std::vector<ListedEntry> list();
    std::vector<std::string> names() { return namesOf(list()); }
    std::int32_t level();

    Status enter(const char *name) { return static_cast<Status>(IsoEnterDirectory(handle_, name)); }
    Status setLevel(std::uint32_t level) { return static_cast<Status>(IsoSetLevel(handle_, level)); }

    // The sectors readSectors was asked for since the last clearLog(), as (first, count) pairs.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads() const;
    // Forgets the calls logged so far and what the host was handed.
    void clearLog() { device_.clearLog(); }

    MemoryDevice device_;
    std::optional<DeviceScope> scope_;
    IsoConfig config_{};
    std::uint32_t handle_ = 0;
    std::int64_t liveAtStart_ = 0;
};

// A tree whose names differ between the ISO 9660 tree and the Joliet tree.
Node node(Node n, std::string isoName);

}  // namespace isokit::test
