// reader_fixture.cc -- the reader test fixture.
#include "reader/reader_fixture.h"

namespace isokit::test {

// Gives a reader test a memory device to open images from, and checks that the library hands back
// its memory. SetUp installs the device before it takes the block count, and TearDown closes the
// library before comparing with that count, because an open image still holds blocks. open()
// clears the log after opening, so reads() reports only the traffic that the test itself causes
// afterwards.
void ReaderTest::SetUp() {
    scope_.emplace(device_);
    liveAtStart_ = testhooks::liveBlocks();
}

void ReaderTest::TearDown() {
    // Disarms a failure that a test armed but never reached, so it cannot strike during the close
    // or in the next test.
    testhooks::failAllocationAt(0);
    IsoClose();
    EXPECT_EQ(testhooks::liveBlocks(), liveAtStart_) << "the library must release every block";
    scope_.reset();
}

std::uint32_t ReaderTest::open(const Image &image, IsoQuerySessions query, bool withVisit) {
    IsoClose();
    device_.bytes = image;
    config_ = MemoryDevice::readConfig(query, withVisit);
    handle_ = IsoOpen(&config_, 0, nullptr);
    device_.clearLog();
    return handle_;
}

std::vector<ListedEntry> ReaderTest::list() {
    std::uint32_t size = 0;
    const auto query = static_cast<Status>(IsoListEntries(handle_, nullptr, 0, &size, nullptr, nullptr));
    if (query != Status::BufferTooSmall) {
        ADD_FAILURE() << "size query gave " << ::testing::PrintToString(query);
        return {};
    }
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t count = 0;
    EXPECT_EQ(static_cast<Status>(IsoListEntries(handle_, buffer.data(), size, &size, nullptr, &count)), Status::Ok);
    std::vector<ListedEntry> out = decodeListing(buffer);
    EXPECT_EQ(out.size(), count);
    return out;
}

std::int32_t ReaderTest::level() {
    std::int32_t depth = -1;
    EXPECT_EQ(static_cast<Status>(IsoGetLevel(handle_, &depth)), Status::Ok);
    return depth;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ReaderTest::reads() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const SectorCall &c : device_.log) {
        if (c.direction == kReadSectorsCall) out.emplace_back(c.sector, c.count);
    }
    return out;
}

Node node(Node n, std::string isoName) {
    n.isoName = std::move(isoName);
    return n;
}

}  // namespace isokit::test
