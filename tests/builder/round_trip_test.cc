// Round trips: trees built into the memory device, their file contents written where the builder
// placed them, and the image read back through the library's reader.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "builder_fixture.h"

namespace isokit::test {
namespace {

// What receiveData got since the last reset, by "path|name": each file's bytes joined, and the
// directories announced.
struct Delivered {
    std::map<std::string, std::string> files;
    std::set<std::string> announced;
};
Delivered delivered(const std::vector<ReceivedChunk> &chunks) {
    Delivered out;
    for (const ReceivedChunk &c : chunks) {
        const std::string key = c.path + "|" + c.entry.name;
        // A chunk without data marks a directory or an empty file; the chunks with data are joined
        // in order of arrival, so pieces delivered out of order make the comparison fail.
        if (!c.hasData) {
            out.announced.insert(key);
            continue;
        }
        EXPECT_EQ(c.readOk, 1) << key;
        out.files[key].append(c.data.begin(), c.data.end());
    }
    return out;
}

// Builds an image, closes it and reads the same device bytes back. The joliet flag must match the
// image before verifyImage runs, because nameOf picks the expected names by it; buildFresh sets
// it, and tests that open by hand set it themselves.
class RoundTripTest : public BuilderTest {
protected:
    bool joliet = false;

    const std::string &nameOf(const TreeNode &n) const { return joliet ? n.jolietName : n.isoName; }

    // Builds root afresh into an emptied device.
    void buildFresh(const TreeNode &root, bool withJoliet, bool noSuffix) {
        IsoClose();
        device = MemoryDevice{};
        joliet = withJoliet;
        open(withJoliet, noSuffix);
        buildImage(root);
    }

    // Keeps the device but drops the builder's handle, so the checks rest on the written bytes and
    // not on state left from the build.
    void reopenForReading() {
        IsoClose();
        const IsoConfig config = MemoryDevice::readConfig();
        handle = IsoOpen(&config, 0, nullptr);
        ASSERT_NE(handle, 0u);
    }

    std::vector<ListedEntry> list() {
        std::uint32_t size = 0;
        // The first call passes no buffer and is meant to fail, reporting the size needed; the
        // second fills a buffer of that size.
        EXPECT_EQ(IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr), ISO_BUFFER_TOO_SMALL);
        std::vector<std::uint8_t> buffer(size);
        std::uint32_t count = 0;
        EXPECT_EQ(IsoListEntries(handle, buffer.data(), size, &size, nullptr, &count), ISO_OK);
        std::vector<ListedEntry> out = decodeListing(buffer);
        EXPECT_EQ(out.size(), count);
        return out;
    }

    // Lists, extracts and enters every directory below the current one, which is directory at depth.
    void verifyDirectory(const TreeNode &directory, std::int32_t depth) {
        SCOPED_TRACE(nameOf(directory));
        const std::vector<ListedEntry> listed = list();
        // ASSERT, because the loop indexes children by position in the listing. Entries must also
        // come back in the order of children, not merely as a set.
        ASSERT_EQ(listed.size(), directory.children.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const TreeNode &c = directory.children[i];
            EXPECT_EQ(listed[i].name, nameOf(c));
            EXPECT_EQ(listed[i].kind, c.directory ? ISO_KIND_DIRECTORY : ISO_KIND_FILE);
            EXPECT_EQ(listed[i].size, c.directory ? 0u : c.contents.size());
            EXPECT_EQ(listed[i].year, 2007);
            EXPECT_EQ(listed[i].month, 6);
            EXPECT_EQ(listed[i].day, 15);
            EXPECT_EQ(listed[i].hour, 12);
            EXPECT_EQ(listed[i].minute, 30);
            EXPECT_EQ(listed[i].second, 45);
        }
        // Clears earlier deliveries. Keys here have an empty path, so a file of the same name from
        // another directory would otherwise be mixed in.
        device.reset();
        ASSERT_EQ(IsoExtract(handle, 0, 1, 0), ISO_OK);
        Delivered got = delivered(device.received);
        for (const TreeNode &c : directory.children) {
            if (c.directory) {
                EXPECT_EQ(got.announced.count("|" + nameOf(c)), 1u);
            } else {
                // For an empty file with no data chunk, operator[] supplies an empty string, which
                // equals its contents; a missing file with contents fails.
                EXPECT_EQ(got.files["|" + nameOf(c)], c.contents) << nameOf(c);
            }
        }
        for (const TreeNode &c : directory.children) {
            if (!c.directory) continue;
            if (c.children.empty()) {
                // Entering an empty directory is refused and must leave the level alone: no
                // IsoSetLevel follows, and the next sibling is entered from here.
                EXPECT_EQ(IsoEnterDirectory(handle, nameOf(c).c_str()), ISO_NO_ENTRIES);
                continue;
            }
            ASSERT_EQ(IsoEnterDirectory(handle, nameOf(c).c_str()), ISO_OK) << nameOf(c);
            std::int32_t level = -1;
            ASSERT_EQ(IsoGetLevel(handle, &level), ISO_OK);
            EXPECT_EQ(level, depth + 1);
            verifyDirectory(c, depth + 1);
            // Goes back by absolute level, so the next sibling is looked up in this directory even
            // if the nested call stopped early on a failed ASSERT.
            ASSERT_EQ(IsoSetLevel(handle, static_cast<std::uint32_t>(depth)), ISO_OK);
        }
    }

    // Every file by "path|name" with paths joined by backslashes, and the tree's totals.
    void expectedWalk(const TreeNode &directory, const std::string &path, std::map<std::string, std::string> &files,
                      IsoTreeTotals &totals) const {
        for (const TreeNode &c : directory.children) {
            if (c.directory) {
                ++totals.directoryCount;
                // With mixedTree's ISO names the deepest file is keyed
                // DOCS\LEVEL1\LEVEL2\LEVEL3\LEVEL4|LEAF.BIN, and one in the root |ONE.TXT. The
                // root itself is not counted.
                expectedWalk(c, path.empty() ? nameOf(c) : path + "\\" + nameOf(c), files, totals);
            } else {
                ++totals.fileCount;
                totals.byteCount += c.contents.size();
                files[path + "|" + nameOf(c)] = c.contents;
            }
        }
    }

    void verifyImage(const TreeNode &root) {
        reopenForReading();
        verifyDirectory(root, 0);
        std::map<std::string, std::string> expected;
        IsoTreeTotals expectedTotals{};
        expectedWalk(root, "", expected, expectedTotals);
        IsoTreeTotals totals{};
        // Drops the chunks of the directory-by-directory pass, so that the walk has to deliver the
        // files again by itself.
        device.reset();
        ASSERT_EQ(IsoWalkTree(handle, ISO_WALK_EXTRACT, &totals), ISO_OK);
        EXPECT_EQ(totals, expectedTotals);
        Delivered got = delivered(device.received);
        // Empty files are announced but deliver no bytes; every other file must match exactly.
        for (const auto &[key, contents] : expected) {
            if (contents.empty()) continue;
            EXPECT_EQ(got.files[key], contents) << key;
        }
        // The walk must leave the reader at the root, where verifyDirectory left it.
        std::int32_t level = -1;
        ASSERT_EQ(IsoGetLevel(handle, &level), ISO_OK);
        EXPECT_EQ(level, 0);
    }
};

TreeNode mixedTree() {
    FileMaker f(1);
    std::vector<TreeNode> many;
    // Sizes go from 0 to 149 * 97 = 14453 bytes, and apart from the empty first file none is a
    // multiple of the sector size.
    for (int i = 0; i < 150; ++i)
        many.push_back(f("F" + std::to_string(1000 + i) + ".DAT", "File number " + std::to_string(1000 + i) + ".dat",
                         static_cast<std::size_t>(i * 97)));
    std::vector<TreeNode> deep = {f("LEAF.BIN", "Leaf file at the bottom.bin", 4096)};
    // Built from the bottom up: the braces copy deep into the new directory before the assignment
    // replaces it. LEVEL1 ends up outermost, with AT1.TXT beside it and not in it.
    for (int level = 4; level >= 1; --level)
        deep = {dirNode("LEVEL" + std::to_string(level), "Level " + std::to_string(level) + " (nested)", deep),
                f("AT" + std::to_string(level) + ".TXT", "at level " + std::to_string(level) + ".txt",
                  static_cast<std::size_t>(level * 1000))};
    // The Joliet name of LAST has UTF-8 sequences of two, three and four bytes; the last lies
    // beyond U+FFFF and takes two 16-bit units in UTF-16. Its literal is split after \x9C because
    // the b that follows is a hex digit.
    return dirNode("", "",
                   {f("EMPTY.TXT", "Empty file.txt", 0),
                    f("ONE.TXT", "One byte.txt", 1),
                    f("S2047.BIN", "Just under a sector.bin", 2047),
                    f("S2048.BIN", "Exactly one sector.bin", 2048),
                    f("S2049.BIN", "Just over one sector.bin", 2049),
                    dirNode("DOCS", "Documents", deep),
                    f("S32768.BIN", "Thirty-two KiB.bin", 32768),
                    f("S32769.BIN", "Thirty-two KiB and one.bin", 32769),
                    dirNode("EMPTYDIR", "Nothing inside", {}),
                    dirNode("MANY", "Many Files In One Directory", many),
                    f("BIG.BIN", "A rather bigger file.bin", 100000),
                    dirNode("LAST", "\xC3\x9C" "berschrift \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                            {f("X.TXT", "Gr\xC3\xBC\xC3\x9F" "e.txt", 5)})});
}

TEST_F(RoundTripTest, MixedTreeWithAndWithoutJolietAndSuffix) {
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    const TreeNode root = mixedTree();
    const struct {
        bool joliet, noSuffix;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "joliet " << c.joliet << " noSuffix " << c.noSuffix);
        buildFresh(root, c.joliet, c.noSuffix);
        // The tree has nine directories. With one sector for each of the other eight, a total
        // above 10 leaves at least three for MANY.
        ASSERT_GT(context().build.tree(ISO_TREE_ISO9660).dirSectors, 10u) << "MANY spans several sectors";
        verifyImage(root);
    }
}

TEST_F(RoundTripTest, ANameEndingInADotLosesItOnlyToTheVersionSuffix) {
    // "README." gets ";1" and is recorded as README.;1, which ECMA-119 reads as README.
    const TreeNode root = dirNode("", "",
                                  {fileNode("README.", "read me.", "r"), fileNode("A..", "a..", "a"),
                                   fileNode("...", "...", "d"),
                                   dirNode("DIR.", "dir.", {fileNode("IN", "in", "i")})});
    // One dot goes with the suffix, so A.. reads back as A. and not as A, while the name of three
    // dots stays whole. DIR. keeps its dot in all four cases, as directories get no version.
    const struct {
        bool joliet, noSuffix;
        std::vector<std::string> names;
    } cases[] = {
        {false, false, {"README", "A.", "...", "DIR."}},
        {true, false, {"read me", "a.", "...", "dir."}},
        {false, true, {"README.", "A..", "...", "DIR."}},
        {true, true, {"read me.", "a..", "...", "dir."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "joliet " << c.joliet << " noSuffix " << c.noSuffix);
        buildFresh(root, c.joliet, c.noSuffix);
        // verifyImage would not do here, because it expects names exactly as the tree spells them.
        reopenForReading();
        EXPECT_EQ(namesOf(list()), c.names);
        EXPECT_EQ(IsoEnterDirectory(handle, c.joliet ? "dir." : "DIR."), ISO_OK);
        EXPECT_EQ(namesOf(list()), std::vector<std::string>{c.joliet ? "in" : "IN"});
    }
}

TEST_F(RoundTripTest, ChainOfSixtyFiveLevels) {
    std::vector<TreeNode> below = {fileNode("BOTTOM.TXT", "bottom.txt", "the bottom")};
    // Wraps from the inside out, so L65 holds BOTTOM.TXT and the root gets L1 and F1.
    // verifyDirectory then checks levels up to 65, far beyond the eight of plain ECMA-119.
    for (int level = 65; level >= 1; --level)
        below = {dirNode("L" + std::to_string(level), "level " + std::to_string(level), below),
                 fileNode("F" + std::to_string(level), "file " + std::to_string(level), patterned(level * 31, level))};
    const TreeNode root = dirNode("", "", below);
    for (const bool withJoliet : {false, true}) {
        SCOPED_TRACE(withJoliet);
        IsoClose();
        device = MemoryDevice{};
        joliet = withJoliet;
        open(withJoliet);
        buildImage(root);
        verifyImage(root);
    }
}

TEST_F(RoundTripTest, DescriptorTextsAndAGapReadBack) {
    open(true);
    const TreeNode root = dirNode("", "", {fileNode("A.TXT", "a.txt", "alpha"), dirNode("D", "d", {fileNode("B", "b", "beta")})});
    addTree(1, root);
    ASSERT_EQ(IsoSetJolietGap(handle, 6), ISO_OK);
    joliet = true;
    // buildImage adds the ISO tree itself; here it is already there, so finish by hand.
    addTree(2, root);
    ASSERT_EQ(finish(volumeText("2001020304050607", "ROUNDTRIP", "TESTS")), ISO_OK);
    // The sum is 29, and its last term is the gap set above; without the gap the same layout would
    // give 23.
    EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).dirStart, 19u + 2 + 2 + 6);
    std::uint32_t next = IsoGetDataStart(handle);
    // The contents, alpha and beta, fit in one sector each, so moving on by one sector per file
    // matches the layout.
    for (const TreeNode *f : filesInDataOrder(root)) {
        std::memcpy(sector(next), f->contents.data(), f->contents.size());
        ++next;
    }
    // New texts go over a finished image: the descriptors must change while the tree and the
    // contents stay readable, which verifyImage confirms at the end.
    const IsoVolumeText other = volumeText("2002020304050607", "REWRITTEN", "OTHER");
    ASSERT_EQ(IsoWriteDescriptors(handle, &other), ISO_OK);
    // ECMA-119 puts the volume identifier at byte 40 of the primary descriptor, which is in sector
    // 16.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sector(16) + 40), 9), "REWRITTEN");
    // Joliet text is big-endian with 16 bits per unit, so R is stored as 00 52 and the letter sits
    // at byte 41, not 40.
    EXPECT_EQ(sector(17)[41], 'R');
    verifyImage(root);
}

}  // namespace
}  // namespace isokit::test
