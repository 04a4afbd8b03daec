// names_test.cc -- the names isokit gives entries in both trees of a build, and the names it
// shows and extracts when it reads an image, run against the built binary.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace tooltest {
namespace {

std::set<std::string> lines(const std::string &text) {
    std::set<std::string> out;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) out.insert(text.substr(begin, end - begin));
    return out;
}

// The identifiers of the root directory's records (without "." and ".."), as recorded, of the
// tree whose descriptor is at sector descriptorSector; a Joliet identifier comes back as its
// UCS-2 units' low bytes (the names here are ASCII).
std::vector<std::string> rootIdentifiers(const std::string &image, size_t descriptorSector) {
    const size_t descriptor = descriptorSector * 2048;
    const bool joliet = image[descriptor] == '\x02';
    const size_t root = size_t{le32(image, descriptor + 156 + 2)} * 2048;
    const size_t rootBytes = le32(image, descriptor + 156 + 10);
    std::vector<std::string> ids;
    for (size_t at = root; at < root + rootBytes;) {
        const size_t length = static_cast<unsigned char>(image[at]);
        if (length == 0) {  // records do not cross a sector boundary
            at = (at / 2048 + 1) * 2048;
            continue;
        }
        const std::string raw = image.substr(at + 33, static_cast<unsigned char>(image[at + 32]));
        at += length;
        if (raw == std::string(1, '\0') || raw == std::string(1, '\1')) continue;
        if (!joliet) {
            ids.push_back(raw);
            continue;
        }
        std::string id;
        for (size_t k = 1; k < raw.size(); k += 2) id.push_back(raw[k]);
        ids.push_back(id);
    }
    return ids;
}

TEST(ToolNames, JolietNamesFollowTheJolietRules) {
    TempDir dir;
    struct Case {
        std::string source;
        std::string joliet;  // the name ls shows and extract writes
        bool warned;
    };
    const std::string name104(104, 'n');
    const Case cases[] = {
        {"star*", "star_", true},
        {"drive:letter", "drive_letter", true},
        {"semi;colon", "semi_colon", true},
        {"notes;1", "notes_1", true},  // would be read as a version number
        {"what?", "what_", true},
        {"back\\slash", "back_slash", true},
        {"tab\there", "tab_here", true},
        {"clash:x", "clash_x_1", true},  // "clash_x" is another file's, which keeps it
        {"clash_x", "clash_x", false},
        {"trail.", "trail.", false},  // Joliet keeps every other character, dots included
        {"trail", "trail", false},
        {"...", "...", false},
        {"Grüße.txt", "Grüße.txt", false},
        {name104, name104, true},  // some readers cut it
    };
    makeDirectories(dir / "src/dir:ectory");
    for (const Case &c : cases) writeFile(dir / "src/" + c.source, c.source);
    writeFile(dir / "src/dir:ectory/inner?.txt", "inner");

    const ToolResult built = build(dir / "src", dir / "a.iso");
    ASSERT_EQ(built.exitCode, 0) << built.err;
    std::set<std::string> expected{"dir_ectory/", "dir_ectory/inner_.txt"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        expected.insert(c.joliet);
        // (The source name is quoted with its control characters escaped; the new one has none.)
        const bool found = built.err.find("' is recorded as '" + c.joliet + "' in the Joliet tree") != std::string::npos ||
                           built.err.find("the name of '" + dir / "src/" + c.source + "' is 104 UTF-16 units long") != std::string::npos;
        EXPECT_EQ(found, c.warned) << built.err;
        EXPECT_EQ(runTool({"cat", dir / "a.iso", c.joliet}).out, c.source);
    }
    EXPECT_NE(built.err.find("'" + dir / "src/dir:ectory/inner?.txt" + "' is recorded as 'inner_.txt'"), std::string::npos) << built.err;
    EXPECT_EQ(lines(runTool({"ls", "-R", dir / "a.iso"}).out), expected);
    const ToolResult extracted = runTool({"extract", dir / "a.iso", "-C", dir / "out"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    for (const Case &c : cases) EXPECT_EQ(readFile(dir / "out/" + c.joliet), c.source) << c.source;

    // --strict-names: each of them is a problem, and nothing is written.
    const ToolResult strict = build(dir / "src", dir / "strict.iso", {"--strict-names"});
    EXPECT_EQ(strict.exitCode, 1);
    const size_t warned = std::count_if(std::begin(cases), std::end(cases), [](const Case &c) { return c.warned; }) + 2;
    EXPECT_NE(strict.err.find("nothing written: the source tree holds " + std::to_string(warned) + " problems listed above"),
              std::string::npos)
        << strict.err;
    EXPECT_EQ(strict.err.find("warning"), std::string::npos) << strict.err;
    EXPECT_FALSE(exists(dir / "strict.iso"));

    // Without a Joliet tree there is nothing to warn about: the ISO 9660 names are strict anyway.
    const ToolResult plain = build(dir / "src", dir / "plain.iso", {"--no-joliet", "--strict-names"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
}

TEST(ToolNames, VersionSuffixOnlyInTheIsoTree) {
    TempDir dir;
    makeDirectories(dir / "src/sub");
    writeFile(dir / "src/readme", "r");
    writeFile(dir / "src/notes.txt", "n");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> iso;
        std::vector<std::string> joliet;  // empty: no Joliet descriptor
    };
    const Case cases[] = {
        // A name without an extension keeps the separator before its version, as ECMA-119 writes it.
        {{}, {"NOTES.TXT;1", "README.;1", "SUB"}, {"notes.txt", "readme", "sub"}},
        // Without a version the '.' would stay part of the name: it is left off too.
        {{"--no-version-suffix"}, {"NOTES.TXT", "README", "SUB"}, {"notes.txt", "readme", "sub"}},
        {{"--no-joliet"}, {"NOTES.TXT;1", "README.;1", "SUB"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "defaults" : c.options[0]);
        ASSERT_EQ(build(dir / "src", dir / "a.iso", c.options).exitCode, 0);
        const std::string image = readFile(dir / "a.iso");
        EXPECT_EQ(rootIdentifiers(image, 16), c.iso);
        if (c.joliet.empty()) {
            EXPECT_EQ(image[17 * 2048], '\xFF');  // the terminator follows the primary
        } else {
            EXPECT_EQ(rootIdentifiers(image, 17), c.joliet);
        }
        EXPECT_EQ(runTool({"cat", dir / "a.iso", c.joliet.empty() ? "README" : "readme"}).out, "r");
    }
}

// Replaces every occurrence of from (in directory records and path tables) by to, of equal length.
void patchAll(std::string &bytes, const std::string &from, const std::string &to) {
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) bytes.replace(at, to.size(), to);
}

TEST(ToolNames, IsoTreeFileNamesLoseTheSeparatorDotOnly) {
    // "README.;1" as isokit and other producers write a file name without extension; the other
    // odd names patched into the image in place of names of the same length.
    TempDir dir;
    makeDirectories(dir / "src/dirx");
    for (const char *name : {"readme", "aa", "b", "c.txt"}) writeFile(dir / "src/" + name, std::string(name) + "x");
    writeFile(dir / "src/dirx/in", "inner");
    ASSERT_EQ(build(dir / "src", dir / "a.iso", {"--no-joliet"}).exitCode, 0);
    std::string bytes = readFile(dir / "a.iso");
    EXPECT_NE(bytes.find("README.;1"), std::string::npos);
    patchAll(bytes, "AA.;1", "...;1");  // only dots: kept
    patchAll(bytes, "DIRX", "DIR.");  // a directory's identifier has no separator: kept
    writeFile(dir / "dots.iso", bytes);

    const ToolResult listed = runTool({"ls", "-R", dir / "dots.iso"});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, "...\nB\nC.TXT\nDIR./\nREADME\nDIR./IN\n");
    EXPECT_EQ(runTool({"cat", dir / "dots.iso", "README"}).out, "readmex");
    EXPECT_EQ(runTool({"cat", dir / "dots.iso", "DIR./IN"}).out, "inner");
    const ToolResult extracted = runTool({"extract", dir / "dots.iso", "-C", dir / "out"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(readFile(dir / "out/README"), "readmex");
    EXPECT_EQ(readFile(dir / "out/..."), "aax");
    EXPECT_EQ(readFile(dir / "out/B"), "bx");
    EXPECT_EQ(readFile(dir / "out/DIR./IN"), "inner");

    // An identifier recorded without a version keeps every dot, so that "TRAIL." and "TRAIL" (as
    // genisoimage -iso-level 4 records them) stay two files.
    makeDirectories(dir / "plain");
    for (const char *name : {"trailx", "trail"}) writeFile(dir / "plain/" + name, name);
    ASSERT_EQ(build(dir / "plain", dir / "p.iso", {"--no-joliet", "--no-version-suffix"}).exitCode, 0);
    bytes = readFile(dir / "p.iso");
    patchAll(bytes, "TRAILX", "TRAIL.");
    writeFile(dir / "plain.iso", bytes);
    EXPECT_EQ(runTool({"ls", dir / "plain.iso"}).out, "TRAIL\nTRAIL.\n");
    const ToolResult both = runTool({"extract", dir / "plain.iso", "-C", dir / "plain-out"});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(readFile(dir / "plain-out/TRAIL."), "trailx");
    EXPECT_EQ(readFile(dir / "plain-out/TRAIL"), "trail");

    // A Joliet name keeps its dot.
    makeDirectories(dir / "joliet");
    writeFile(dir / "joliet/trail.", "dot");
    ASSERT_EQ(build(dir / "joliet", dir / "j.iso").exitCode, 0);
    EXPECT_EQ(runTool({"ls", dir / "j.iso"}).out, "trail.\n");
}

// A directory whose names fill more than a megabyte, with directories scanned behind it: every
// entry keeps its own name and its own data in both trees, clashes are numbered as in a small
// directory, and the directories after it (each read into the buffer the large one left) are
// named as their sources say.
TEST(ToolNames, ALargeDirectoryAndTheDirectoriesBehindItKeepTheirNames) {
    TempDir dir;
    makeDirectories(dir / "src/big/after:1");
    makeDirectories(dir / "src/sub:dir");
    std::set<std::string> joliet{"big/", "big/after_1/", "sub_dir/"};
    constexpr int kFiles = 11000;  // of 100 bytes with the NUL: 1.1 MB of names
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = std::to_string(100000 + i) + "-" + std::string(92, static_cast<char>('a' + i % 26)) + ".dat";
        writeFile(dir / "src/big/" + name, name);
        joliet.insert("big/" + name);
    }
    const struct {
        std::string source, joliet;
    } renamed[] = {
        {"big/a:b.txt", "big/a_b_1.txt"},  // "a_b.txt" is another file's, which keeps it
        {"big/a_b.txt", "big/a_b.txt"},
        {"big/after:1/leaf?", "big/after_1/leaf_"},
        {"sub:dir/inner*.txt", "sub_dir/inner_.txt"},
        {"top;1", "top_1"},
    };
    for (const auto &r : renamed) {
        writeFile(dir / "src/" + r.source, r.source);
        joliet.insert(r.joliet);
    }

    const ToolResult built = build(dir / "src", dir / "a.iso");
    ASSERT_EQ(built.exitCode, 0) << built.err;
    EXPECT_EQ(lines(runTool({"ls", "-R", dir / "a.iso"}).out), joliet);
    for (const auto &r : renamed) EXPECT_EQ(runTool({"cat", dir / "a.iso", r.joliet}).out, r.source) << r.source;
    const ToolResult extracted = runTool({"extract", dir / "a.iso", "-C", dir / "out", "-q"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    for (int i = 0; i < kFiles; i += 997) {
        const std::string name = std::to_string(100000 + i) + "-" + std::string(92, static_cast<char>('a' + i % 26)) + ".dat";
        EXPECT_EQ(readFile(dir / "out/big/" + name), name);
    }

    // The ISO 9660 tree: one name each, none of them shared, and each file's data behind it.
    const std::vector<std::string> iso = splitLines(runTool({"ls", "-R", "--iso-names", dir / "a.iso"}).out);
    EXPECT_EQ(iso.size(), joliet.size());
    EXPECT_EQ(std::set<std::string>(iso.begin(), iso.end()).size(), iso.size());
    EXPECT_EQ(runTool({"cat", dir / "a.iso", "--iso-names", "BIG/AFTER_1/LEAF_"}).out, "big/after:1/leaf?");
    EXPECT_EQ(runTool({"cat", dir / "a.iso", "--iso-names", "SUB_DIR/INNER_.TXT"}).out, "sub:dir/inner*.txt");
}

}  // namespace
}  // namespace tooltest
