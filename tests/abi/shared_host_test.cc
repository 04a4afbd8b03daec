// shared_host_test.cc -- a C++ host of the shipped libisokit.so, its own C++ runtime beside the one
// the library carries inside.
//
// An exception that a callback throws crosses the library's frames: caught by the guard of IsoOpen
// and turned into its result there, passed on untouched to the host from IsoWalkTree. Both have to
// hold whichever runtime the library was linked with (the system's or its own copy).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "isokit.h"
#include "support/image_maker.h"

namespace {

using namespace isokit::test;

// The host's own exception type: the library knows nothing of it.
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const TreeImage *gImage = nullptr;
bool gThrowOnRead = false;
int gVisits = 0;
int gThrowAtVisit = 0;  // 1-based; 0: never

uint8_t readSectors(uint32_t sector, uint32_t count, void *buffer) {
    if (gThrowOnRead) throw HostError("read refused by the host");
    const size_t at = size_t{sector} * ISO_SECTOR_SIZE, bytes = size_t{count} * ISO_SECTOR_SIZE;
    if (at + bytes > gImage->bytes.size()) return 0;
    std::memcpy(buffer, gImage->bytes.data() + at, bytes);
    return 1;
}

uint8_t receiveData(const char *, const IsoEntryInfo *, const void *, uint32_t, uint8_t, uint8_t, uint8_t) { return 1; }

uint8_t visitEntry(const char *, const IsoEntryInfo *) {
    if (++gVisits == gThrowAtVisit) throw HostError("visit refused by the host");
    return 0;
}

class SharedHost : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = makeTreeImage(directory("", {file("a.txt", {'a'}), directory("sub", {file("b.txt", {'b'})})}));
        gImage = &image_;
        gThrowOnRead = false;
        gVisits = gThrowAtVisit = 0;
        config_.kind = ISO_CONFIG_READ;
        config_.readSectors = readSectors;
        config_.receiveData = receiveData;
        config_.visitEntry = visitEntry;
    }
    void TearDown() override { IsoClose(); }

    TreeImage image_;
    IsoConfig config_{};
};

TEST_F(SharedHost, AThrowingReadInIsoOpenIsCaughtByItsGuard) {
    gThrowOnRead = true;
    EXPECT_EQ(IsoOpen(&config_, 0, nullptr), 0u);
    // The library is left closed and opens as usual once the host reads again.
    gThrowOnRead = false;
    const uint32_t handle = IsoOpen(&config_, 0, nullptr);
    EXPECT_NE(handle, 0u);
    IsoTreeTotals totals{};
    EXPECT_EQ(IsoWalkTree(handle, ISO_WALK_TOTALS, &totals), ISO_OK);
    EXPECT_EQ(totals.fileCount, 2u);
}

TEST_F(SharedHost, AThrowingVisitReachesTheHostWithItsTypeAndText) {
    const uint32_t handle = IsoOpen(&config_, 0, nullptr);
    ASSERT_NE(handle, 0u);
    gThrowAtVisit = 2;
    try {
        IsoWalkTree(handle, ISO_WALK_VISIT, nullptr);
        ADD_FAILURE() << "the walk returned instead of passing the host's exception on";
    } catch (const HostError &error) {
        EXPECT_STREQ(error.what(), "visit refused by the host");
    }
    // The library stays usable after the exception went through it.
    gThrowAtVisit = 0;
    gVisits = 0;
    EXPECT_EQ(IsoWalkTree(handle, ISO_WALK_VISIT, nullptr), ISO_OK);
    EXPECT_EQ(gVisits, 3);
}

}  // namespace
