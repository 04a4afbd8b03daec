// Streaming entries of the current directory to receiveData.
#include <cstring>

#include "reader/reader.h"
#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;
using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// (length, readOk, continued, last) of each receiveData call.
using Piece = std::tuple<std::uint32_t, int, int, int>;
// Drops path, entry and contents, so that a whole sequence of calls compares in one EXPECT_EQ.
std::vector<Piece> piecesOf(const std::vector<ReceivedChunk> &calls) {
    std::vector<Piece> out;
    for (const ReceivedChunk &c : calls) out.emplace_back(c.length, c.readOk, c.continued, c.last);
    return out;
}
// Appends the data in call order; a call without data adds nothing. For an entry streamed to its
// end the result equals the file's contents, which also shows that no chunk overlaps or leaves a
// gap.
std::vector<std::uint8_t> joined(const std::vector<ReceivedChunk> &calls) {
    std::vector<std::uint8_t> out;
    for (const ReceivedChunk &c : calls) out.insert(out.end(), c.data.begin(), c.data.end());
    return out;
}

// The sizes sit on both sides of the 2048-byte sector and the 32768-byte buffer: 2049 needs a
// second sector, 32769 a second read, 65636 two full chunks and 100 bytes more. Index i becomes
// position i + 1, and the tests write positions as plain numbers (8 is file65636), so a size put
// in the middle shifts them.
const std::size_t kSizes[] = {0, 1, 2048, 2049, 4096, 32768, 32769, 65536 + 100};

// Lays out ten entries: the files at positions 1 to 8, Sub at 9 and other at 10. Each file's
// pattern is seeded with its own position, so data taken from a neighbouring file would not
// compare equal.
Node extractTree() {
    std::vector<Node> children;
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        children.push_back(patternFile("file" + std::to_string(kSizes[i]), kSizes[i], static_cast<std::uint8_t>(i + 1)));
    }
    children.push_back(directory("Sub", {patternFile("inner", 10)}));
    Node other = patternFile("other", 50);
    other.flags = 4;  // kind 3: data length 0
    children.push_back(other);
    return directory("", std::move(children));
}

class ExtractTest : public ReaderTest {
protected:
    // The image is kept in image_ because the tests look up extents after it is opened. A failed
    // assertion here keeps the test body from running without a handle.
    void SetUp() override {
        ReaderTest::SetUp();
        image_ = makeTreeImage(extractTree());
        ASSERT_NE(open(image_), 0u);
    }
    Status extract(std::uintptr_t selector, bool all = false, bool continueOnError = false) {
        return static_cast<Status>(IsoExtract(handle_, selector, all ? 1 : 0, continueOnError ? 1 : 0));
    }
    Status extractNamed(const char *name) { return extract(reinterpret_cast<std::uintptr_t>(name)); }
    // The file's first sector, the base of the sector numbers that reads() reports. at() throws
    // for a name the image does not hold, so a misspelt name cannot pass as sector 0.
    std::uint32_t extentOf(const std::string &name) const { return image_.fileExtents.at(name); }

    TreeImage image_;
};

TEST_F(ExtractTest, FilesArriveInChunksOfTheWorkingBuffer) {
    struct Case {
        std::size_t size;
        Reads reads;  // relative to the extent
        std::vector<Piece> pieces;
    };
    // Each read asks for whole sectors, while the piece carries only the file's own bytes. 32769
    // bytes take 17 sectors: 16 fill the buffer, and the second read gets 1 sector, of which 1
    // byte is passed on. An empty file causes no read but still one call, which is its last.
    const Case cases[] = {
        {0, {}, {{0, 1, 0, 1}}},
        {1, {{0, 1}}, {{1, 1, 0, 1}}},
        {2048, {{0, 1}}, {{2048, 1, 0, 1}}},
        {2049, {{0, 2}}, {{2049, 1, 0, 1}}},
        {4096, {{0, 2}}, {{4096, 1, 0, 1}}},
        {32768, {{0, 16}}, {{32768, 1, 0, 1}}},
        {32769, {{0, 16}, {16, 1}}, {{32768, 1, 0, 0}, {1, 1, 1, 1}}},
        {65636, {{0, 16}, {16, 16}, {32, 1}}, {{32768, 1, 0, 0}, {32768, 1, 1, 0}, {100, 1, 1, 1}}},
    };
    // The rows must stay in the order of kSizes, since i + 1 serves both as the position to
    // extract and as the seed of the expected pattern.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.size);
        // Forgets the reads and calls of the previous case; the comparisons below expect those of
        // one extraction alone.
        device_.reset();
        ASSERT_EQ(extract(i + 1), Status::Ok);
        const std::uint32_t extent = extentOf("file" + std::to_string(c.size));
        Reads expected;
        for (auto [offset, count] : c.reads) expected.emplace_back(extent + offset, count);
        EXPECT_EQ(reads(), expected);
        EXPECT_EQ(piecesOf(device_.received), c.pieces);
        EXPECT_EQ(joined(device_.received), pattern(c.size, static_cast<std::uint8_t>(i + 1)));
        // Each call repeats the entry's full size, not the length of its chunk, and hasData is set
        // even for the empty file's call of length 0.
        for (const ReceivedChunk &call : device_.received) {
            EXPECT_EQ(call.path, "");
            EXPECT_EQ(call.entry.name, "file" + std::to_string(c.size));
            EXPECT_EQ(call.entry.size, c.size);
            EXPECT_TRUE(call.hasData);
        }
    }
}

// A host may report success with a nonzero value other than 1. Position 2 is file1, whose single
// sector gives one read and one call, and the 7 must arrive there without being turned into 1.
TEST_F(ExtractTest, ReadOkPassesTheHostsOwnResult) {
    device_.successResult = 7;
    ASSERT_EQ(extract(2), Status::Ok);
    ASSERT_EQ(device_.received.size(), 1u);
    EXPECT_EQ(device_.received[0].readOk, 7);
}

// With 16 sectors to a chunk, extent + 16 is the first sector of the second one. Without the flag
// that chunk is not delivered, but the first has already gone to the host and is not taken back.
TEST_F(ExtractTest, AFailedReadEndsTheEntryOrArrivesAsZeros) {
    const std::uint32_t extent = extentOf("file65636");
    device_.failSectors = {extent + 16};  // the second chunk
    EXPECT_EQ(extract(8), Status::ReadFailed);
    EXPECT_EQ(piecesOf(device_.received), (std::vector<Piece>{{32768, 1, 0, 0}}));

    // This clears the recorded calls but leaves failSectors in force, so the same sector fails
    // again in the run with the flag.
    device_.reset();
    EXPECT_EQ(extract(8, false, true), Status::Ok);
    EXPECT_EQ(reads(), (Reads{{extent, 16}, {extent + 16, 16}, {extent + 32, 1}}));
    EXPECT_EQ(piecesOf(device_.received),
              (std::vector<Piece>{{32768, 1, 0, 0}, {32768, 0, 1, 0}, {100, 1, 1, 1}}));
    // The failed chunk keeps its full length of 32768 and is marked by readOk 0. The data after it
    // therefore stays at its right offset, and the third chunk holds the file's true last 100
    // bytes.
    EXPECT_EQ(device_.received[1].data, std::vector<std::uint8_t>(32768, 0));
    const std::vector<std::uint8_t> contents = pattern(65636, 8);
    EXPECT_EQ(device_.received[2].data, std::vector<std::uint8_t>(contents.end() - 100, contents.end()));

    // A failing final partial chunk: no call without the flag, zeros with it.
    device_.reset();
    // Both sectors of file2049 are fetched by one read, so one failing sector costs all 2049
    // bytes.
    device_.failSectors = {extentOf("file2049")};
    EXPECT_EQ(extract(4), Status::ReadFailed);
    EXPECT_TRUE(device_.received.empty());
    // No reset is needed before this run, as the one above delivered nothing.
    EXPECT_EQ(extract(4, false, true), Status::Ok);
    EXPECT_EQ(piecesOf(device_.received), (std::vector<Piece>{{2049, 0, 0, 1}}));
    EXPECT_EQ(device_.received[0].data, std::vector<std::uint8_t>(2049, 0));
}

// 0 and 2 go on, 3 ends the entry with success, and the other values tried abort. The queue holds
// an answer for the first call only; the two calls after it must be answered so that the
// extraction goes on, or the count of 3 would not be reached.
TEST_F(ExtractTest, ReceiveDataStopsAnEntryOrAbortsTheExtraction) {
    struct Case {
        const char *name;
        std::uint8_t answer;
        Status expected;
    };
    const Case cases[] = {{"go on", 0, Status::Ok}, {"go on (2)", 2, Status::Ok}, {"stop entry", 3, Status::Ok},
                          {"abort 1", 1, Status::Aborted}, {"abort 4", 4, Status::Aborted},
                          {"abort 255", 255, Status::Aborted}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device_.reset();
        device_.answers = {c.answer};
        EXPECT_EQ(extract(8), c.expected);  // three chunks
        EXPECT_EQ(device_.received.size(), c.answer == 0 || c.answer == 2 ? 3u : 1u);
    }
}

// On an entry's last call, 3 ends the entry as 0 and 2 do: that entry is complete, the
// extraction succeeds and, over all entries, goes on with the next one.
TEST_F(ExtractTest, StoppingOnAnEntrysLastCallEndsItWell) {
    // The queue has one answer for each call the entry should cause, so its length is also the
    // expected number of calls.
    struct Case {
        const char *name;
        std::uintptr_t position;
        std::deque<std::uint8_t> answers;
        Status expected;
    };
    const Case cases[] = {
        {"an empty file", 1, {3}, Status::Ok},
        {"one partial chunk", 2, {3}, Status::Ok},
        {"one full chunk", 6, {3}, Status::Ok},
        {"a full chunk, then the partial last", 7, {0, 3}, Status::Ok},
        {"three chunks, the last answered 3", 8, {0, 0, 3}, Status::Ok},
        {"three chunks, the last answered 1", 8, {0, 0, 1}, Status::Aborted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device_.reset();
        device_.answers = c.answers;
        EXPECT_EQ(extract(c.position), c.expected);
        ASSERT_EQ(device_.received.size(), c.answers.size());
        EXPECT_EQ(device_.received.back().last, 1);
    }

    // Every entry's last call answers 3 (the announcement of Sub too, which is not asked).
    device_.reset();
    // In call order: one 3 for each of the first six files, 0 and 3 for file32769, 0, 0 and 3 for
    // file65636, then 3 for Sub and 3 for other, 13 in all. A 3 one place too early would cut an
    // entry short and leave it out of the names below.
    device_.answers = {3, 3, 3, 3, 3, 3, 0, 3, 0, 0, 3, 3, 3};
    ASSERT_EQ(extract(0, true), Status::Ok);
    std::vector<std::string> ended;
    for (const ReceivedChunk &call : device_.received)
        if (call.last != 0) ended.push_back(call.entry.name);
    EXPECT_EQ(ended, (std::vector<std::string>{"file0", "file1", "file2048", "file2049", "file4096", "file32768",
                                               "file32769", "file65636", "Sub", "other"}));
    EXPECT_EQ(device_.received.size(), 13u);
}

TEST_F(ExtractTest, AllEntriesInListOrderAndStoppingOneGoesOnWithTheNext) {
    device_.answers = {0, 0, 0, 0, 0, 0, 3};  // stops file32769 after its first chunk
    ASSERT_EQ(extract(0, true), Status::Ok);
    std::vector<std::string> order;
    // Folds consecutive calls for the same entry into one name; an entry visited again later would
    // show up twice.
    for (const ReceivedChunk &c : device_.received) {
        if (order.empty() || order.back() != c.entry.name) order.push_back(c.entry.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"file0", "file1", "file2048", "file2049", "file4096", "file32768",
                                               "file32769", "file65636", "Sub", "other"}));
    // A full run makes 13 calls; the second chunk of file32769 is missing here. The first six
    // files take indices 0 to 5, file32769 index 6, file65636 7 to 9, Sub 10 and other 11.
    ASSERT_EQ(device_.received.size(), 12u);
    EXPECT_EQ(device_.received[6].entry.name, "file32769");
    EXPECT_EQ(device_.received[6].last, 0);
    EXPECT_EQ(device_.received[7].entry.name, "file65636");
    // The flag starts afresh with each entry, although the entry before it was cut off in the
    // middle.
    EXPECT_EQ(device_.received[7].continued, 0);

    // A directory is announced once, without data, and its answer is ignored.
    const ReceivedChunk &sub = device_.received[10];
    EXPECT_EQ(sub.entry.name, "Sub");
    EXPECT_EQ(sub.entry.kind, 2);
    EXPECT_FALSE(sub.hasData);
    // Readok 0 and continued 1 set this call apart from that of an empty file, which comes with 1
    // and 0.
    EXPECT_EQ(std::make_tuple(sub.length, sub.readOk, sub.continued, sub.last), std::make_tuple(0u, 0, 1, 1));
    // Kind 3 arrives as one empty final call.
    const ReceivedChunk &other = device_.received[11];
    EXPECT_EQ(other.entry.kind, 3);
    EXPECT_EQ(std::make_tuple(other.length, other.continued, other.last), std::make_tuple(0u, 0, 1));

    // 11 file calls, then Sub answers 1 (ignored) and "other" answers 1 (abort).
    device_.reset();
    device_.answers.assign(13, 0);
    device_.answers[11] = 1;
    device_.answers[12] = 1;
    EXPECT_EQ(extract(0, true), Status::Aborted);
    // All 13 calls arrive, so the status comes from the answer to other and not from the earlier 1
    // given to Sub.
    EXPECT_EQ(device_.received.size(), 13u);

    // An abort ends an all-entries extraction at that entry.
    device_.reset();
    device_.answers = {0, 1};
    EXPECT_EQ(extract(0, true), Status::Aborted);
    EXPECT_EQ(device_.received.size(), 2u);
}

// One integer argument carries either a position from 1 or the address of a name. 65535 has to be
// refused as a position out of range; followed as an address it could crash.
TEST_F(ExtractTest, SelectorsArePositionsOrNames) {
    struct Case {
        const char *name;
        std::uintptr_t selector;
        Status expected;
        // Null means that the selector is refused before any call reaches the host.
        const char *streamed;
    };
    static const char kName[] = "file2049";
    static const char kWrongCase[] = "FILE2049";
    static const char kSub[] = "Sub";
    const Case cases[] = {
        {"first", 1, Status::Ok, "file0"},
        {"last", 10, Status::Ok, "other"},
        {"one past the last", 11, Status::InvalidArgument, nullptr},
        {"0 without all entries", 0, Status::InvalidArgument, nullptr},
        {"65535 is a position", 65535, Status::InvalidArgument, nullptr},
        {"by name", reinterpret_cast<std::uintptr_t>(kName), Status::Ok, "file2049"},
        {"letter case counts", reinterpret_cast<std::uintptr_t>(kWrongCase), Status::InvalidArgument, nullptr},
        {"a directory by name", reinterpret_cast<std::uintptr_t>(kSub), Status::Ok, "Sub"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        device_.reset();
        EXPECT_EQ(extract(c.selector), c.expected);
        if (c.streamed == nullptr) {
            EXPECT_TRUE(device_.received.empty());
        } else {
            ASSERT_FALSE(device_.received.empty());
            EXPECT_EQ(device_.received[0].entry.name, c.streamed);
            EXPECT_EQ(device_.received.back().last, 1);
        }
    }
}

// Most of these calls break more than one rule, and the status shows which check comes first.
TEST_F(ExtractTest, ChecksComeInTheDocumentedOrder) {
    EXPECT_EQ(IsoExtract(0, 1, 0, 0), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoExtract(handle_ + 1, 1, 0, 0), ISO_WRONG_HANDLE);
    // With no entries at hand, selector 0 is still reported as an invalid argument; only the valid
    // selector 1 gets as far as the missing entries.
    dropEntries();
    EXPECT_EQ(IsoExtract(handle_, 0, 0, 0), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoExtract(handle_, 1, 0, 0), ISO_NOT_READY);
    IsoClose();
    const IsoConfig build = MemoryDevice::buildConfig();
    const IsoBuildOptions options{0, 0};
    const std::uint32_t handle = IsoOpen(&build, 4, &options);
    ASSERT_NE(handle, 0u);
    // Selector 0 is wrong here as well, so this status shows that the mode is checked before the
    // selector.
    EXPECT_EQ(IsoExtract(handle, 0, 0, 0), ISO_WRONG_MODE);
}

// The buffer is tried in steps of one sector less. With 30720 bytes a read covers 15 sectors, so
// the 33 sectors of file65636 split into 15, 15 and 3, and the last piece is 65636 - 61440 = 4196
// bytes.
TEST_F(ExtractTest, TheWorkingBufferShrinksUnderMemoryPressure) {
    testhooks::failAllocationAt(1);  // 32768 fails; 30720 is had
    ASSERT_EQ(extract(8), Status::Ok);
    const std::uint32_t extent = extentOf("file65636");
    EXPECT_EQ(reads(), (Reads{{extent, 15}, {extent + 15, 15}, {extent + 30, 3}}));
    EXPECT_EQ(piecesOf(device_.received),
              (std::vector<Piece>{{30720, 1, 0, 0}, {30720, 1, 1, 0}, {65636 - 61440, 1, 1, 1}}));
    EXPECT_EQ(joined(device_.received), pattern(65636, 8));

    device_.reset();
    testhooks::failAllocationsFrom(1);
    EXPECT_EQ(extract(8), Status::OutOfMemory);
    // 32768 / 2048 = 16 sizes are tried, and the extraction gives up after a single sector's
    // worth.
    EXPECT_EQ(testhooks::allocationCount(), 16u);  // 32768 down to 2048
    EXPECT_TRUE(device_.received.empty());

    // Only the buffer is tried again with a smaller size; a failure of the record ends the
    // extraction at once, before the first call.
    testhooks::failAllocationAt(2);  // the buffer is had; the entry's record is not
    EXPECT_EQ(extract(8), Status::OutOfMemory);
    EXPECT_TRUE(device_.received.empty());
}

TEST_F(ExtractTest, ACallbackMayListAndExtractButNotMoveDuringAnExtraction) {
    std::vector<IsoStatus> moves;
    std::size_t innerCalls = 0;
    // Set while the inner extraction runs. Its calls come through the same hook, and without the
    // flag they would be counted among the moves.
    bool nested = false;
    device_.inside = [&] {
        if (nested) return;
        moves.push_back(IsoEnterDirectory(handle_, "Sub"));
        moves.push_back(IsoSetLevel(handle_, 0));
        // Listing works in the middle of an extraction and still shows all ten entries of the
        // unchanged directory.
        EXPECT_EQ(names().size(), 10u);
        if (device_.received.size() == 1) {
            // A nested extraction of the same directory is only reading.
            nested = true;
            EXPECT_EQ(IsoExtract(handle_, 2, 0, 0), ISO_OK);
            // The outer call is already recorded when the hook runs, so 1 is taken off. Position 2
            // is file1, which takes a single call.
            innerCalls = device_.received.size() - 1;
            nested = false;
        }
    };
    ASSERT_EQ(extract(0, true), Status::Ok);
    EXPECT_EQ(innerCalls, 1u);
    // Two refused moves for each of the 13 outer calls; the nested call returns before trying any.
    EXPECT_EQ(moves, std::vector<IsoStatus>(2 * 13, ISO_NOT_READY));
    EXPECT_EQ(device_.received.size(), 14u);  // 13 calls, and the nested one
    ASSERT_EQ(enter("Sub"), Status::Ok);  // afterwards moving works again
}

// An exception from the host must not cross the C interface and comes back as a status instead.
// The call that throws is still recorded, which makes two.
TEST_F(ExtractTest, AThrowingCallbackBecomesAFault) {
    device_.throwAtReceive = 2;
    EXPECT_EQ(extract(8), Status::Fault);
    EXPECT_EQ(device_.received.size(), 2u);
    device_.reset();
    device_.throwSectors = {extentOf("file65636") + 16};
    // Continuing on errors is asked for, yet a read that throws is not replaced by zeros as a
    // failed one is: it ends the whole extraction.
    EXPECT_EQ(extract(0, true, true), Status::Fault);
    // The library goes on working.
    device_.throwSectors.clear();
    device_.reset();
    EXPECT_EQ(extract(8), Status::Ok);
    EXPECT_EQ(joined(device_.received), pattern(65636, 8));
}

}  // namespace
}  // namespace isokit
