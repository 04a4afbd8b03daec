// tool_test.cc -- the isokit command line from outside: exit codes, messages, output formats,
// extraction rules and the build's refusals, run against the built binary.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace tooltest {
namespace {

// Modification time handed to makeSampleTree, so the sample trees have a known date that listings
// can print and extraction must restore. A fixed instant with non-zero hours, minutes and seconds
// also shows a dropped field or a shift into local time. It must stay in step with kDate and with
// the 2021-03-04T05:06:07Z strings in the JSON expectations.
constexpr time_t kTime = 1614834367;  // 2021-03-04 05:06:07 UTC
// The same instant as kTime in the form `ls -l` prints; change the two together.
constexpr const char *kDate = "2021-03-04 05:06:07 UTC";

std::string imageBytes(const std::string &path) { return readFile(path); }

// ---- Usage, help, missing images ------------------------------------------------------------

TEST(ToolUsage, WrongUsageExitsTwoWithAMessage) {
    // The message is looked for as a substring, because several rows give only the telling part of
    // a longer text. Rows that do spell out a whole line, such as the one for a missing -C, still
    // go through the same search.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *message;
    };
    // The length rows sit one byte over the limit: 33 against 32 for the volume identifier and 129
    // against 128 for the application identifier. Both name / as the source, so they count on the
    // option being refused before any scan of the tree; otherwise the test would walk the whole
    // file system.
    const Case cases[] = {
        {"no subcommand", {}, "A subcommand is required"},
        {"unknown subcommand", {"frobnicate"}, "isokit: unknown subcommand 'frobnicate'"},
        {"ls without image", {"ls"}, "IMAGE is required"},
        {"ls unknown flag", {"ls", "--colour", "x.iso"}, "--colour"},
        {"extract without -C", {"extract", "x.iso"}, "isokit: extract needs a destination: -C DEST, the directory to extract into\n"
                                                     "Run 'isokit extract --help' for the usage.\n"},
        {"cat without file", {"cat", "x.iso"}, "FILE is required"},
        {"build without -o", {"build", "/"}, "--output is required"},
        {"build of a missing directory", {"build", "/no/such/dir", "-o", "x.iso"},
         "isokit: no such directory '/no/such/dir': SRC is the directory whose tree becomes the image\n"},
        {"build of something not a directory", {"build", "/dev/null", "-o", "x.iso"},
         "isokit: '/dev/null' is not a directory: SRC is the directory whose tree becomes the image\n"},
        {"volume id too long", {"build", "/", "-o", "x.iso", "--volume-id", std::string(33, 'V')}, "at most 32 bytes"},
        {"app id too long", {"build", "/", "-o", "x.iso", "--app-id", std::string(129, 'A')}, "at most 128 bytes"},
        {"too many positionals", {"du", "a.iso", "b", "c"}, "c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = runTool(c.args);
        // Status 2 is kept for a command line that is wrong in itself. Failures met while working
        // on an image give 1, as the tests further down expect, so scripts can tell the two apart.
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Complaints belong on standard error alone, so that a pipe reading standard output does
        // not take them for a listing.
        EXPECT_EQ(result.out, "");
    }
}

TEST(ToolUsage, HelpOnTheToolAndEverySubcommand) {
    const std::vector<std::vector<std::string>> cases = {{"--help"}, {"ls", "--help"}, {"du", "--help"}, {"extract", "--help"},
                                                         {"cat", "--help"}, {"build", "--help"}, {"-h"}};
    for (const auto &args : cases) {
        // A case with a single argument is traced as that argument twice, for example "--help
        // --help", since front and back are then the same element.
        SCOPED_TRACE(args.front() + " " + args.back());
        const ToolResult result = runTool(args);
        EXPECT_EQ(result.exitCode, 0);
        // Help that was asked for is a result, not an error: it goes to standard output with
        // status 0, the reverse of the usage errors above.
        EXPECT_NE(result.out.find("Usage: isokit"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // One option is looked up in each of two subcommands, which shows that the help is the
    // subcommand's own and not the general text repeated.
    EXPECT_NE(runTool({"ls", "--help"}).out.find("--json"), std::string::npos);
    EXPECT_NE(runTool({"build", "--help"}).out.find("--no-joliet"), std::string::npos);
    EXPECT_EQ(runTool({"--version"}).out, "isokit 1.0.0\n");
}

TEST(ToolUsage, MissingImageExitsOneNamingIt) {
    TempDir dir;
    const std::string missing = dir / "missing.iso";
    // The text after the colon is the system's wording for ENOENT. The whole of standard error is
    // compared, so a second message or a missing newline fails too.
    const std::string expected = "isokit: cannot open '" + missing + "': No such file or directory\n";
    // Each subcommand that reads an image has a row here, because all of them must fail with the
    // same words whatever else they were asked to do.
    const std::vector<std::vector<std::string>> cases = {
        {"ls", missing}, {"ls", "-R", missing}, {"du", missing}, {"cat", missing, "a.txt"}, {"extract", missing, "-C", dir / "out"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.front());
        const ToolResult result = runTool(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, "");
    }
    // The image has to be opened before the destination is made: a mistyped image name must not
    // leave an empty directory behind.
    EXPECT_FALSE(exists(dir / "out"));
}

TEST(ToolUsage, FilesThatAreNoImage) {
    TempDir dir;
    // 20 sectors of zeros reach past sector 16, where the volume descriptors start, so the reads
    // succeed and the failure is that nothing there is a descriptor. The 12 bytes of short.iso end
    // long before sector 16 (byte 32768), which has to give the other message, about the end of
    // the file.
    writeFile(dir / "zeros.iso", std::string(20 * 2048, '\0'));
    writeFile(dir / "short.iso", "not an image");
    ToolResult result = runTool({"ls", dir / "zeros.iso"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isokit: '" + dir / "zeros.iso" +
                              "' is not an image isokit can read: no ISO 9660 or Joliet volume descriptor from sector 16 on\n");
    result = runTool({"du", dir / "short.iso"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isokit: cannot read '" + dir / "short.iso" + "': sector 16 of '" + dir / "short.iso" +
                              "' lies beyond its end (12 bytes)\n");
    // A file of one byte is here for the singular: "1 byte", where the case above has "12 bytes".
    writeFile(dir / "one.iso", "x");
    result = runTool({"du", dir / "one.iso"});
    EXPECT_EQ(result.err, "isokit: cannot read '" + dir / "one.iso" + "': sector 16 of '" + dir / "one.iso" +
                              "' lies beyond its end (1 byte)\n");
    // On Linux a directory can be opened for reading without an error, so the tool has to look for
    // this itself; the wording is its own rather than the system's "Is a directory".
    result = runTool({"ls", dir.path()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isokit: cannot open '" + dir.path().string() + "': it is a directory\n");
}

// The descriptors are whole, the root one of them names is not: the message says which root, and
// where the other tree is whole, how to read it.
TEST(ToolUsage, ARootThatCannotBeReadIsNamed) {
    // Works on raw bytes of a good image: find the sector of each tree's root directory through
    // the descriptors, blank one or both, and compare what `ls` says about each copy.
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    ASSERT_EQ(build(dir / "src", dir / "image.iso").exitCode, 0);
    const std::string image = readFile(dir / "image.iso");
    // Returns the sector where the root directory of a descriptor starts. The root's directory
    // record lies at byte 156 of the descriptor and its extent number 2 bytes into that, stored
    // little-endian first and then big-endian. For descriptor 16 the four bytes read begin at 16 *
    // 2048 + 158 = 32926, which is not a multiple of 4, hence the memcpy instead of a cast.
    const auto rootOf = [&](uint32_t descriptor) {
        uint32_t sector = 0;
        std::memcpy(&sector, image.data() + descriptor * 2048 + 156 + 2, 4);  // little-endian host
        return sector;
    };
    // Works on a copy, so each call starts again from the good image. Sectors are overwritten in
    // place and the size stays the same: the root can still be read from the file, but its first
    // record has length 0 and so there is no entry in it.
    const auto zeroed = [&](std::vector<uint32_t> sectors) {
        std::string bytes = image;
        for (uint32_t sector : sectors) bytes.replace(size_t{sector} * 2048, 2048, std::string(2048, '\0'));
        return bytes;
    };
    // The build puts the primary descriptor in sector 16 and the Joliet one in sector 17. Both
    // roots must be looked up in the good image, before any damaged copy is written.
    const uint32_t isoRoot = rootOf(16), jolietRoot = rootOf(17);
    const auto rootMessage = [](const std::string &descriptor, uint32_t sector) {
        return "the root directory that its " + descriptor + " descriptor names (sector " + std::to_string(sector) +
               ") holds no entry that can be read";
    };
    writeFile(dir / "joliet.iso", zeroed({jolietRoot}));
    writeFile(dir / "both.iso", zeroed({isoRoot, jolietRoot}));
    struct Case {
        const char *image;
        std::vector<std::string> options;
        std::string message;
    };
    // The Joliet tree is the one read by default, so its root is the one named unless --iso-names
    // is given. The hint at --iso-names is expected for both files; it is absent from the last
    // row, where that option is already in use.
    const std::vector<Case> cases = {
        {"joliet.iso", {}, rootMessage("Joliet", jolietRoot) + "; --iso-names reads the ISO 9660 tree"},
        {"both.iso", {}, rootMessage("Joliet", jolietRoot) + "; --iso-names reads the ISO 9660 tree"},
        {"both.iso", {"--iso-names"}, rootMessage("primary", isoRoot)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.image) + (c.options.empty() ? "" : " --iso-names"));
        std::vector<std::string> args = {"ls"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / c.image);
        const ToolResult result = runTool(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "isokit: '" + dir / c.image + "' is not an image isokit can read: " + c.message + "\n");
    }
    // The counterpart of the hint: with only the Joliet root blanked, the ISO 9660 tree still
    // lists. The name comes back as A.TXT because that tree holds the converted upper-case names.
    const ToolResult way = runTool({"ls", "--iso-names", dir / "joliet.iso"});
    EXPECT_EQ(way.exitCode, 0);
    EXPECT_EQ(way.out, "A.TXT\n");
}

// ---- Listing, totals, cat over one sample image ----------------------------------------------

class SampleImage : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so all of its tests share one image. They may
    // only read it: a test that needs files to change extracts into a TempDir of its own, which
    // keeps the tests independent of their order.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        makeSampleTree(*dir_ / "src", kTime);
        const ToolResult result = build(*dir_ / "src", *dir_ / "sample.iso");
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // image() and src() dereference dir_, so they can be called only between the suite's set-up
    // and its tear-down, which means inside test bodies and not in static initialisers.
    static std::string image() { return *dir_ / "sample.iso"; }
    static std::string src() { return *dir_ / "src"; }
    // A pointer rather than an object, so that the directory is made and destroyed with the suite
    // instead of with the program.
    static TempDir *dir_;
};
TempDir *SampleImage::dir_ = nullptr;

TEST_F(SampleImage, ListingFormats) {
    // The part that the long lines share: the date with two spaces on either side. Before it stand
    // the kind and the right-aligned size, 22 columns together, so "file" with 5 and "directory"
    // with 0 end in the same column.
    const std::string l = std::string("  ") + kDate + "  ";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string expected;
    };
    // Two rules run through these rows. Entries come in the order of their ISO 9660 names, so
    // "Beta Dir" follows "alpha.txt" although a plain byte comparison of the source names would
    // put the capital first. With -R a directory's own entries are all printed before anything
    // below them, and the paths are relative to the directory asked for: from "Beta Dir" the file
    // is "Nested/delta.txt". The size 2049 is the exact length, not one rounded up to whole
    // sectors.
    const Case cases[] = {
        {"root", {"ls", image()}, "alpha.txt\nBeta Dir/\nempty/\nzeta.txt\n"},
        {"subdirectory", {"ls", image(), "Beta Dir"}, "gamma.bin\nNested/\n"},
        {"path with dots and slashes", {"ls", image(), "/Beta Dir/./Nested/../"}, "gamma.bin\nNested/\n"},
        {"nested", {"ls", image(), "Beta Dir/Nested"}, "delta.txt\n"},
        {"empty directory", {"ls", image(), "empty"}, ""},
        {"recursive",
         {"ls", "-R", image()},
         "alpha.txt\nBeta Dir/\nempty/\nzeta.txt\nBeta Dir/gamma.bin\nBeta Dir/Nested/\nBeta Dir/Nested/delta.txt\n"},
        {"recursive below a directory", {"ls", "-R", image(), "Beta Dir"}, "gamma.bin\nNested/\nNested/delta.txt\n"},
        {"recursive in an empty directory", {"ls", "-R", image(), "empty"}, ""},
        {"long",
         {"ls", "-l", image()},
         "file                 5" + l + "alpha.txt\n" + "directory            0" + l + "Beta Dir/\n" + "directory            0" + l +
             "empty/\n" + "file                 0" + l + "zeta.txt\n"},
        {"long and recursive, flags together",
         {"ls", "-lR", image(), "Beta Dir"},
         "file              2049" + l + "gamma.bin\n" + "directory            0" + l + "Nested/\n" + "file                 6" + l +
             "Nested/delta.txt\n"},
        {"json of an empty directory", {"ls", "--json", image(), "empty"}, "[]\n"},
        {"json",
         {"ls", "--json", image(), "Beta Dir/Nested"},
         "[\n  {\"path\":\"delta.txt\",\"kind\":\"file\",\"size\":6,\"date\":\"2021-03-04T05:06:07Z\"}\n]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = runTool(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(result.err, "");
    }
}

// Compares parsed values, so spacing and the order of keys do not matter here, while the order of
// the entries does. The exact text of the JSON output is pinned by the rows of ListingFormats.
// Directories appear without the trailing slash of the plain listing, since "kind" already tells
// them apart.
TEST_F(SampleImage, RecursiveJsonDescribesEveryEntry) {
    const ToolResult result = runTool({"ls", "-R", "--json", image()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json listing = nlohmann::json::parse(result.out);
    const nlohmann::json expected = nlohmann::json::parse(R"([
        {"path": "alpha.txt", "kind": "file", "size": 5, "date": "2021-03-04T05:06:07Z"},
        {"path": "Beta Dir", "kind": "directory", "size": 0, "date": "2021-03-04T05:06:07Z"},
        {"path": "empty", "kind": "directory", "size": 0, "date": "2021-03-04T05:06:07Z"},
        {"path": "zeta.txt", "kind": "file", "size": 0, "date": "2021-03-04T05:06:07Z"},
        {"path": "Beta Dir/gamma.bin", "kind": "file", "size": 2049, "date": "2021-03-04T05:06:07Z"},
        {"path": "Beta Dir/Nested", "kind": "directory", "size": 0, "date": "2021-03-04T05:06:07Z"},
        {"path": "Beta Dir/Nested/delta.txt", "kind": "file", "size": 6, "date": "2021-03-04T05:06:07Z"}
    ])");
    EXPECT_EQ(listing, expected);
}

TEST_F(SampleImage, ListingErrorsNameThePath) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string err;
    };
    // The walk stops at the first component it cannot enter and names the path up to there:
    // "nope/x" is reported as 'nope', and "alpha.txt/x" as 'alpha.txt' not being a directory. Only
    // when the last component is the missing one does the whole path appear. The "beta dir" row
    // shows that case counts in the lookup.
    const Case cases[] = {
        {"missing directory", {"ls", image(), "nope"}, "isokit: no such file or directory 'nope' in the image\n"},
        {"missing below", {"ls", "-R", image(), "Beta Dir/nope"}, "isokit: no such file or directory 'Beta Dir/nope' in the image\n"},
        {"missing parent", {"ls", image(), "nope/x"}, "isokit: no such directory 'nope' in the image\n"},
        {"below an empty directory", {"du", image(), "empty/x"}, "isokit: no such directory 'empty/x' in the image\n"},
        {"below a file", {"ls", image(), "alpha.txt/x"}, "isokit: 'alpha.txt' is not a directory\n"},
        {"names are exact", {"ls", image(), "beta dir"}, "isokit: no such file or directory 'beta dir' in the image\n"},
        {"cat of a directory", {"cat", image(), "Beta Dir"}, "isokit: 'Beta Dir' is a directory\n"},
        {"cat of a missing file", {"cat", image(), "Beta Dir/nope.txt"}, "isokit: no such file 'Beta Dir/nope.txt' in the image\n"},
        {"cat of the root", {"cat", image(), "/"}, "isokit: '/' names no file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = runTool(c.args);
        // A path that is not in the image is a failure of the work, not of the command line, hence
        // 1 and not 2.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(SampleImage, TotalsOfSubtrees) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string expected;
    };
    // The root adds up to 5 + 0 + 2049 + 6 = 2060 bytes. The directory asked about is not counted
    // itself: the root has "Beta Dir", "Nested" and "empty", which makes 3, and "Beta Dir" has
    // only "Nested", which also checks the singular "1 directory". 2060 / 1024 is 2.01, shown as
    // 2.0 KiB; amounts this small, like 0, are shown in plain bytes.
    const Case cases[] = {
        {"root", {"du", image()}, "4 files, 3 directories, 2060 bytes (2.0 KiB)\n"},
        {"subdirectory", {"du", image(), "Beta Dir"}, "2 files, 1 directory, 2055 bytes (2.0 KiB)\n"},
        {"empty", {"du", image(), "empty"}, "0 files, 0 directories, 0 bytes (0 B)\n"},
        {"json", {"du", "--json", image()}, "{\"files\":4,\"directories\":3,\"bytes\":2060}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = runTool(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.expected);
    }
}

TEST_F(SampleImage, CatWritesExactlyTheFile) {
    EXPECT_EQ(runTool({"cat", image(), "alpha.txt"}).out, "alpha");
    // 2049 bytes are one full sector and a single byte of the next. The output has to end at the
    // recorded length; copying whole sectors would give 4096 bytes.
    EXPECT_EQ(runTool({"cat", image(), "/Beta Dir/gamma.bin"}).out, patternBytes(1, 2049));
    const ToolResult empty = runTool({"cat", image(), "zeta.txt"});
    // The status is needed here because empty output alone would look the same if the command had
    // failed.
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, "");
}

// ---- Extraction ----------------------------------------------------------------------------

TEST_F(SampleImage, ExtractGivesBackTheTreeWithItsTimes) {
    TempDir out;
    // "dest" does not exist yet, so this also checks that the tool creates the destination.
    const ToolResult result = runTool({"extract", image(), "-C", out / "dest"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");  // no progress bar when standard error is not a terminal
    EXPECT_EQ(result.out, "");
    for (const char *file : {"alpha.txt", "zeta.txt", "Beta Dir/gamma.bin", "Beta Dir/Nested/delta.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(readFile(out / "dest/" + file), readFile(src() + "/" + file));
        EXPECT_EQ(modificationTime(out / "dest/" + file), kTime);
    }
    // Making a file in a directory moves that directory's own modification time, so the recorded
    // time can only survive if it is set after everything inside has been written. "Beta Dir" has
    // a subdirectory as well as a file, which covers the order between levels.
    for (const char *directory : {"Beta Dir", "Beta Dir/Nested", "empty"}) {
        SCOPED_TRACE(directory);
        EXPECT_EQ(modificationTime(out / "dest/" + directory), kTime);
    }
}

TEST_F(SampleImage, ExtractASubtree) {
    TempDir out;
    const ToolResult result = runTool({"extract", image(), "Beta Dir", "-C", out.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The contents of the named directory land directly in the destination, without a "Beta Dir"
    // level above them; the last check below guards that.
    EXPECT_EQ(readFile(out / "gamma.bin"), patternBytes(1, 2049));
    EXPECT_EQ(readFile(out / "Nested/delta.txt"), "delta\n");
    EXPECT_FALSE(exists(out / "alpha.txt"));
    EXPECT_FALSE(exists(out / "Beta Dir"));
}

TEST_F(SampleImage, ExistingFilesAreKeptUnlessForced) {
    TempDir out;
    ASSERT_EQ(runTool({"extract", image(), "-C", out.path()}).exitCode, 0);
    // Leaves three kinds of target for the second run: a file with other contents, a missing file,
    // and files that are still the same as in the image.
    writeFile(out / "alpha.txt", "changed");
    ASSERT_EQ(::unlink((out / "Beta Dir/Nested/delta.txt").c_str()), 0);

    ToolResult result = runTool({"extract", image(), "-C", out.path(), "-q"});
    // Keeping a file counts as a failure even though everything else was extracted, so a script
    // notices that the result is not the image's tree.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("isokit: '" + out / "alpha.txt" + "' exists; not overwritten (use --force to replace it)\n"),
              std::string::npos)
        << result.err;
    // gamma.bin is unchanged since the first run and is reported all the same: that a file exists
    // is what decides, not whether its contents differ.
    EXPECT_NE(result.err.find("'" + out / "Beta Dir/gamma.bin" + "' exists"), std::string::npos);
    EXPECT_EQ(readFile(out / "alpha.txt"), "changed");
    EXPECT_EQ(readFile(out / "Beta Dir/Nested/delta.txt"), "delta\n");  // missing ones still come back

    // --force replaces files, and replaces a symbolic link instead of writing through it.
    writeFile(out / "outside.txt", "keep me");
    ASSERT_EQ(::unlink((out / "zeta.txt").c_str()), 0);
    // zeta.txt is empty in the image, so a write through the link would cut outside.txt down to
    // nothing. The "keep me" check further down would catch that.
    ASSERT_EQ(::symlink((out / "outside.txt").c_str(), (out / "zeta.txt").c_str()), 0);
    result = runTool({"extract", image(), "-C", out.path(), "--force"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(out / "alpha.txt"), "alpha");
    EXPECT_EQ(readFile(out / "outside.txt"), "keep me");
    struct stat st {};
    // lstat looks at the name itself. stat would follow a link that was left in place and report
    // the regular file behind it, and the check would pass for the wrong reason.
    ASSERT_EQ(::lstat((out / "zeta.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(SampleImage, ExtractReportsWhatCannotBeCreated) {
    TempDir out;
    // Sets up both mismatches of kind: a file where a directory must go, and a directory where a
    // file must go. --force replaces files but resolves neither of these, so each has to be
    // reported.
    writeFile(out / "empty", "a file where the image has a directory");
    makeDirectories(out / "alpha.txt");
    const ToolResult result = runTool({"extract", image(), "-C", out.path(), "--force"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("isokit: cannot create directory '" + out / "empty" + "': something else exists there\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("isokit: cannot replace '" + out / "alpha.txt" + "': Is a directory\n"), std::string::npos)
        << result.err;
    // The two refusals must not end the run: entries that nothing stands in the way of are still
    // written.
    EXPECT_EQ(readFile(out / "Beta Dir/Nested/delta.txt"), "delta\n");
}

// ---- Damaged images ------------------------------------------------------------------------

TEST(ToolDamage, UnreadableDirectoryIsNamedByEveryCommand) {
    TempDir dir;
    // Three directories with the damaged one in the middle, so the test can tell what happens
    // before it from what happens after it.
    for (const char *name : {"A", "B", "C"}) {
        makeDirectories(dir / "src/" + name);
        writeFile(dir / "src/" + name + "/file.txt", name);
    }
    ASSERT_EQ(build(dir / "src", dir / "good.iso").exitCode, 0);
    std::string bytes = imageBytes(dir / "good.iso");
    // Offset of B's record in the Joliet root directory. The commands below read the Joliet tree,
    // so the damage has to be there; the same change in the ISO 9660 tree would go unnoticed.
    const size_t record = jolietRootRecord(bytes, u"B");
    // Byte 2 of a directory record holds the extent number in both byte orders, so both halves are
    // changed together. Sector 0x00100000 is 1048576, which is 2 GiB into the file, far past an
    // image of this size.
    storeBoth32(bytes, record + 2, 0x00100000);  // far beyond the end of the image
    writeFile(dir / "bad.iso", bytes);

    // Compared with the whole of standard error each time, so every command has to say this once
    // and add nothing to it.
    const std::string message = "isokit: ReadFailed (10) reading directory 'B'\n";
    ToolResult result = runTool({"ls", "-R", dir / "bad.iso"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, message);
    // B itself is still listed, because its entry is in the root, which is whole. "C/file.txt" is
    // absent: the recursive listing ends at the directory it cannot read. What was printed before
    // that stays.
    EXPECT_EQ(result.out, "A/\nB/\nC/\nA/file.txt\n");
    result = runTool({"du", dir / "bad.iso"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, message);
    result = runTool({"extract", dir / "bad.iso", "-C", dir / "out"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, message);
    EXPECT_EQ(readFile(dir / "out/A/file.txt"), "A");
    result = runTool({"ls", dir / "bad.iso", "B"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, message);
    // C is readable when asked for by name, so the damage is confined to B.
    EXPECT_EQ(runTool({"ls", dir / "bad.iso", "C"}).out, "file.txt\n");
}

TEST(ToolDamage, FileDataPastTheImageEndIsCutThereAndReported) {
    TempDir dir;
    makeDirectories(dir / "src");
    const std::string big = patternBytes(7, 100000);
    writeFile(dir / "src/a.txt", "first");
    writeFile(dir / "src/big.bin", big);
    ASSERT_EQ(build(dir / "src", dir / "image.iso").exitCode, 0);
    std::string bytes = imageBytes(dir / "image.iso");
    // The first sector of big.bin, taken from its Joliet record. Reading it from the image keeps
    // the test free of assumptions about where the build places file data.
    const uint32_t extent = le32(bytes, jolietRootRecord(bytes, u"big.bin") + 2);
    // The image ends 20 sectors into big.bin: its first 16-sector chunk is there, 4 sectors of the
    // second one, nothing of the rest.
    bytes.resize((size_t{extent} + 20) * 2048);
    writeFile(dir / "cut.iso", bytes);

    const ToolResult result = runTool({"extract", dir / "cut.iso", "-C", dir / "out"});
    EXPECT_EQ(result.exitCode, 1);
    // 20 sectors hold 40960 of the 100000 bytes, so 59040 are reported missing.
    EXPECT_NE(result.err.find("isokit: '" + dir / "out/big.bin" + "': " + std::to_string(100000 - 20 * 2048) +
                              " bytes past the end of the image"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(readFile(dir / "out/a.txt"), "first");
    // The part that could be read is kept, and the file ends there: 40960 bytes, not padded to its
    // recorded length.
    EXPECT_EQ(readFile(dir / "out/big.bin"), big.substr(0, 20 * 2048));

    const ToolResult cat = runTool({"cat", dir / "cut.iso", "big.bin"});
    EXPECT_EQ(cat.exitCode, 1);
    // Only the start is compared, up to the colon; the detail that follows is left open.
    EXPECT_NE(cat.err.find("isokit: ReadFailed (10) reading file 'big.bin': "), std::string::npos) << cat.err;
}

// ---- Building ------------------------------------------------------------------------------

TEST(ToolBuild, ImageIsPaddedToTheDeclaredVolumeSize) {
    TempDir dir;
    makeSampleTree(dir / "src", kTime);
    ASSERT_EQ(build(dir / "src", dir / "a.iso", {"--volume-id", "MY_VOLUME", "--app-id", "TESTS"}).exitCode, 0);
    const std::string bytes = imageBytes(dir / "a.iso");
    ASSERT_EQ(bytes.size() % 2048, 0u);
    // The primary volume descriptor starts at byte 32768. The offsets added below are fields in
    // it: 40 the volume identifier, 80 the volume size in sectors, 574 the application identifier.
    const size_t pvd = 16 * 2048;
    // The literal is split because a hex escape takes in every hex digit that follows: written as
    // one piece, "CD001" would become part of the \x01 escape.
    EXPECT_EQ(bytes.substr(pvd, 6), "\x01" "CD001");
    EXPECT_EQ(size_t{le32(bytes, pvd + 80)} * 2048, bytes.size());
    // Identifier fields are padded with spaces and not with zero bytes: 9 letters and 23 spaces
    // make up the 32.
    EXPECT_EQ(bytes.substr(pvd + 40, 32), "MY_VOLUME" + std::string(23, ' '));
    EXPECT_EQ(bytes.substr(pvd + 574, 8), "TESTS   ");
    EXPECT_EQ(bytes.substr(17 * 2048, 6), "\x02" "CD001");

    // A volume identifier fills the whole 32-byte field.
    const std::string full = "A_VOLUME_IDENTIFIER_OF_32_BYTES_";
    // Guards the test's own input; with a shorter string the next check would no longer cover a
    // field without any padding.
    ASSERT_EQ(full.size(), 32u);
    ASSERT_EQ(build(dir / "src", dir / "full.iso", {"--volume-id", full}).exitCode, 0);
    EXPECT_EQ(imageBytes(dir / "full.iso").substr(pvd + 40, 32), full);
    EXPECT_EQ(runTool({"check", dir / "full.iso"}).exitCode, 0);

    // Without options: the volume is named after the source directory, upper case.
    ASSERT_EQ(build(dir / "src", dir / "b.iso").exitCode, 0);
    // The space after SRC matters: it shows that the name ends there.
    EXPECT_EQ(imageBytes(dir / "b.iso").substr(pvd + 40, 4), "SRC ");
}

// The small files are read through io_uring where the kernel allows it, and with plain system calls
// under ISOKIT_PLAIN_IO (and where it does not): both give the same image, with one thread and
// with several, over runs of many files, files on and around sector bounds, and large files
// copied on their own between them.
TEST(ToolBuild, RingAndPlainReadsGiveTheSameImage) {
    // Without this the runs with ISOKIT_PLAIN_IO=0 would fall back to plain reads, and the test
    // would pass while comparing one path with itself.
    if (!ringsAvailable()) GTEST_SKIP() << "io_uring is refused here: only the plain path can run";
    TempDir dir;
    // Sizes just below, on and just above one sector (2048), two sectors (4096, without the upper
    // side) and 64 KiB, together with an empty file and a clearly large one.
    const std::vector<size_t> sizes = {0, 1, 2047, 2048, 2049, 4095, 4096, 65535, 65536, 65537, 300000};
    std::vector<std::string> files;
    for (int d = 0; d < 6; ++d) {
        const std::string sub = dir / ("src/d" + std::to_string(d) + "/inner");
        makeDirectories(sub);
        for (int i = 0; i < 120; ++i) {
            // Even numbers go into "inner" and odd ones into its parent; cutting 6 characters
            // removes "/inner". Both levels therefore hold runs of many files.
            const std::string path = (i % 2 == 0 ? sub : sub.substr(0, sub.size() - 6)) + "/f" + std::to_string(i) + ".bin";
            // The seed d * 1000 + i differs for each of the 720 files, so data that ends up in the
            // wrong file shows. Adding d to the index shifts the cycle of 11 sizes by one from
            // directory to directory: f4.bin has 2049 bytes in d0 and 4095 in d1.
            writeFile(path, patternBytes(static_cast<uint32_t>(d * 1000 + i), sizes[static_cast<size_t>(i + d) % sizes.size()]));
            // Keeps the path below "src" with its leading slash, such as "/d0/inner/f0.bin", so it
            // can be appended to both the source and the extracted directory at the end.
            files.push_back(path.substr((dir / "src").size()));
        }
    }
    std::string first;
    // The plain run with one job comes first on purpose: its image becomes the reference for the
    // other three.
    for (const char *plain : {"1", "0"}) {
        for (const char *jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string("ISOKIT_PLAIN_IO=") + plain + " --jobs " + jobs);
            const std::string image = dir / (std::string("p") + plain + "j" + jobs + ".iso");
            // SOURCE_DATE_EPOCH fixes the time the build records. Without it, images built in
            // different seconds could differ for a reason that has nothing to do with reading.
            const ToolResult result = runTool({"build", "-q", "--jobs", jobs, dir / "src", "-o", image}, "C.UTF-8",
                                              {"SOURCE_DATE_EPOCH=1700000000", std::string("ISOKIT_PLAIN_IO=") + plain});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const std::string bytes = imageBytes(image);
            if (first.empty()) {
                first = bytes;
            } else {
                // EXPECT_TRUE on the comparison instead of EXPECT_EQ, because a mismatch would
                // otherwise print two images of more than 30 MB each.
                EXPECT_TRUE(bytes == first) << "the image differs from the one read plainly with one job";
            }
        }
    }
    // Equal images could all be wrong in the same way, so one of them is extracted and compared
    // with the source. The ring run with four jobs is chosen, and the other three are known to
    // equal it byte for byte.
    ASSERT_EQ(runTool({"extract", "-q", dir / "p0j4.iso", "-C", dir / "out"}).exitCode, 0);
    for (const std::string &file : files) EXPECT_TRUE(readFile(dir / "out" + file) == readFile(dir / "src" + file)) << file;
}

TEST(ToolBuild, SummaryUnlessQuiet) {
    TempDir dir;
    makeSampleTree(dir / "src", kTime);
    const ToolResult loud = runTool({"build", dir / "src", "-o", dir / "a.iso"});
    EXPECT_EQ(loud.exitCode, 0);
    // The expected line is worked out from the file itself. A sector is 2 KiB, so the size in KiB
    // is always even and whole, which is why ".0" can be appended as text.
    const size_t sectors = imageBytes(dir / "a.iso").size() / 2048;
    EXPECT_EQ(loud.out, dir / "a.iso" + ": 4 files, 3 directories, 2.0 KiB of content in an image of " +
                            std::to_string(sectors * 2) + ".0 KiB (" + std::to_string(sectors) + " sectors), with Joliet names\n");
    EXPECT_EQ(loud.err, "");
    const ToolResult quiet = runTool({"build", dir / "src", "-o", dir / "b.iso", "-q"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(ToolBuild, OutputThatCannotBeWritten) {
    TempDir dir;
    makeSampleTree(dir / "src", kTime);
    ToolResult result = build(dir / "src", dir / "missing/a.iso");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isokit: cannot create '" + dir / "missing/a.iso" + "': No such file or directory\n");
    // Here the output path is the source directory itself. It must be refused with a message of
    // its own, and before anything is written there.
    result = build(dir / "src", dir / "src");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isokit: cannot write the image to '" + dir / "src" + "': it is a directory\n");
}

TEST(ToolBuild, IsoTreeNamesAreStrict) {
    TempDir dir;
    makeDirectories(dir / "src/My Documents.d");
    writeFile(dir / "src/readme.txt", "1");
    // Differs from the file above only in case, so the temporary directory has to be on a file
    // system that keeps such names apart.
    writeFile(dir / "src/README.TXT", "2");
    writeFile(dir / "src/archive.tar.gz", "3");
    writeFile(dir / "src/Änderung über.txt", "4");
    writeFile(dir / "src/My Documents.d/" + std::string(40, 'n') + ".markdown", "5");
    ASSERT_EQ(build(dir / "src", dir / "iso.iso", {"--no-joliet"}).exitCode, 0);
    const ToolResult result = runTool({"ls", "-R", dir / "iso.iso"});
    EXPECT_EQ(result.exitCode, 0);
    // An ISO 9660 file name keeps only its last dot, so archive.tar.gz becomes ARCHIVE_TAR.GZ, and
    // a directory name keeps none. Every character outside the allowed set turns into one
    // underscore, whatever its length in UTF-8: Ä gives one, the space and ü give two. The long
    // name is cut in front of its extension: 20 + 1 + 8 = 29 characters, which with ";1" makes 31.
    // The two readme files collide, and the later one gets _1.
    EXPECT_EQ(result.out, "ARCHIVE_TAR.GZ\nMY_DOCUMENTS_D/\nREADME.TXT\nREADME_1.TXT\n_NDERUNG__BER.TXT\nMY_DOCUMENTS_D/" +
                              std::string(20, 'N') + ".MARKDOWN\n");
    EXPECT_EQ(runTool({"cat", dir / "iso.iso", "README.TXT"}).out, "2");  // "README.TXT" < "readme.txt"
    EXPECT_EQ(runTool({"cat", dir / "iso.iso", "README_1.TXT"}).out, "1");

    // The same tree with Joliet: the source names, listed in the ISO 9660 tree's order.
    ASSERT_EQ(build(dir / "src", dir / "joliet.iso").exitCode, 0);
    // Änderung comes last because its ISO 9660 name starts with an underscore, which sorts after
    // the capital letters.
    EXPECT_EQ(runTool({"ls", "-R", dir / "joliet.iso"}).out, "archive.tar.gz\nMy Documents.d/\nREADME.TXT\nreadme.txt\n"
                                                             "Änderung über.txt\nMy Documents.d/" +
                                                                 std::string(40, 'n') + ".markdown\n");
}

TEST(ToolBuild, NonAsciiNamesSurviveAPlainCLocale) {
    // In the C locale the tool moves to C.UTF-8: the names go in and come out as UTF-8, not '?'.
    TempDir dir;
    makeDirectories(dir / "src/Grüße");
    writeFile(dir / "src/Grüße/日本.txt", "x");
    for (const char *locale : {"C", "POSIX"}) {
        SCOPED_TRACE(locale);
        const std::string image = dir / (std::string(locale) + ".iso");
        ASSERT_EQ(runTool({"build", "-q", dir / "src", "-o", image}, locale).exitCode, 0);
        EXPECT_EQ(runTool({"ls", "-R", image}, locale).out, "Grüße/\nGrüße/日本.txt\n");
        // Read back once more in runTool's default locale, which shows that the image itself holds
        // the right names. Had build and ls made the same mistake in the C locale, the check above
        // could still pass.
        EXPECT_EQ(runTool({"ls", "-R", image}).out, "Grüße/\nGrüße/日本.txt\n");
    }
}

TEST(ToolBuild, SkipsLinksAndSpecialFilesWithAWarning) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/real.txt", "real");
    ASSERT_EQ(::symlink("real.txt", (dir / "src/link").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer appears, so a build that tried to read this
    // one would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "src/fifo").c_str(), 0644), 0);
    const ToolResult result = build(dir / "src", dir / "a.iso");
    // Skipped entries are warnings: the image is still written and the status stays 0.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("isokit: warning: skipping symbolic link '" + dir / "src/link" + "'\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("isokit: warning: skipping special file '" + dir / "src/fifo" + "'\n"), std::string::npos) << result.err;
    EXPECT_EQ(runTool({"ls", dir / "a.iso"}).out, "real.txt\n");

}

TEST(ToolBuild, RefusesWhatTheLibraryCannotRecordBeforeWriting) {
    TempDir dir;
    std::string emoji;
    // Each of these characters takes a surrogate pair, so 56 of them are 112 units, over the limit
    // of 110. Counted as characters they would pass, so the row proves which unit is counted. In
    // UTF-8 they are 224 bytes, still short enough for a file name on Linux.
    for (int i = 0; i < 56; ++i) emoji += "\xF0\x9F\x98\x80";  // 112 UTF-16 units
    struct Case {
        const char *name;
        // Puts one offending entry into a fresh, empty source directory. Exactly one per row,
        // since the loop expects the closing line to count "1 problem".
        std::function<void(const std::string &src)> make;
        std::vector<std::string> options;
        std::string message;  // after "isokit: <src>/"
    };
    const Case cases[] = {
        {"file of 4 GiB",
         [](const std::string &src) {
             writeFile(src + "/small.txt", "ok");
             writeFile(src + "/huge.bin", "");
             // Extending the file by truncate leaves a hole, so it has a length of 4294967296
             // without taking up that much disk. That is the first size which no longer fits the
             // 32-bit length of a directory record.
             ASSERT_EQ(::truncate((src + "/huge.bin").c_str(), off_t{1} << 32), 0);
         },
         {},
         "huge.bin' is too large: 4294967296 bytes; files in an image must be smaller than 4 GiB\n"},
        {"file name of 111 UTF-16 units",
         [](const std::string &src) { writeFile(src + "/" + std::string(111, 'f'), "x"); },
         {},
         std::string(111, 'f') + "' is too long: 111 UTF-16 units; Joliet names hold at most 110\n"},
        {"file name of 56 characters outside the BMP",
         [&](const std::string &src) { writeFile(src + "/" + emoji, "x"); },
         {},
         emoji + "' is too long: 112 UTF-16 units; Joliet names hold at most 110\n"},
        {"directory name of 111 units",
         [](const std::string &src) { makeDirectories(src + "/" + std::string(111, 'd')); },
         {},
         std::string(111, 'd') + "' is too long: 111 UTF-16 units; Joliet names hold at most 110\n"},
        {"name that is no character",
         [](const std::string &src) { writeFile(src + "/bad\xFFname", "x"); },
         {},
         "bad\\xffname' is not valid in the current character set, so it cannot be recorded\n"},
        {"66 levels below the root",
         [](const std::string &src) {
             // The source directory is the root, so 66 nested directories are one more than the 65
             // allowed. The message is left empty in this row because it names a path that depends
             // on the directory; it is checked after the loop.
             std::string path = src;
             for (int level = 1; level <= 66; ++level) path += "/d";
             makeDirectories(path);
         },
         {},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index gives each case a directory of its own, from src-0 to src-5. The check
        // after the loop uses "src-5" by name, so the row on depth has to stay sixth.
        const std::string src = dir / (std::string("src-") + std::to_string(&c - cases));
        makeDirectories(src);
        c.make(src);
        const std::string image = dir / "refused.iso";
        const ToolResult result = build(src, image, c.options);
        EXPECT_EQ(result.exitCode, 1);
        if (!c.message.empty()) {
            EXPECT_NE(result.err.find(src + "/" + c.message), std::string::npos) << result.err;
        }
        EXPECT_NE(result.err.find("isokit: nothing written: the source tree holds 1 problem listed above\n"), std::string::npos)
            << result.err;
        // The tree has to be checked in full before the output is created. All rows share this one
        // path, so a file left by one row would also fail the rows after it.
        EXPECT_FALSE(exists(image));
    }
    // The depth message names the first directory too deep.
    std::string deep = dir / "src-5";
    for (int level = 1; level <= 66; ++level) deep += "/d";
    EXPECT_NE(build(dir / "src-5", dir / "x.iso").err.find("isokit: '" + deep +
                                                           "': the tree is too deep: directories can lie at most 65 levels "
                                                           "below the root\n"),
              std::string::npos);
}

TEST(ToolBuild, AcceptsTheLimitsThemselves) {
    TempDir dir;
    std::string emoji;
    // 55 pairs are 110 units, exactly the limit; the refusal test uses one character more.
    for (int i = 0; i < 55; ++i) emoji += "\xF0\x9F\x98\x80";  // 110 units
    const std::string longFile(110, 'f'), longDir(110, 'd');
    makeDirectories(dir / "src/" + longDir);
    writeFile(dir / "src/" + longFile, "long");
    writeFile(dir / "src/" + emoji, "emoji");
    writeFile(dir / "src/version.txt", "the ISO 9660 name gets its \";1\", not it.");
    std::string deep = dir / "src/" + longDir;
    std::string relative = longDir;
    // longDir is level 1, so counting from 2 to 65 adds 64 directories and reaches the deepest
    // level allowed. The two strings grow together: one is the path on disk, the other the path
    // inside the image.
    for (int level = 2; level <= 65; ++level) {
        deep += "/d" + std::to_string(level);
        relative += "/d" + std::to_string(level);
    }
    makeDirectories(deep);
    writeFile(deep + "/bottom.txt", "65 levels down");

    const ToolResult built = build(dir / "src", dir / "a.iso");
    ASSERT_EQ(built.exitCode, 0);
    // Accepted, with a warning for each name that some readers cut.
    for (const std::string &name : {longFile, longDir, emoji}) {
        EXPECT_NE(built.err.find("isokit: warning: the name of '" + dir / "src/" + name +
                                 "' is 110 UTF-16 units long; some readers cut Joliet names after 103\n"),
                  std::string::npos)
            << built.err;
    }
    EXPECT_NE(built.err.find("isokit: warning: the name of '" + dir / "src/" + emoji +
                             "' has characters beyond U+FFFF; its Joliet name holds them as UTF-16 pairs\n"),
              std::string::npos);
    // Three warnings about length and one about characters beyond U+FFFF. The count shows that
    // neither the depth of 65 levels nor the other files cause a warning.
    EXPECT_EQ(std::count(built.err.begin(), built.err.end(), '\n'), 4) << built.err;
    EXPECT_EQ(runTool({"cat", dir / "a.iso", longFile}).out, "long");
    EXPECT_EQ(runTool({"cat", dir / "a.iso", emoji}).out, "emoji");
    EXPECT_EQ(runTool({"cat", dir / "a.iso", "version.txt"}).out, "the ISO 9660 name gets its \";1\", not it.");
    EXPECT_EQ(runTool({"cat", dir / "a.iso", relative + "/bottom.txt"}).out, "65 levels down");
    const ToolResult extract = runTool({"extract", dir / "a.iso", "-C", dir / "out"});
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_EQ(readFile(dir / "out/" + relative + "/bottom.txt"), "65 levels down");
    // 4 + 5 + 40 + 14 = 63 bytes in four files; the 65 directories are the chain from longDir
    // down.
    EXPECT_EQ(runTool({"du", dir / "a.iso"}).out, "4 files, 65 directories, 63 bytes (63 B)\n");

    // A 200-character name is fine in an image without Joliet: its ISO 9660 name is short.
    makeDirectories(dir / "plain");
    writeFile(dir / "plain/" + std::string(200, 'p') + ".txt", "plain");
    ASSERT_EQ(build(dir / "plain", dir / "plain.iso", {"--no-joliet"}).exitCode, 0);
    // The cut leaves 25 + 4 = 29 characters, the same total as for the .markdown name in
    // IsoTreeNamesAreStrict: a shorter extension leaves more room for the stem.
    EXPECT_EQ(runTool({"ls", dir / "plain.iso"}).out, std::string(25, 'P') + ".TXT\n");
}

TEST(ToolBuild, RefusesAnEmptyTree) {
    TempDir dir;
    makeDirectories(dir / "empty");
    const ToolResult result = build(dir / "empty", dir / "a.iso");
    EXPECT_EQ(result.exitCode, 1);
    // The whole output is compared, so this refusal stands alone, without the "nothing written"
    // line that closes a list of problems.
    EXPECT_EQ(result.err, "isokit: '" + dir / "empty" + "' is empty: an image needs at least one file or directory\n");
    EXPECT_FALSE(exists(dir / "a.iso"));
}

TEST(ToolBuild, RefusesMoreThan65535Directories) {
    // Tens of thousands of directories cost minutes on a disk's file system, a second in memory.
    const std::string memory = memoryFileSystem();
    if (memory.empty()) GTEST_SKIP() << "no file system in memory (/dev/shm) for 65536 directories";
    TempDir dir(memory);
    // 1 + 255 + 255 * 256 = 65536 directories with the root: one more than an image can hold.
    makeDirectories(dir / "many");
    // The directories are spread over two levels to reach the exact total; depth and names stay
    // far within the other limits, so the count is the only thing to refuse.
    for (int top = 0; top < 255; ++top) {
        const std::string parent = dir / "many/" + std::to_string(top);
        ASSERT_EQ(::mkdir(parent.c_str(), 0755), 0);
        for (int child = 0; child < 256; ++child) ASSERT_EQ(::mkdir((parent + "/" + std::to_string(child)).c_str(), 0755), 0);
    }
    ToolResult result = build(dir / "many", dir / "many.iso");
    EXPECT_EQ(result.exitCode, 1);
    // The limit is reported once for the whole tree, not for each directory beyond it.
    EXPECT_EQ(result.err, "isokit: the source tree holds more than 65535 directories, more than an image can hold\n"
                          "isokit: nothing written: the source tree holds 1 problem listed above\n");
    EXPECT_FALSE(exists(dir / "many.iso"));

    // Removing a single directory brings the total to 65535 with the root, exactly the limit, so
    // both sides of the bound are tested on the same tree. `du` leaves out the root and therefore
    // prints 65534.
    ASSERT_EQ(::rmdir((dir / "many/254/255").c_str()), 0);
    result = build(dir / "many", dir / "many.iso");
    // Prints at most 400 characters, because a failure on a tree of this size could bring a
    // message for each of its directories.
    EXPECT_EQ(result.exitCode, 0) << result.err.substr(0, 400);
    EXPECT_EQ(runTool({"du", dir / "many.iso"}).out, "0 files, 65534 directories, 0 bytes (0 B)\n");
}

}  // namespace
}  // namespace tooltest
