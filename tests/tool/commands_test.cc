// commands_test.cc -- info, check, ls and cat of several paths, images on standard input, how
// hostile names are shown, and build's --exclude and --follow-symlinks, run against the binary.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace tooltest {
namespace {

using namespace std::string_literals;

// Runs the isokit binary as a child process and compares its exit code, standard output and
// standard error with expected text. The suites with a fixture build one image, which their tests
// share and leave unchanged; the other tests build their own in a temporary directory. Images that
// build does not produce, with bad extents, clashing names or a boot record, are made by reading a
// built image into a string, patching its bytes at known ISO 9660 offsets and writing it under a
// new name. Expected numbers are taken from the unpatched image or follow from the sizes of the
// source files.
constexpr time_t kTime = 1614834367;  // 2021-03-04 05:06:07 UTC

// Replaces every Joliet (UCS-2) occurrence of from by to, of the same length, in the image's bytes:
// directory records and path tables alike. Returns how many there were.
size_t renameInJoliet(std::string &image, const std::string &from, const std::string &to) {
    const std::string a = ucs2(from), b = ucs2(to);
    size_t count = 0;
    // The search goes on behind the text just written, so a replacement is not scanned again and
    // the loop ends even if from equals to.
    for (size_t at = image.find(a); at != std::string::npos; at = image.find(a, at + a.size())) {
        // Equal lengths matter here: a longer or shorter name would shift the bytes behind it, and
        // the sector numbers in descriptors, path tables and records would point to the wrong
        // places. The length bytes before the name also stay true.
        image.replace(at, a.size(), b);
        ++count;
    }
    return count;
}

// The offset of the Joliet directory record named name (Joliet names carry no ";1").
size_t jolietRecord(const std::string &image, const std::string &name) {
    // The same bytes can occur in path tables and inside longer names, so a match alone is not
    // enough. Stepping on by one byte rather than by the name's length keeps candidates that
    // overlap a rejected one.
    const std::string id = ucs2(name);
    for (size_t at = image.find(id); at != std::string::npos; at = image.find(id, at + 1)) {
        // In a directory record the identifier starts at offset 33 and its length in bytes is at
        // offset 32, so "B" needs a 2 just before it. In a path table the byte there belongs to
        // the parent's number, 0 or 1 for a child of the root, and does not match. The bound on at
        // also keeps both subtractions from wrapping.
        if (at >= 33 && static_cast<unsigned char>(image[at - 1]) == id.size()) return at - 33;
    }
    // The failure is recorded without ending the test, so the caller goes on with offset 0, and
    // what it then reads or patches lies at the image's start.
    ADD_FAILURE() << "no Joliet record " << name;
    return 0;
}

// The sample tree, built with a fixed volume date.
class Sample : public ::testing::Test {
protected:
    // Builds the image once for the suite. dir_ has to be set first, since image() dereferences
    // it. SOURCE_DATE_EPOCH is set just around the build, whose child process inherits it, so
    // later builds in this process do not get the fixed date.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string src = *dir_ / "src";
        makeSampleTree(src, kTime);
        ::setenv("SOURCE_DATE_EPOCH", std::to_string(kTime).c_str(), 1);
        const ToolResult result = build(src, image(), {"--volume-id", "SAMPLE_VOL"});
        ::unsetenv("SOURCE_DATE_EPOCH");
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Valid between set-up and tear-down of the suite, while dir_ is not null.
    static std::string image() { return *dir_ / "sample.iso"; }
    // Owned by the suite as a whole: set-up creates it and tear-down deletes it. A test that
    // changed the image in it would change what later tests see.
    static TempDir *dir_;
};
TempDir *Sample::dir_ = nullptr;

// One run of the tool and its complete result: out and err are compared whole, so an unexpected
// warning fails a case as much as a wrong listing does.
struct Expectation {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
};

// The checks are non-fatal, so a failing case does not hide those after it; the trace adds the
// case's name to each failure message.
void expectAll(const std::vector<Expectation> &cases) {
    for (const Expectation &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = runTool(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// ---- ls and cat of several paths -------------------------------------------------------------

TEST_F(Sample, LsSelectsDirectoriesAndFiles) {
    // The date column with its padding, between the size and the path of a long line. The date is
    // the one makeSampleTree was given.
    const std::string l = "  2021-03-04 05:06:07 UTC  ";
    // A single directory is listed with paths relative to itself ("gamma.bin"), while a file, or
    // several arguments, gives paths from the image's root ("Beta Dir/gamma.bin"). A recursive
    // listing shows one level completely before the next, and an empty directory named as an
    // argument adds no line. Expected text with NULs needs the s suffix, as a string made from a
    // plain literal would end at the first NUL.
    expectAll({
        {"a file", {"ls", image(), "alpha.txt"}, 0, "alpha.txt\n", ""},
        {"a file below", {"ls", image(), "/Beta Dir/./gamma.bin"}, 0, "Beta Dir/gamma.bin\n", ""},
        {"a file, long", {"ls", "-l", image(), "Beta Dir/gamma.bin"}, 0, "file              2049" + l + "Beta Dir/gamma.bin\n", ""},
        {"a directory and a file", {"ls", image(), "Beta Dir", "alpha.txt"}, 0, "Beta Dir/gamma.bin\nBeta Dir/Nested/\nalpha.txt\n", ""},
        {"two subtrees",
         {"ls", "-R", image(), "Beta Dir", "empty", "/"},
         0,
         "Beta Dir/gamma.bin\nBeta Dir/Nested/\nBeta Dir/Nested/delta.txt\n"
         "alpha.txt\nBeta Dir/\nempty/\nzeta.txt\nBeta Dir/gamma.bin\nBeta Dir/Nested/\nBeta Dir/Nested/delta.txt\n",
         ""},
        {"NUL-separated", {"ls", "-0", image(), "Beta Dir"}, 0, "gamma.bin\0Nested/\0"s, ""},
        {"NUL-separated, recursive", {"ls", "-0R", image(), "Beta Dir/Nested"}, 0, "delta.txt\0"s, ""},
        {"JSON of a file and a directory",
         {"ls", "--json", image(), "zeta.txt", "Beta Dir/Nested"},
         0,
         "[\n  {\"path\":\"zeta.txt\",\"kind\":\"file\",\"size\":0,\"date\":\"2021-03-04T05:06:07Z\"},\n"
         "  {\"path\":\"Beta Dir/Nested/delta.txt\",\"kind\":\"file\",\"size\":6,\"date\":\"2021-03-04T05:06:07Z\"}\n]\n",
         ""},
        {"a missing one among others",
         {"ls", image(), "alpha.txt", "nope", "zeta.txt"},
         1,
         "alpha.txt\nzeta.txt\n",
         "isokit: no such file or directory 'nope' in the image\n"},
        {"JSON stays whole when a path is missing",
         {"ls", "--json", image(), "nope", "zeta.txt"},
         1,
         "[\n  {\"path\":\"zeta.txt\",\"kind\":\"file\",\"size\":0,\"date\":\"2021-03-04T05:06:07Z\"}\n]\n",
         "isokit: no such file or directory 'nope' in the image\n"},
    });
    // The two output forms rule each other out. That is an error in the command line, exit code 2,
    // unlike a path missing from the image, which gives 1.
    const ToolResult both = runTool({"ls", "-0", "--json", image()});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
}

TEST_F(Sample, CatWritesSeveralFilesInTurn) {
    // Must repeat the content of gamma.bin in the sample tree. At 2049 bytes the file reaches one
    // byte into a second 2048-byte sector, so output cut at a sector's end, or padded to one,
    // would differ.
    const std::string gamma = patternBytes(1, 2049);
    // Contents follow each other with nothing between them: alpha.txt has no final newline, hence
    // "alphadelta". A path that cannot be written costs a message and exit code 1, but the files
    // after it are still written, and the messages keep the order of the arguments.
    expectAll({
        {"three files", {"cat", image(), "alpha.txt", "Beta Dir/gamma.bin", "Beta Dir/Nested/delta.txt"}, 0, "alpha" + gamma + "delta\n", ""},
        {"the same file twice", {"cat", image(), "alpha.txt", "/alpha.txt"}, 0, "alphaalpha", ""},
        {"a missing file and a directory between good ones",
         {"cat", image(), "alpha.txt", "nope.txt", "empty", "Beta Dir/Nested/delta.txt"},
         1,
         "alphadelta\n",
         "isokit: no such file 'nope.txt' in the image\nisokit: 'empty' is a directory\n"},
    });
}

// ---- Standard input --------------------------------------------------------------------------

TEST_F(Sample, ImageOnStandardInput) {
    // Serves as the tool's temporary directory for the four runs below, which inherit TMPDIR.
    // Being empty beforehand, it shows at the end whether a run left a file behind.
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    const ToolResult ls = runToolWithInput({"ls", "-R", "-", "Beta Dir"}, image());
    const ToolResult cat = runToolWithInput({"cat", "-", "alpha.txt"}, image());
    const ToolResult check = runToolWithInput({"check", "-"}, image());
    const ToolResult empty = runToolWithInput({"ls", "-"}, "/dev/null");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(ls.exitCode, 0) << ls.err;
    EXPECT_EQ(ls.out, "gamma.bin\nNested/\nNested/delta.txt\n");
    EXPECT_EQ(cat.out, "alpha");
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // The image's name is printed as it was given, here "-". The totals are those of the sample
    // tree: 5 + 2049 + 6 + 0 = 2060 bytes in four files, and Beta Dir, Nested and empty as the
    // three directories, the root not counted.
    EXPECT_EQ(check.out, "-: clean (4 files, 3 directories, 2060 bytes read)\n");
    EXPECT_EQ(empty.exitCode, 1);
    // Volume descriptors start at sector 16, byte 32768, so empty input fails at the first sector
    // the reader needs. The message says 'standard input' where check prints "-".
    EXPECT_EQ(empty.err, "isokit: cannot read 'standard input': sector 16 of 'standard input' lies beyond its end (0 bytes)\n");
    // The copy of standard input never had a name there, or lost it at once.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

// ---- info ------------------------------------------------------------------------------------

TEST(ToolInfo, HelpOfTheNewCommands) {
    for (const char *command : {"info", "check"}) {
        SCOPED_TRACE(command);
        const ToolResult result = runTool({command, "--help"});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.out.find(std::string("Usage: isokit ") + command), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("--json"), std::string::npos);
    }
    // Both commands take exactly one image. None or two is a command line error, exit code 2, and
    // the names given need not exist for that.
    EXPECT_EQ(runTool({"info"}).exitCode, 2);
    EXPECT_EQ(runTool({"check", "a.iso", "b.iso"}).exitCode, 2);
}

TEST_F(Sample, InfoShowsTheDescriptors) {
    const uint64_t fileBytes = readFile(image()).size();
    const std::string bytes = readFile(image());
    // Offset 80 of a volume descriptor holds the volume size in sectors, stored in both byte
    // orders with the little-endian half first, which le32 reads.
    const uint32_t sectors = le32(bytes, 16 * 2048 + 80);
    // Offset 132 holds the path table's size in bytes. Each descriptor describes its own tree, so
    // the primary at sector 16 and the Joliet one at sector 17 give separate values.
    const uint32_t primaryTable = le32(bytes, 16 * 2048 + 132), jolietTable = le32(bytes, 17 * 2048 + 132);
    // Offset 140 holds the sector of the little-endian path table, which is the one info is
    // expected to print.
    const uint32_t primaryAt = le32(bytes, 16 * 2048 + 140), jolietAt = le32(bytes, 17 * 2048 + 140);
    // The volume date is SOURCE_DATE_EPOCH's, recorded at offset 0 from Greenwich.
    const ToolResult text = runTool({"info", image()});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    // The file's size appears twice, once for the volume and once for the file, so this also
    // requires the declared sectors times 2048 to equal the length of the built file. Labels are
    // padded to a fixed column, and an empty field still gets its line.
    EXPECT_EQ(text.out, "Volume:         SAMPLE_VOL\n"
                        "System:         \n"
                        "Publisher:      \n"
                        "Preparer:       \n"
                        "Application:    ISOKIT 1.0.0\n"
                        "Created:        2021-03-04 05:06:07 UTC\n"
                        "Modified:       2021-03-04 05:06:07 UTC\n"
                        "Volume size:    " +
                            std::to_string(sectors) + " sectors (" + std::to_string(fileBytes) + " bytes); the file holds " +
                            std::to_string(fileBytes) +
                            " bytes\n"
                            "Descriptors:    primary (sector 16), Joliet level 3 (sector 17), terminator (sector 18)\n"
                            "Path tables:    primary " +
                            std::to_string(primaryTable) + " bytes at sector " + std::to_string(primaryAt) + ", Joliet " +
                            std::to_string(jolietTable) + " bytes at sector " + std::to_string(jolietAt) +
                            "\n"
                            "Session start:  sector 0\n"
                            "Names:          Joliet (the Joliet descriptor at sector 17 is the last one read; --iso-names reads the ISO "
                            "9660 tree)\n"
                            "Contents:       4 files, 3 directories, 2060 bytes (2.0 KiB)\n");
    EXPECT_EQ(text.err, "");

    const ToolResult json = runTool({"info", "--json", image()});
    ASSERT_EQ(json.exitCode, 0);
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["volume"], "SAMPLE_VOL");
    EXPECT_EQ(object["created"], "2021-03-04T05:06:07Z");
    EXPECT_EQ(object["volumeBytes"], fileBytes);
    EXPECT_EQ(object["fileBytes"], fileBytes);
    EXPECT_EQ(object["names"], "joliet");
    EXPECT_EQ(object["namesReason"], "the Joliet descriptor at sector 17 is the last one read; --iso-names reads the ISO 9660 tree");
    EXPECT_EQ(object["descriptors"].size(), 3u);
    // Descriptors are listed in sector order: 0 is the primary, 1 the Joliet one and 2 the
    // terminator.
    EXPECT_EQ(object["descriptors"][1]["type"], "joliet");
    EXPECT_EQ(object["descriptors"][1]["level"], 3);
    EXPECT_EQ(object["files"], 4);
    EXPECT_EQ(object["bytes"], 2060);

    // Cut short: the size against the file's.
    TempDir dir;
    // Three sectors, 3 * 2048 = 6144 bytes, go from the end, while the descriptors near the start
    // keep declaring the full size. For info the difference is just something to show, so it exits
    // with 0; check counts a short file as a problem and exits with 1.
    writeFile(dir / "short.iso", bytes.substr(0, bytes.size() - 3 * 2048));
    const ToolResult cut = runTool({"info", dir / "short.iso"});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_NE(cut.out.find("the file holds " + std::to_string(fileBytes - 6144) + " bytes, 6144 fewer\n"), std::string::npos) << cut.out;

    // A directory that cannot be read: the descriptors are shown, the totals are not (exit 1).
    std::string broken = bytes;
    // Offset 2 of a directory record is the extent's sector. 0x00100000 is sector 1048576, or 2
    // GiB into the image, far behind its end. The descriptors are untouched, so info can still
    // print them before the walk fails.
    storeBoth32(broken, jolietRecord(broken, "Beta Dir") + 2, 0x00100000);
    writeFile(dir / "broken.iso", broken);
    const ToolResult failed = runTool({"info", dir / "broken.iso"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.out.find("Volume:         SAMPLE_VOL\n"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("Contents:       not counted: ReadFailed (10) walking the tree below '/'\n"), std::string::npos) << failed.out;
}

TEST(ToolInfo, PlainIso9660AndABootRecord) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    // Without Joliet the terminator moves up to sector 17, and info has to give the missing
    // descriptor as the reason for reading ISO 9660 names.
    ASSERT_EQ(build(dir / "src", dir / "iso.iso", {"--no-joliet"}).exitCode, 0);
    ToolResult result = runTool({"info", dir / "iso.iso"});
    EXPECT_NE(result.out.find("Descriptors:    primary (sector 16), terminator (sector 17)\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Names:          ISO 9660 (the image has no Joliet descriptor)\n"), std::string::npos) << result.out;

    // A boot record between the primary and the Joliet descriptor, as bootable images have it:
    // info lists all three, and the library passes the boot record over and reads Joliet names.
    ASSERT_EQ(build(dir / "src", dir / "joliet.iso").exitCode, 0);
    std::string bytes = readFile(dir / "joliet.iso");
    std::string boot(2048, '\0');
    // A boot record is a descriptor of type 0, followed by the identifier CD001. The explicit
    // length is needed because the text begins with a NUL, at which a plain C string would end.
    boot.replace(0, 6, "\0CD001", 6);
    // The descriptor's version byte, between the identifier and the boot system's name at offset
    // 7.
    boot[6] = 1;
    // Sixteen characters replace sixteen, so the descriptor keeps its 2048 bytes. The rest of the
    // name field stays NUL, and info prints the name without that filling.
    boot.replace(7, 16, "TEST BOOT SYSTEM");
    // Copied out before the next line overwrites sector 17. The descriptor works just as well at
    // sector 18, because the sector numbers in it count from the image's start.
    const std::string joliet = bytes.substr(17 * 2048, 2048);
    bytes.replace(17 * 2048, 2048, boot);
    bytes.replace(18 * 2048, 2048, joliet);  // over the terminator, which a set may lack
    writeFile(dir / "boot.iso", bytes);
    result = runTool({"info", dir / "boot.iso"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Descriptors:    primary (sector 16), boot record (TEST BOOT SYSTEM) (sector 17), Joliet level 3 "
                              "(sector 18)\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Names:          Joliet (the Joliet descriptor at sector 18 is the last one read; --iso-names reads the ISO "
                              "9660 tree)\n"),
              std::string::npos)
        << result.out;
    // The case of the name tells which tree was read: a.txt comes from the Joliet tree, A.TXT from
    // the ISO 9660 one.
    EXPECT_EQ(runTool({"ls", dir / "boot.iso"}).out, "a.txt\n");
    // --iso-names: the library's scan ends at the Joliet descriptor's sector, the boot record passed over.
    EXPECT_EQ(runTool({"ls", "--iso-names", dir / "boot.iso"}).out, "A.TXT\n");
    EXPECT_NE(runTool({"info", "--iso-names", dir / "boot.iso"})
                  .out.find("Names:          ISO 9660 (--iso-names: the primary descriptor at sector 16, not the Joliet one at sector 18)\n"),
              std::string::npos);
}

// ---- check -----------------------------------------------------------------------------------

TEST_F(Sample, CheckOfACleanImage) {
    const ToolResult text = runTool({"check", image()});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_EQ(text.out, image() + ": clean (4 files, 3 directories, 2060 bytes read)\n");
    EXPECT_EQ(text.err, "");
    const ToolResult json = runTool({"check", "--json", image()});
    EXPECT_EQ(json.exitCode, 0);
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["clean"], true);
    // The list is present and empty for a clean image, not left out.
    EXPECT_EQ(object["problems"], nlohmann::json::array());
    EXPECT_EQ(object["files"], 4);
    EXPECT_EQ(object["bytes"], 2060);
}

TEST(ToolCheck, ReportsEachProblemWithItsPath) {
    TempDir dir;
    // A/ to D/ with one file each (A/A.txt, ...), D a big one too; the root holds names made to clash.
    for (const char *name : {"A", "B", "C", "D"}) {
        // The / binds before the +, so TempDir makes the path of "src/" and the name is appended
        // to it as text.
        makeDirectories(dir / "src/" + name);
        writeFile(dir / "src/" + name + "/" + name + ".txt", name);
    }
    writeFile(dir / "src/D/zbig.bin", patternBytes(3, 100000));  // the last file's data in the image
    // The names patched below have the length of their replacements: dupB becomes dupA, zz becomes
    // "..", and sQs becomes s/s.
    writeFile(dir / "src/dupA", "1");
    writeFile(dir / "src/dupB", "2");
    writeFile(dir / "src/zz", "3");
    writeFile(dir / "src/sQs", "4");
    writeFile(dir / "src/odd", "5");
    ASSERT_EQ(build(dir / "src", dir / "good.iso").exitCode, 0);
    const std::string good = readFile(dir / "good.iso");
    // The undamaged image must pass, or the problems expected below could not be put down to the
    // damage.
    ASSERT_EQ(runTool({"check", dir / "good.iso"}).exitCode, 0);
    // The file's data takes 49 sectors at the end of the image. Cutting the image 20 sectors into
    // it therefore keeps 40960 of its 100000 bytes, loses 59040, and touches no other file.
    const uint32_t bigExtent = le32(good, jolietRecord(good, "zbig.bin") + 2);
    // The extents are read before the damage. Patching B's Joliet record leaves both path tables
    // and the ISO 9660 tree as they were, which is how check can still name the old sector and
    // find B.TXT.
    const std::string bExtent = std::to_string(le32(good, jolietRecord(good, "B") + 2));
    const std::string bFileExtent = std::to_string(le32(good, jolietRecord(good, "B.txt") + 2));
    const uint32_t declared = le32(good, 16 * 2048 + 80);

    // One kind of damage and what check should say of it. The lambda patches a copy of the good
    // image in place; in the expected lines '@' is filled in later, when the path and the damaged
    // size are known.
    struct Case {
        const char *name;
        std::function<void(std::string &)> damage;
        std::vector<std::string> problems;  // the lines before the summary
    };
    const Case cases[] = {
        {"unreadable directory: the others are still read; the path tables and the ISO 9660 tree tell what is lost",
         [](std::string &b) { storeBoth32(b, jolietRecord(b, "B") + 2, 0x00100000); },
         {"B: ReadFailed (10) reading the directory: sector 1048576 of '@' lies beyond its end (@ bytes)",
          "B (Joliet tree): the directory's extent is sector " + bExtent + " in both path tables, sector 1048576 in its directory record",
          "B/B.TXT (ISO 9660 tree): the file (sector " + bFileExtent + ", 1 byte) is missing from the Joliet tree; --iso-names reads it"}},
        {"names that cannot be extracted",
         [](std::string &b) {
             // An assertion in here leaves just the lambda, not the test. Each count is 1 since
             // files have no path table entries. The records stay where they were built, so the
             // problems come in the order dupA, sQs, zz, with ".." last.
             ASSERT_EQ(renameInJoliet(b, "dupB", "dupA"), 1u);
             ASSERT_EQ(renameInJoliet(b, "zz", ".."), 1u);
             ASSERT_EQ(renameInJoliet(b, "sQs", "s/s"), 1u);
         },
         {"dupA: the directory holds more than one entry of this name; only one can be extracted",
          "s\\x2fs: the name cannot be a file name here (it is empty, '.', '..' or holds a '/')",
          "..: the name cannot be a file name here (it is empty, '.', '..' or holds a '/')"}},
        {"an entry of another kind",
         [](std::string &b) { b[jolietRecord(b, "odd") + 25] = static_cast<char>(0x80); },
         {"odd: an entry of another kind than file or directory (extract and cat do not write it)"}},
        {"data past the declared volume size",
         [&](std::string &b) {
             // Both descriptors are changed, so that they agree. With bigExtent + 1 sectors
             // declared, just the first sector of zbig.bin lies inside the volume; the image file
             // itself is whole, so its data can still be read and this is the one problem.
             storeBoth32(b, 16 * 2048 + 80, bigExtent + 1);
             storeBoth32(b, 17 * 2048 + 80, bigExtent + 1);
         },
         {"D/zbig.bin: the file's data lies past the volume's declared size (" + std::to_string(bigExtent + 1) + " sectors)"}},
        {"an image cut short inside a file",
         [&](std::string &b) { b.resize((size_t{bigExtent} + 20) * 2048); },
         {"@: the image file holds " + std::to_string((bigExtent + 20) * 2048) + " bytes, " +
              std::to_string((declared - bigExtent - 20) * 2048) + " fewer than the " + std::to_string(declared) +
              " sectors its volume descriptor declares",
          "D/zbig.bin: " + std::to_string(100000 - 20 * 2048) + " bytes of the file lie past the end of the image file"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so damage does not add up.
        std::string bytes = good;
        c.damage(bytes);
        const std::string path = dir / "bad.iso";
        writeFile(path, bytes);
        const ToolResult result = runTool({"check", path});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "");
        const std::vector<std::string> lines = splitLines(result.out);
        // One line for each problem and one for the summary. This has to be fatal, because the
        // loop below indexes lines by the number of expected problems.
        ASSERT_EQ(lines.size(), c.problems.size() + 1) << result.out;
        for (size_t i = 0; i < c.problems.size(); ++i) {
            // '@' stands for the image's path and its size.
            std::string expected = c.problems[i];
            for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@')) {
                // An '@' followed by " bytes)" becomes the size of the damaged image, any other
                // one the path. In "sector 1048576 of '@' lies beyond its end (@ bytes)" the first
                // is thus the path and the second the size.
                expected.replace(at, 1, expected.compare(at + 1, 7, " bytes)") == 0 ? std::to_string(bytes.size()) : path);
            }
            EXPECT_EQ(lines[i], expected);
        }
        // A match at position 0 means the line begins with this text, which fits both "1 problem"
        // and "3 problems".
        EXPECT_EQ(lines.back().rfind(path + ": " + std::to_string(c.problems.size()) + " problem", 0), 0u) << lines.back();
    }
    // Past the unreadable directory the rest of the tree is read, C and D each on its own: every
    // file but B/B.txt.
    std::string bytes = good;
    storeBoth32(bytes, jolietRecord(bytes, "B") + 2, 0x00100000);
    writeFile(dir / "bad.iso", bytes);
    // The tree has 10 files: nine of one byte and zbig.bin, 100009 bytes in all. Without B.txt
    // that leaves 9 files and 100008 bytes. B itself still counts among the 4 directories, though
    // it could not be read.
    EXPECT_NE(runTool({"check", dir / "bad.iso"}).out.find(": 3 problems (9 files, 4 directories, 100008 bytes read)\n"), std::string::npos);

    // JSON names the paths as they are.
    bytes = good;
    renameInJoliet(bytes, "sQs", "s/s");
    writeFile(dir / "bad.iso", bytes);
    const ToolResult json = runTool({"check", "--json", dir / "bad.iso"});
    EXPECT_EQ(json.exitCode, 1);
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["clean"], false);
    ASSERT_EQ(object["problems"].size(), 1u);
    // The text form shows the same name as s\x2fs; here the slash stays a slash.
    EXPECT_EQ(object["problems"][0]["path"], "s/s");
}

// ---- Hostile names ---------------------------------------------------------------------------

// Names holding a newline, an escape sequence, a backslash, and a directory a\b beside a/b.
class HostileNames : public ::testing::Test {
protected:
    // The tree is built with a Q wherever a special character is to go, and the finished image is
    // patched. Each Q gives way to exactly one character, which keeps the lengths equal as
    // renameInJoliet needs.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string src = *dir_ / "src";
        makeDirectories(src + "/a/b");
        makeDirectories(src + "/aQb");
        writeFile(src + "/a/b/f1", "one");
        writeFile(src + "/aQb/f2", "two");
        writeFile(src + "/nlQx", "newline");
        writeFile(src + "/escQ[2J", "escape");
        ASSERT_EQ(build(src, *dir_ / "plain.iso").exitCode, 0);
        std::string bytes = readFile(*dir_ / "plain.iso");
        ASSERT_EQ(renameInJoliet(bytes, "aQb", "a\\b"), 3u);  // its record and its entries in both path tables
        ASSERT_EQ(renameInJoliet(bytes, "nlQx", "nl\nx"), 1u);
        ASSERT_EQ(renameInJoliet(bytes, "escQ[2J", "esc\x1b[2J"), 1u);
        writeFile(image(), bytes);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string image() { return *dir_ / "hostile.iso"; }
    static TempDir *dir_;
};
TempDir *HostileNames::dir_ = nullptr;

TEST_F(HostileNames, ListingsFollowTheTreeAndEscapeNames) {
    // In the output a backslash in a name is doubled, so the C++ literal needs four. Arguments are
    // taken as the plain name, with one backslash. Thus a\b, listed as a\\b, is a different
    // directory from b inside a, and f2 and f1 must each turn up under the right one.
    expectAll({
        {"plain lines escape controls and backslashes",
         {"ls", "-R", image()},
         0,
         "a/\na\\\\b/\nesc\\x1b[2J\nnl\\x0ax\na/b/\na/b/f1\na\\\\b/f2\n",
         ""},
        {"NUL-separated paths keep controls, and escape backslashes as they do slashes",
         {"ls", "-0", "-R", image()},
         0,
         "a/\0a\\\\b/\0esc\x1b[2J\0nl\nx\0a/b/\0a/b/f1\0a\\\\b/f2\0"s,
         ""},
        {"a name with a backslash is one name", {"ls", image(), "a\\b"}, 0, "f2\n", ""},
        {"cat by such names", {"cat", image(), "a\\b/f2", "a/b/f1", "nl\nx"}, 0, "twoonenewline", ""},
        {"messages escape what they quote",
         {"cat", image(), "esc\x1b[2J/x"},
         1,
         "",
         "isokit: 'esc\\x1b[2J' is not a directory\n"},
    });
    const ToolResult json = runTool({"ls", "-R", "--json", image()});
    ASSERT_EQ(json.exitCode, 0);
    std::vector<std::string> paths;
    for (const auto &entry : nlohmann::json::parse(json.out)) paths.push_back(entry["path"]);
    // Parsing removes JSON's own escaping; the doubled backslash that remains is the tool's, as
    // with -0. Directories carry no final slash here.
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "a\\\\b", "esc\x1b[2J", "nl\nx", "a/b", "a/b/f1", "a\\\\b/f2"}));
    EXPECT_EQ(runTool({"check", image()}).exitCode, 0) << "a backslash is a legal character of a file name here";
}

// A file named a/b beside the directory a holding b: -0 and --json give two paths, and a program
// splits each back into its names. DEL and a C1 control are escaped in every form.
TEST(ToolHostileNames, MachineReadablePathsAreUnambiguous) {
    TempDir dir;
    makeDirectories(dir / "src/a");
    writeFile(dir / "src/a/b", "inside");
    writeFile(dir / "src/aRb", "slash");
    writeFile(dir / "src/delQ", "del");
    writeFile(dir / "src/c1Q", "c1");
    ASSERT_EQ(build(dir / "src", dir / "plain.iso").exitCode, 0);
    std::string bytes = readFile(dir / "plain.iso");
    // A slash cannot be part of a file name on the host, so this name can come about only in the
    // image's bytes.
    ASSERT_EQ(renameInJoliet(bytes, "aRb", "a/b"), 1u);
    ASSERT_EQ(renameInJoliet(bytes, "delQ", "del\x7f"), 1u);
    ASSERT_EQ(renameInJoliet(bytes, "c1Q", "c1\x85"), 1u);  // U+0085, C2 85 in UTF-8
    writeFile(dir / "odd.iso", bytes);
    const std::string image = dir / "odd.iso";
    // The slash inside a name is written as \x2f, so a path split at '/' gives the true names:
    // "a\x2fb" is one name, "a/b" is two. Plain lines also escape the control characters, byte by
    // byte in UTF-8, while -0 passes them on.
    expectAll({
        {"plain lines", {"ls", "-R", image}, 0, "a/\na\\x2fb\nc1\\xc2\\x85\ndel\\x7f\na/b\n", ""},
        {"NUL-separated", {"ls", "-0", "-R", image}, 0, "a/\0a\\x2fb\0c1\xc2\x85\0del\x7f\0a/b\0"s, ""},
    });
    const ToolResult json = runTool({"ls", "-R", "--json", image});
    ASSERT_EQ(json.exitCode, 0);
    // Raw, the text holds no control character at all.
    EXPECT_EQ(json.out.find('\x7f'), std::string::npos) << json.out;
    // The raw text is searched because parsing would hide the difference: an escaped and an
    // unescaped control character of these kinds give the same string afterwards.
    EXPECT_EQ(json.out.find("\xc2\x85"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"path\":\"del\\u007f\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"path\":\"c1\\u0085\""), std::string::npos) << json.out;
    std::vector<std::string> paths;
    for (const auto &entry : nlohmann::json::parse(json.out)) paths.push_back(entry["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "a\\x2fb", "c1\xc2\x85", "del\x7f", "a/b"}));
}

TEST(ToolHostileNames, AnEmptyDirectoryWhosePathReadsAlikeIsNamedAsAmbiguous) {
    // a/b is empty, so the walk shows nothing of it; the directory a\b beside a then comes with
    // the same joined path, and no walk can tell which of the two it is.
    TempDir dir;
    makeDirectories(dir / "src/a/b");
    makeDirectories(dir / "src/aQb");
    writeFile(dir / "src/aQb/f2", "two");
    ASSERT_EQ(build(dir / "src", dir / "plain.iso").exitCode, 0);
    std::string bytes = readFile(dir / "plain.iso");
    // Three places again: the directory's record and its entry in each of the two path tables.
    ASSERT_EQ(renameInJoliet(bytes, "aQb", "a\\b"), 3u);
    writeFile(dir / "hostile.iso", bytes);
    const ToolResult result = runTool({"ls", "-R", dir / "hostile.iso"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "isokit: warning: directory names holding a '\\' make two directories' paths read alike, one of them "
                          "empty; the walk does not say which of them it showed, so entries may be listed under the wrong one\n");
    // The entries are a, a\b, a/b and f2, one line each. Just their number is checked, since the
    // warning says that f2 may be listed under the wrong directory.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 4) << result.out;
    // Named directly, each is what it is.
    EXPECT_EQ(runTool({"ls", dir / "hostile.iso", "a\\b", "a/b"}).out, "a\\\\b/f2\n");
    // A tree without such names says nothing.
    EXPECT_EQ(runTool({"ls", "-R", dir / "plain.iso"}).err, "");
}

// ---- build --exclude, --follow-symlinks ------------------------------------------------------

TEST(ToolBuildSelection, ExcludeAndFollowSymlinks) {
    TempDir dir;
    const std::string src = dir / "src";
    makeDirectories(src + "/sub/deep");
    makeDirectories(src + "/build");
    makeDirectories(dir / "outside");
    writeFile(src + "/a.txt", "a");
    writeFile(src + "/x.o", "o");
    writeFile(src + "/sub/y.o", "o");
    writeFile(src + "/sub/keep.c", "k");
    writeFile(src + "/build/z", "z");
    writeFile(dir / "outside/target.txt", "target");
    // A relative target is resolved from the directory holding the link, so this leads to outside,
    // next to src. Its content can reach the image only through a link.
    ASSERT_EQ(::symlink("../outside/target.txt", (src + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", (src + "/linkdir").c_str()), 0);
    // Leads from src/sub back to src, so following it would never come to an end.
    ASSERT_EQ(::symlink("..", (src + "/sub/loop").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (src + "/dangling").c_str()), 0);

    // Options for one build, the recursive listing of the image it makes, and the patterns that
    // should be reported as unused, in the order given.
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string listing;
        std::vector<std::string> unmatched;  // the patterns said to have matched nothing
    };
    const Case cases[] = {
        {"a name pattern at any depth, a directory with its subtree",
         {"--exclude", "*.o", "--exclude", "build"},
         "a.txt\nsub/\nsub/deep/\nsub/keep.c\n", {}},
        {"a path pattern", {"--exclude", "sub/*"}, "a.txt\nbuild/\nsub/\nx.o\nbuild/z\n", {}},
        {"a path pattern does not match the name alone", {"--exclude", "deep/keep.c"},
         "a.txt\nbuild/\nsub/\nx.o\nbuild/z\nsub/deep/\nsub/keep.c\nsub/y.o\n", {"deep/keep.c"}},
        {"two patterns for one file both count", {"--exclude", "*.o", "--exclude", "x.o", "--exclude", "*.none"},
         "a.txt\nbuild/\nsub/\nbuild/z\nsub/deep/\nsub/keep.c\n", {"*.none"}},
        {"links followed",
         {"--follow-symlinks", "--exclude", "*.o", "--exclude", "build"},
         "a.txt\nlink.txt\nlinkdir/\nsub/\nlinkdir/target.txt\nsub/deep/\nsub/keep.c\n", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The image is written beside src, not into it, so it does not end up in the next case's
        // image.
        const ToolResult built = build(src, dir / "a.iso", c.options);
        ASSERT_EQ(built.exitCode, 0) << built.err;
        EXPECT_EQ(runTool({"ls", "-R", dir / "a.iso"}).out, c.listing);
        std::string warnings;
        // Other warnings may be present, such as those for skipped links when links are followed,
        // so just the lines about unused patterns are gathered and compared.
        for (const std::string &line : splitLines(built.err)) {
            if (line.find("matched nothing") != std::string::npos) warnings += line + "\n";
        }
        std::string expected;
        for (const std::string &pattern : c.unmatched) {
            expected += "isokit: warning: --exclude '" + pattern + "' matched nothing in '" + src + "'\n";
        }
        EXPECT_EQ(warnings, expected);
    }
    const ToolResult followed = build(src, dir / "b.iso", {"--follow-symlinks"});
    // A link that cannot be followed is left out with a warning that gives the reason. The whole
    // of standard error is compared, so the two good links must pass without a word.
    EXPECT_EQ(followed.err, "isokit: warning: skipping symbolic link '" + src + "/dangling': No such file or directory\n"
                            "isokit: warning: skipping symbolic link '" + src + "/sub/loop': it leads back to a directory above it\n");
    // Both paths lead to the same six bytes, one through a link to the file and one through a link
    // to its directory, and the image holds the content under each.
    EXPECT_EQ(runTool({"cat", dir / "b.iso", "link.txt", "linkdir/target.txt"}).out, "targettarget");
}

}  // namespace
}  // namespace tooltest
