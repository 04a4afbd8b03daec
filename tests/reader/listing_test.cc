// The entry-information records and the size-query protocol of the listing.
#include <cstring>

#include "reader/reader.h"
#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;

class ListingTest : public ReaderTest {
protected:
    // Odd and even name lengths leave no room for hidden padding between records. The years count
    // from 1900, so 107 is 2007 and 99 is 1999. The directory holds a file so that its size of 0
    // in the listing does not merely come from being empty.
    void SetUp() override {
        ReaderTest::SetUp();
        Node hidden = patternFile("h", 300);
        hidden.flags = 1;
        hidden.date = RecordDate{107, 3, 4, 5, 6, 7, 0};
        Node sub = directory("dd", {patternFile("x", 1)});
        sub.date = RecordDate{99, 12, 31, 23, 59, 59, 0};
        ASSERT_NE(open(makeTreeImage(directory("", {hidden, sub}))), 0u);
    }
};

TEST_F(ListingTest, RecordsStandBackToBackWithTheirExactBytes) {
    // Names of one and two bytes: 15 + 16 bytes, the second record right after the first's NUL.
    ASSERT_EQ(context().read.infoBytes, 31u);
    std::uint8_t buffer[31];
    // A filler that differs from the expected bytes where a write is left out; depth starts at -1
    // for the same reason, as 0 is the right answer.
    std::memset(buffer, 0xAA, sizeof buffer);
    std::uint32_t size = 0, count = 0;
    std::int32_t depth = -1;
    ASSERT_EQ(IsoListEntries(handle_, buffer, 31, &size, &depth, &count), ISO_OK);
    EXPECT_EQ(size, 31u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(depth, 0);
    // Numbers are stored low byte first: 300 is 0x012C, 2007 is 0x07D7 and 1999 is 0x07CF.
    const std::uint8_t expected[31] = {
        0x2C, 0x01, 0, 0, 0,  // size 300, high byte 0
        1,                    // hidden file
        0xD7, 0x07,           // 2007
        3, 4, 5, 6, 7,        // month .. second
        'h', 0,               //
        0, 0, 0, 0, 0,        // a directory shows size 0
        2,                    // directory
        0xCF, 0x07,           // 1999
        12, 31, 23, 59, 59,   //
        'd', 'd', 0,
    };
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 31), std::vector<std::uint8_t>(expected, expected + 31));
}

TEST_F(ListingTest, TheSizeQueryProtocol) {
    struct Case {
        const char *name;
        bool withBuffer;
        std::uint32_t capacity;
        bool withSize;
        IsoStatus expected;
        std::uint32_t sizeAfter;  // what *size holds afterwards (it starts at 12345)
        bool written;
    };
    // A capacity that is too small reports the 31 bytes needed and writes nothing to the buffer. A
    // null buffer is accepted only with such a capacity, and an invalid argument leaves *size as
    // it was.
    const Case cases[] = {
        {"the usual size query", false, 0, true, ISO_BUFFER_TOO_SMALL, 31, false},
        {"one byte too small", true, 30, true, ISO_BUFFER_TOO_SMALL, 31, false},
        {"exactly large enough", true, 31, true, ISO_OK, 31, true},
        {"larger than needed", true, 64, true, ISO_OK, 31, true},
        {"no buffer for a sufficient capacity", false, 31, true, ISO_INVALID_ARGUMENT, 12345, false},
        {"no size pointer", true, 64, false, ISO_INVALID_ARGUMENT, 12345, false},
        {"no size pointer in a size query", false, 0, false, ISO_INVALID_ARGUMENT, 12345, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t buffer[64];
        std::memset(buffer, 0xAA, sizeof buffer);
        std::uint32_t size = 12345;
        // Depth and count are optional: both are null here, even in the cases that succeed.
        EXPECT_EQ(IsoListEntries(handle_, c.withBuffer ? buffer : nullptr, c.capacity, c.withSize ? &size : nullptr,
                                 nullptr, nullptr),
                  c.expected);
        EXPECT_EQ(size, c.sizeAfter);
        // The first byte is the low byte of 300 and byte 30 the NUL after "dd", so both ends of
        // the listing are checked.
        EXPECT_EQ(buffer[0], c.written ? 0x2C : 0xAA);
        EXPECT_EQ(buffer[30], c.written ? 0 : 0xAA);
        EXPECT_EQ(buffer[31], 0xAA);  // nothing past the listing
    }
}

TEST_F(ListingTest, StateAndModeAreCheckedAfterTheSizePointer) {
    std::uint32_t size = 0;
    EXPECT_EQ(IsoListEntries(0, nullptr, 0, &size, nullptr, nullptr), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoListEntries(handle_ ^ 1, nullptr, 0, &size, nullptr, nullptr), ISO_WRONG_HANDLE);

    dropEntries();  // a current directory without entries
    EXPECT_EQ(IsoListEntries(handle_, nullptr, 0, &size, nullptr, nullptr), ISO_NOT_READY);
    // The entries are still missing, but the null size pointer is reported first.
    EXPECT_EQ(IsoListEntries(handle_, nullptr, 0, nullptr, nullptr, nullptr), ISO_INVALID_ARGUMENT);

    IsoClose();
    // Once closed, the old handle gives "not ready" rather than "wrong handle".
    EXPECT_EQ(IsoListEntries(handle_, nullptr, 0, &size, nullptr, nullptr), ISO_NOT_READY);
    const IsoConfig build = MemoryDevice::buildConfig();
    const IsoBuildOptions options{0, 1};
    const std::uint32_t handle = IsoOpen(&build, 4, &options);
    ASSERT_NE(handle, 0u);
    std::uint8_t buffer[64];
    // Buffer and size are both good here, which leaves the mode as the only reason to refuse.
    EXPECT_EQ(IsoListEntries(handle, buffer, sizeof buffer, &size, nullptr, nullptr), ISO_WRONG_MODE);
    EXPECT_EQ(IsoListEntries(handle, nullptr, 0, nullptr, nullptr, nullptr), ISO_INVALID_ARGUMENT);
}

TEST_F(ListingTest, MakeEntryInfoAllocatesWhenAskedAndReportsFailure) {
    const IsoEntry &entry = *context().read.entries;
    // Null asks the function to allocate the record; the caller then owns it and gives it back
    // with releaseBytes.
    IsoEntryInfo *record = nullptr;
    ASSERT_EQ(reader::IsoMakeEntryInfo(entry, &record), Status::Ok);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::uint32_t{record->sizeLow}, 300u);
    EXPECT_EQ(record->kind, 1);
    EXPECT_STREQ(IsoEntryName(record), "h");
    releaseBytes(record);

    // Back to null, both to ask for a new allocation and because the old record has been released.
    record = nullptr;
    testhooks::failAllocationAt(1);
    EXPECT_EQ(reader::IsoMakeEntryInfo(entry, &record), Status::OutOfMemory);
    // A failure leaves the pointer null, so there is nothing to release.
    EXPECT_EQ(record, nullptr);
}

}  // namespace
}  // namespace isokit
