// The depth-first walk: totals, visiting, extracting, collecting, and its bounds.
#include <cstring>

#include "reader/reader.h"
#include "reader/reader_fixture.h"

namespace isokit {
namespace {

using namespace test;
using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Root: r1, A {a1, C {c1}}, B {b1}, E {} (empty), O (kind 3), r2 (hidden).
Node orderTree() {
    // In ISO 9660 file flags the value 4 marks an associated file and 1 a hidden one. The walks
    // treat them differently: O is listed but never counted, visited or extracted, while r2 is
    // handled like an ordinary file.
    Node other = patternFile("O", 99);
    other.flags = 4;
    Node hidden = patternFile("r2", 20);
    hidden.flags = 1;
    // The last argument of patternFile seeds the contents, so a1, c1 and b1 cannot be mistaken for
    // one another. E is there to show that an empty directory is still counted, announced and
    // read.
    return directory("", {patternFile("r1", 10),
                          directory("A", {patternFile("a1", 3000, 2), directory("C", {patternFile("c1", 40000, 3)})}),
                          directory("B", {patternFile("b1", 5, 4)}), directory("E"), other, hidden});
}

class WalkTest : public ReaderTest {
protected:
    void SetUp() override {
        // The base class has to install the device first, since the open below reads through it.
        ReaderTest::SetUp();
        image_ = makeTreeImage(orderTree());
        ASSERT_NE(open(image_), 0u);
    }
    Status walk(std::uint8_t mode, IsoTreeTotals *totals) {
        return static_cast<Status>(IsoWalkTree(handle_, mode, totals));
    }
    // Starts from zeros, so a walk that fails without writing its result returns {0, 0, 0}. The
    // expected status can be passed in for such cases.
    IsoTreeTotals totals(Status expected = Status::Ok) {
        IsoTreeTotals t{};
        EXPECT_EQ(walk(ISO_WALK_TOTALS, &t), expected);
        return t;
    }
    // The default image is read through its Joliet descriptor, so the sectors come from the Joliet
    // directories and not from the ISO 9660 ones.
    std::uint32_t sectorOf(const std::string &path) const { return image_.jolietDirectories.at(path); }

    TreeImage image_;
};

// The (path, name) of each entry handed to receiveData or visitEntry, once per entry.
template <typename Call>
std::vector<std::pair<std::string, std::string>> pathsAndNames(const std::vector<Call> &calls) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Call &c : calls) {
        // Only neighbours are merged, which is enough because the chunks of one file arrive in a
        // row. Two adjacent entries with the same path and name would also become one.
        if (out.empty() || out.back() != std::make_pair(c.path, c.entry.name)) out.emplace_back(c.path, c.entry.name);
    }
    return out;
}

TEST_F(WalkTest, TotalsCountEveryDirectoryBelowTheStart) {
    // Files r1, r2 (hidden), a1, c1, b1; directories A, C, B, E; O counts nowhere.
    EXPECT_EQ(totals(), (IsoTreeTotals{5, 4, 10 + 20 + 3000 + 40000 + 5}));
    ASSERT_EQ(enter("A"), Status::Ok);
    // The start directory does not count itself: below A there are the files a1 and c1, the
    // directory C and 3000 + 40000 bytes. The walk also returns to A, not to the root.
    EXPECT_EQ(totals(), (IsoTreeTotals{2, 1, 43000}));
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"a1", "C"}));
}

// All entries of a directory are visited before any of its subdirectories is entered. So B and E
// come before a1, yet A\C is finished before b1. Paths are relative to the start and do not
// include the entry's own name.
TEST_F(WalkTest, EntriesAreVisitedDirectoryByDirectoryDepthFirst) {
    ASSERT_EQ(walk(ISO_WALK_VISIT, nullptr), Status::Ok);
    EXPECT_EQ(pathsAndNames(device_.visited), (std::vector<std::pair<std::string, std::string>>{
                                                {"", "r1"}, {"", "A"}, {"", "B"}, {"", "E"}, {"", "r2"},
                                                {"A", "a1"}, {"A", "C"}, {"A\\C", "c1"}, {"B", "b1"}}));
    EXPECT_EQ(device_.visited[1].entry.kind, 2);
    // Index 4 is r2 and not O, which the visit leaves out. Being hidden does not change its kind.
    EXPECT_EQ(device_.visited[4].entry.kind, 1);
    EXPECT_EQ(device_.visited[4].entry.size, 20u);
    EXPECT_TRUE(device_.received.empty());
    // The start directory is current again, read from its saved sector without another read.
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(context().read.levelSectors[0], sectorOf(""));
    EXPECT_EQ(names(), (std::vector<std::string>{"r1", "A", "B", "E", "O", "r2"}));
}

TEST_F(WalkTest, ExtractionAnnouncesEachDirectoryBeforeItsContents) {
    IsoTreeTotals t{};
    ASSERT_EQ(walk(ISO_WALK_EXTRACT, &t), Status::Ok);
    EXPECT_EQ(t.fileCount, 5u);
    EXPECT_EQ(pathsAndNames(device_.received), (std::vector<std::pair<std::string, std::string>>{
                                                 {"", "r1"}, {"", "A"}, {"", "B"}, {"", "E"}, {"", "r2"},
                                                 {"A", "a1"}, {"A", "C"}, {"A\\C", "c1"}, {"B", "b1"}}));
    // Keyed by the name alone, which works because no two files in this tree share one.
    std::map<std::string, std::vector<std::uint8_t>> contents;
    for (const ReceivedChunk &c : device_.received) {
        if (c.entry.kind == 2) {
            EXPECT_FALSE(c.hasData);
            // A directory arrives as a single call without data: length 0, with both continued and
            // last set.
            EXPECT_EQ(std::make_tuple(c.length, c.continued, c.last), std::make_tuple(0u, 1, 1));
        } else {
            // Appends in order of arrival, so a missing, repeated or swapped chunk makes the
            // comparison below fail.
            contents[c.entry.name].insert(contents[c.entry.name].end(), c.data.begin(), c.data.end());
        }
    }
    EXPECT_EQ(contents["c1"], pattern(40000, 3));
    EXPECT_EQ(contents["a1"], pattern(3000, 2));
    EXPECT_EQ(contents["r2"], pattern(20, 1));
}

TEST_F(WalkTest, EachSubdirectoryIsReadOnceAndTheStartDirectoryNotAgain) {
    // A totals walk has nowhere to put its result without the structure, so it is refused; visits
    // and extractions may go without one.
    ASSERT_EQ(walk(ISO_WALK_TOTALS, nullptr), Status::InvalidArgument);
    clearLog();
    totals();
    // E is read although it turns out to be empty, since that is only known afterwards. The root
    // is absent because its entries are already in memory.
    EXPECT_EQ(reads(), (Reads{{sectorOf("A"), 1}, {sectorOf("A/C"), 1}, {sectorOf("B"), 1}, {sectorOf("E"), 1}}));

    ASSERT_EQ(enter("B"), Status::Ok);
    // Entering B reads its sector, which has to be dropped before the walk's own reads are
    // compared.
    clearLog();
    const IsoEntry *before = context().read.entries;
    EXPECT_EQ(totals(), (IsoTreeTotals{1, 0, 5}));
    EXPECT_EQ(reads(), Reads{});  // no subdirectory: nothing read
    // The same pointer shows that the list was left in place, not freed and loaded again with
    // equal contents.
    EXPECT_EQ(context().read.entries, before);
}

TEST_F(WalkTest, ModesAndArgumentsAreCheckedInOrder) {
    IsoTreeTotals t{};
    struct Case {
        std::uint8_t mode;
        bool withTotals;
        IsoStatus expected;
    };
    const Case cases[] = {{7, true, ISO_INVALID_ARGUMENT},  {11, true, ISO_INVALID_ARGUMENT},
                          {176, true, ISO_INVALID_ARGUMENT}, {8, false, ISO_INVALID_ARGUMENT},
                          {9, false, ISO_OK},                {10, false, ISO_OK},
                          {10, true, ISO_OK}};
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // A fill pattern that no real total has here, so a refused call that still wrote to the
        // structure is noticed.
        std::memset(&t, 0xEE, sizeof t);
        EXPECT_EQ(IsoWalkTree(handle_, c.mode, c.withTotals ? &t : nullptr), c.expected);
        if (c.withTotals) {
            EXPECT_EQ(t.fileCount, c.expected == ISO_OK ? 5u : 0xEEEEEEEEu);
        }
    }
    // Handle 0 counts as a bad argument, while a nonzero handle that is not the open one gives its
    // own status.
    EXPECT_EQ(IsoWalkTree(0, 8, &t), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoWalkTree(handle_ + 1, 8, &t), ISO_WRONG_HANDLE);

    // Only the visit depends on visitEntry; the totals walk must still work without it.
    ASSERT_NE(open(image_.bytes, nullptr, false), 0u);  // no visitEntry
    EXPECT_EQ(IsoWalkTree(handle_, ISO_WALK_VISIT, &t), ISO_INVALID_ARGUMENT);
    EXPECT_EQ(IsoWalkTree(handle_, ISO_WALK_TOTALS, &t), ISO_OK);

    IsoClose();
    // Opens the library for building to reach the mode check. The handle stays in a local
    // variable, and IsoClose() in TearDown takes no handle, so it closes this one as well.
    const IsoConfig build = MemoryDevice::buildConfig();
    const IsoBuildOptions options{0, 0};
    const std::uint32_t handle = IsoOpen(&build, 4, &options);
    EXPECT_EQ(IsoWalkTree(handle, 8, &t), ISO_WRONG_MODE);
    // The missing visitEntry is an argument fault, found before the mode.
    EXPECT_EQ(IsoWalkTree(handle, 9, &t), ISO_INVALID_ARGUMENT);
}

TEST_F(WalkTest, AFailedSubdirectoryReadEndsTheWalkAndRestoresTheStart) {
    // A/C is reached only after the walk has moved into A, so the way back to the root is really
    // exercised.
    device_.failSectors = {sectorOf("A/C")};
    IsoTreeTotals t;
    std::memset(&t, 0xEE, sizeof t);
    EXPECT_EQ(walk(ISO_WALK_TOTALS, &t), Status::ReadFailed);
    // Totals are written only on success. By this point the root's files were already counted, and
    // such partial sums must not reach the caller.
    EXPECT_EQ(t.fileCount, 0xEEEEEEEEu);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"r1", "A", "B", "E", "O", "r2"}));
    // The list, the depth and the saved sector must agree after a failure, or later calls would
    // work on one directory while reporting another.
    EXPECT_EQ(context().read.levelSectors[0], sectorOf(""));
}

TEST_F(WalkTest, ACallbackThrowingMidWalkReachesTheHostWithTheStartCurrent) {
    ASSERT_EQ(enter("A"), Status::Ok);
    // Counting from A, the visits are a1, C and then c1, so the exception leaves the library while
    // C is current.
    device_.throwAtVisit = 3;  // c1, inside A/C
    EXPECT_THROW(IsoWalkTree(handle_, ISO_WALK_VISIT, nullptr), HostException);
    // The path is relative to the start A, so it is C and not A\C.
    EXPECT_EQ(device_.visited.back().path, "C");
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"a1", "C"}));
    EXPECT_EQ(context().read.levelSectors[1], sectorOf("A"));

    // Now the read of A/C throws instead of the visit, which leaves the walk at a different point:
    // between two directories and not inside one.
    device_.throwSectors = {sectorOf("A/C")};
    IsoTreeTotals t{};
    EXPECT_THROW(IsoWalkTree(handle_, ISO_WALK_TOTALS, &t), HostException);
    // Still the initial zero, so an exception does not publish partial totals either.
    EXPECT_EQ(t.fileCount, 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a1", "C"}));
    device_.throwSectors.clear();
    // The same walk succeeds once the reads work, which shows that the exception left no walk
    // marked as running.
    EXPECT_EQ(totals(), (IsoTreeTotals{2, 1, 43000}));
}

TEST_F(WalkTest, ACallbackMayLookButNotMoveWhileTheWalkGoesThroughADirectory) {
    std::vector<std::vector<std::string>> seen;
    // Runs within the host's callbacks during the outer walk. It captures locals by reference, so
    // it must be taken out again before the test ends.
    device_.inside = [&] {
        const std::vector<ListedEntry> here = list();
        std::string sub;
        for (const ListedEntry &e : here) {
            if (e.kind == 2 && sub.empty()) sub = e.name;
        }
        // Moving is refused; a nested walk is fine as long as it need not move either.
        if (!sub.empty()) {
            EXPECT_EQ(IsoEnterDirectory(handle_, sub.c_str()), ISO_NOT_READY);
        }
        // Refused even in the root, where the level is already 0: during a callback the call
        // itself is not allowed, whatever the target.
        EXPECT_EQ(IsoSetLevel(handle_, 0), ISO_NOT_READY);
        IsoTreeTotals inner{};
        // A nested totals walk can finish only where it finds no subdirectory, as in C and B. In
        // the root and in A it would have to change the current list under the outer walk, so it
        // gets ISO_NOT_READY.
        EXPECT_EQ(IsoWalkTree(handle_, ISO_WALK_TOTALS, &inner), sub.empty() ? ISO_OK : ISO_NOT_READY);
        seen.push_back(namesOf(here));
    };
    ASSERT_EQ(walk(ISO_WALK_VISIT, nullptr), Status::Ok);
    device_.inside = nullptr;
    // Inside the callbacks the list is that of the directory being gone through, and stays so.
    ASSERT_EQ(seen.size(), 9u);
    // Calls 0 to 4 come from the root, 5 and 6 from A, 7 from A\C and 8 from B. Call 4 still sees
    // the root's full list, so the lookups and refused moves before it changed nothing.
    EXPECT_EQ(seen[0], (std::vector<std::string>{"r1", "A", "B", "E", "O", "r2"}));
    EXPECT_EQ(seen[4], seen[0]);
    EXPECT_EQ(seen[5], (std::vector<std::string>{"a1", "C"}));
    EXPECT_EQ(seen[7], std::vector<std::string>{"c1"});
    EXPECT_EQ(seen[8], std::vector<std::string>{"b1"});
    EXPECT_EQ(pathsAndNames(device_.visited).size(), 9u);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"r1", "A", "B", "E", "O", "r2"}));
}

TEST_F(WalkTest, AllocationFailuresEndTheWalkOrSkipTheEntry) {
    // The root's first pending node (A) is the first allocation of a totals walk.
    testhooks::failAllocationAt(1);
    // Without a node for A the walk could not enter it later, and the totals would be silently too
    // small. It therefore fails as a whole and writes nothing.
    EXPECT_EQ(totals(Status::OutOfMemory), (IsoTreeTotals{0, 0, 0}));
    EXPECT_EQ(names(), (std::vector<std::string>{"r1", "A", "B", "E", "O", "r2"}));

    // In a visit, the first allocation is r1's record: r1 is not visited, the rest is.
    testhooks::failAllocationAt(1);
    ASSERT_EQ(walk(ISO_WALK_VISIT, nullptr), Status::Ok);
    // A lost entry record costs only that entry, so the status stays Ok. The hook fails one
    // allocation and not those after it, which leaves 8 of the 9 entries visited.
    ASSERT_FALSE(device_.visited.empty());
    EXPECT_EQ(device_.visited[0].entry.name, "A");
    EXPECT_EQ(device_.visited.size(), 8u);
}

Status recordCollect(void *collector, std::uint32_t level, std::uint32_t firstSector, const char *name);
struct Collected {
    std::uint32_t level, sector;
    std::string name;
    std::size_t logSize;  // calls on the device before this one
    bool operator==(const Collected &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Collected &c) {
    return os << "{" << c.level << ", " << c.sector << ", " << c.name << ", " << c.logSize << "}";
}
struct Collector {
    MemoryDevice *device;
    std::vector<Collected> calls;
    // 0 never matches, because the call is counted before the comparison.
    std::size_t failAt = 0;  // 1-based call that answers WriteFailed
};
Status recordCollect(void *collector, std::uint32_t level, std::uint32_t firstSector, const char *name) {
    auto &c = *static_cast<Collector *>(collector);
    // Recorded before the answer is chosen, so a refused call appears in the list as well. The log
    // size shows which reads had already happened when the directory was handed over.
    c.calls.push_back({level, firstSector, name, c.device->log.size()});
    return c.calls.size() == c.failAt ? Status::WriteFailed : Status::Ok;
}

TEST_F(WalkTest, CollectionHandsOverEachSubdirectoryJustBeforeItIsRead) {
    ASSERT_EQ(enter("A"), Status::Ok);
    clearLog();
    Collector collector{&device_, {}, 0};
    IsoTreeTotals t{};
    ASSERT_EQ(reader::IsoWalk(reader::WalkCollect, t, &recordCollect, &collector), Status::Ok);
    // The level is the depth below the root and not below the start: C lies at level 2 although
    // the walk began in A. The log size 0 proves that C was handed over before it was read.
    EXPECT_EQ(collector.calls, (std::vector<Collected>{{2, sectorOf("A/C"), "C", 0}}));
    EXPECT_EQ(reads(), (Reads{{sectorOf("A/C"), 1}}));
    EXPECT_TRUE(device_.visited.empty());
    EXPECT_TRUE(device_.received.empty());

    ASSERT_EQ(setLevel(0), Status::Ok);
    clearLog();
    collector = Collector{&device_, {}, 0};
    ASSERT_EQ(reader::IsoWalk(reader::WalkCollect, t, &recordCollect, &collector), Status::Ok);
    // The log size grows by exactly one per call, so each directory is read after its own handover
    // and before the next one. The order is depth first, with C before B.
    EXPECT_EQ(collector.calls, (std::vector<Collected>{{1, sectorOf("A"), "A", 0},
                                                       {2, sectorOf("A/C"), "C", 1},
                                                       {1, sectorOf("B"), "B", 2},
                                                       {1, sectorOf("E"), "E", 3}}));

    // The second call is for C, with A already entered. Its status ends the walk and is returned
    // unchanged, B and E are never handed over, and the root is current again.
    collector = Collector{&device_, {}, 2};
    EXPECT_EQ(reader::IsoWalk(reader::WalkCollect, t, &recordCollect, &collector), Status::WriteFailed);
    EXPECT_EQ(collector.calls.size(), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{"r1", "A", "B", "E", "O", "r2"}));
}

// ---- Hostile trees --------------------------------------------------------------------------

class HostileWalkTest : public ReaderTest {
protected:
    // An image whose primary names root 20 and whose limit is below every directory.
    static Image withRoot(const std::vector<Record> &rootRecords) {
        Image image;
        writeDescriptor(image, 16, primaryDescriptor(20, 18));
        writeDescriptor(image, 17, terminator());
        writeDirectory(image, 20, rootRecords);
        return image;
    }
    static Record dir(const char *name, std::uint32_t extent) {
        return directoryRecord(isoIdentifier(name), extent, 2048);
    }
    // Every file names the same extent, because these tests look at names, sizes and counts and
    // not at contents.
    static Record leaf(const char *name, std::uint32_t size) { return fileRecord(isoIdentifier(name), 60, size); }
    // The parent is given as the root even for directories further down, so a walk that relied on
    // .. to find its way back would go wrong.
    static std::vector<Record> dots(std::uint32_t self) { return {dotRecord(self, 2048), dotDotRecord(20, 2048)}; }
};

TEST_F(HostileWalkTest, ADirectoryExtentIsEnteredOncePerWalk) {
    // A holds LOOP (the root) and SELF (A itself); B shares A's extent.
    Image image = withRoot({dotRecord(20, 2048), dotDotRecord(20, 2048), dir("A", 21), leaf("R", 1), dir("B", 21)});
    std::vector<Record> a = dots(21);
    a.push_back(dir("LOOP", 20));
    a.push_back(dir("SELF", 21));
    a.push_back(leaf("F", 7));
    writeDirectory(image, 21, a);
    ASSERT_NE(open(image), 0u);

    ASSERT_EQ(IsoWalkTree(handle_, ISO_WALK_VISIT, nullptr), ISO_OK);
    EXPECT_EQ(pathsAndNames(device_.visited), (std::vector<std::pair<std::string, std::string>>{
                                                {"", "A"}, {"", "R"}, {"", "B"}, {"A", "LOOP"}, {"A", "SELF"}, {"A", "F"}}));
    // One read covers everything. LOOP names the start, which counts as entered from the
    // beginning; SELF and B name sector 21, which was entered through A.
    EXPECT_EQ(reads(), (Reads{{21, 1}}));
    IsoTreeTotals t{};
    ASSERT_EQ(IsoWalkTree(handle_, ISO_WALK_TOTALS, &t), ISO_OK);
    EXPECT_EQ(t.fileCount, 2u);
    // Entries are counted even when they are not entered: A, B, LOOP and SELF make 4 directories.
    // The bytes are 1 for R and 7 for F.
    EXPECT_EQ(t.directoryCount, 4u);
    EXPECT_EQ(t.byteCount, 8u);

    device_.reset();
    ASSERT_EQ(IsoWalkTree(handle_, ISO_WALK_EXTRACT, nullptr), ISO_OK);
    EXPECT_EQ(pathsAndNames(device_.received).size(), 6u);  // LOOP and SELF are announced too
}

// Following every path would enter the last level 2^40 times. Entering each extent once keeps it
// to 40 reads, sectors 21 to 60.
TEST_F(HostileWalkTest, SharedSubtreesCostOneVisitNotExponentiallyMany) {
    // Level k (sector 20 + k) holds X and Y, both naming level k + 1; the last holds one file.
    constexpr std::uint32_t kLevels = 40;
    Image image = withRoot({dotRecord(20, 2048), dotDotRecord(20, 2048), dir("X", 21), dir("Y", 21)});
    for (std::uint32_t k = 1; k < kLevels; ++k) {
        std::vector<Record> r = dots(20 + k);
        r.push_back(dir("X", 21 + k));
        r.push_back(dir("Y", 21 + k));
        writeDirectory(image, 20 + k, r);
    }
    std::vector<Record> last = dots(20 + kLevels);
    last.push_back(leaf("BOTTOM", 3));
    writeDirectory(image, 20 + kLevels, last);
    ASSERT_NE(open(image), 0u);
    IsoTreeTotals t{};
    ASSERT_EQ(IsoWalkTree(handle_, ISO_WALK_TOTALS, &t), ISO_OK);
    // Both names count at each of the 40 levels, sectors 20 to 59, though only the first is
    // entered. BOTTOM is therefore found once and not once per path.
    EXPECT_EQ(t.directoryCount, 2 * kLevels);
    EXPECT_EQ(t.fileCount, 1u);
    EXPECT_EQ(reads().size(), kLevels);
}

TEST_F(HostileWalkTest, ASubtreeDeeperThanTheWalkCanHoldEndsItWithTooDeep) {
    struct Case {
        std::uint32_t levels;  // directories below the root, one per level
        IsoStatus expected;
    };
    // 65 levels below the start is the deepest chain that still works and 66 the first that fails.
    // 200 shows that the work stays bounded however much deeper the image goes.
    for (const Case c : {Case{65, ISO_OK}, Case{66, ISO_TOO_DEEP}, Case{200, ISO_TOO_DEEP}}) {
        SCOPED_TRACE(c.levels);
        Image image = withRoot({dotRecord(20, 2048), dotDotRecord(20, 2048), dir("D", 21), leaf("TOP", 1)});
        for (std::uint32_t k = 1; k <= c.levels; ++k) {
            std::vector<Record> r = dots(20 + k);
            // The deepest directory holds a file instead of another D, so the visit of BOTTOM
            // proves that the last level was really entered.
            r.push_back(k < c.levels ? dir("D", 21 + k) : leaf("BOTTOM", 2));
            writeDirectory(image, 20 + k, r);
        }
        ASSERT_NE(open(image), 0u);
        IsoTreeTotals t{};
        EXPECT_EQ(IsoWalkTree(handle_, ISO_WALK_VISIT, &t), c.expected);
        if (c.expected == ISO_OK) {
            EXPECT_EQ(t.directoryCount, c.levels);
            EXPECT_EQ(device_.visited.back().entry.name, "BOTTOM");
        }
        // In the failing cases the directory at level 66 is refused without being read.
        EXPECT_LE(reads().size(), 65u);
        EXPECT_EQ(level(), 0);
        EXPECT_EQ(names(), (std::vector<std::string>{"D", "TOP"}));
        // Drops the recorded visits so that the next case starts with none.
        device_.reset();
    }
}

TEST_F(HostileWalkTest, PathsHaveNoFixedLengthLimit) {
    // Ten levels of 200-byte names: paths far beyond 259 bytes reach the host whole.
    const std::string name(200, 'N');
    // A directory record has 33 bytes in front of the name and a one-byte length, so a 200-byte
    // name still fits: 233 of at most 255.
    Image image = withRoot({dotRecord(20, 2048), dotDotRecord(20, 2048), dir(name.c_str(), 21)});
    for (std::uint32_t k = 1; k <= 10; ++k) {
        std::vector<Record> r = dots(20 + k);
        r.push_back(k < 10 ? dir(name.c_str(), 21 + k) : leaf("END", 1));
        writeDirectory(image, 20 + k, r);
    }
    ASSERT_NE(open(image), 0u);
    ASSERT_EQ(IsoWalkTree(handle_, ISO_WALK_VISIT, nullptr), ISO_OK);
    std::string expected = name;
    for (int k = 2; k <= 10; ++k) expected += "\\" + name;
    ASSERT_EQ(device_.visited.back().entry.name, "END");
    EXPECT_EQ(device_.visited.back().path, expected);
    // Ten names with nine separators between them: 2000 + 9 = 2009 bytes.
    EXPECT_EQ(device_.visited.back().path.size(), 10 * 200 + 9u);
}

TEST_F(HostileWalkTest, ANameHoldingABackslashCutsBackToItsParent) {
    Image image = withRoot({dotRecord(20, 2048), dotDotRecord(20, 2048), dir("A\\B", 21), dir("C", 22)});
    writeDirectory(image, 21, {dotRecord(21, 2048), dotDotRecord(20, 2048), dir("D", 23)});
    writeDirectory(image, 22, {dotRecord(22, 2048), dotDotRecord(20, 2048), leaf("IN.C", 1)});
    writeDirectory(image, 23, {dotRecord(23, 2048), dotDotRecord(21, 2048), leaf("IN.D", 1)});
    ASSERT_NE(open(image), 0u);
    ASSERT_EQ(IsoWalkTree(handle_, ISO_WALK_VISIT, nullptr), ISO_OK);
    // When the walk leaves A\B, its whole name has to go. Cutting at the last backslash would
    // leave A behind, and IN.C would be reported under A\C instead of C.
    EXPECT_EQ(pathsAndNames(device_.visited),
              (std::vector<std::pair<std::string, std::string>>{
                  {"", "A\\B"}, {"", "C"}, {"A\\B", "D"}, {"A\\B\\D", "IN.D"}, {"C", "IN.C"}}));
}

}  // namespace
}  // namespace isokit
