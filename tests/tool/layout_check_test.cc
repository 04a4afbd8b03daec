// layout_check_test.cc -- `isokit check` on images damaged in one place each where the library's
// walk sees nothing wrong: path tables, loops, shared sectors, the two trees against each other,
// the descriptors' fields and the volume size. Each case starts from one valid image.
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_runner.h"

namespace tooltest {
namespace {

// Damages copies of one valid image at chosen places and compares the lines that `isokit check`
// prints for them. Image finds those places by following the image's own structures, from a volume
// descriptor to directory records or path table records, and the store helpers overwrite fields
// there without changing the image's length. The fixture builds the image once and keeps it
// unchanged; expectProblems copies it for each case, applies the damage, writes the copy out and
// runs the tool. Sector numbers in the expected messages are read from the good image. The last
// tests run the tool directly, for JSON output and for reading through --iso-names.
enum Tree { kIso = 0, kJoliet = 1 };

uint32_t be32(const std::string &bytes, size_t offset) {
    uint32_t value = 0;
    // Without the cast, a byte of 0x80 or more could be a negative char, whose sign bits would
    // overwrite the higher bytes already gathered.
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// value's width bytes at offset, little-endian or big-endian.
void storeLe(std::string &bytes, size_t offset, uint32_t value, size_t width) {
    // The lowest byte goes first: 4096 in two bytes is 00 10.
    for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}
void storeBe(std::string &bytes, size_t offset, uint32_t value, size_t width) {
    // Fills the field from its last byte backwards, so 12345 in four bytes is 00 00 30 39.
    for (size_t i = 0; i < width; ++i) bytes[offset + width - 1 - i] = static_cast<char>(value >> (8 * i));
}


// An image's bytes and where its structures lie, found here by reading them field by field.
struct Image {
    std::string bytes;

    // The primary (type 1) or the Joliet (type 2) volume descriptor's offset.
    size_t descriptor(Tree tree) const {
        // Volume descriptors start at sector 16. The first sector with the wanted type byte is
        // taken; the search gives up at sector 32.
        for (size_t sector = 16; sector < 32; ++sector) {
            if (bytes[sector * 2048] == (tree == kIso ? 1 : 2)) return sector * 2048;
        }
        // This marks the test as failed but does not stop it, so the caller goes on with offset 0.
        ADD_FAILURE() << "no descriptor of that tree";
        return 0;
    }
    // The root's directory record is embedded at byte 156 of the descriptor, and a record's extent
    // is at +2.
    uint32_t rootExtent(Tree tree) const { return le32(bytes, descriptor(tree) + 156 + 2); }
    // The offset of the directory record at path ({} is the root's record in the descriptor).
    size_t record(Tree tree, const std::vector<std::string> &path) const {
        // Starts at the root's record and goes down one name at a time. Each record found gives
        // the extent and size of the directory to search for the next name, so an empty path
        // returns the root's record itself.
        size_t at = descriptor(tree) + 156;
        for (const std::string &name : path) {
            // Joliet records its identifiers in UCS-2, so the plain name has to be converted
            // before the bytes can be compared.
            const std::string id = tree == kJoliet ? ucs2(name) : name;
            const size_t start = size_t{le32(bytes, at + 2)} * 2048, end = start + le32(bytes, at + 10);
            // 0 stands for "not found yet"; it cannot be a real result, because directories lie
            // behind the descriptors.
            size_t found = 0;
            for (size_t r = start; r < end && found == 0;) {
                const size_t length = static_cast<unsigned char>(bytes[r]);
                // Records do not cross a sector boundary, so a zero length means that the rest of
                // this sector is padding. From byte 6096, for example, the search goes on at 3 *
                // 2048 = 6144. Adding the zero length instead would loop for ever.
                if (length == 0) {
                    r = (r / 2048 + 1) * 2048;
                    continue;
                }
                const std::string recorded = bytes.substr(r + 33, static_cast<unsigned char>(bytes[r + 32]));
                // Files may be recorded with a version, so the caller can ask for "TOP.TXT" and
                // still find "TOP.TXT;1".
                if (recorded == id || recorded == id + ";1") found = r;
                r += length;
            }
            if (found == 0) ADD_FAILURE() << "no record " << name;
            at = found;
        }
        return at;
    }
    uint32_t extent(Tree tree, const std::vector<std::string> &path) const { return le32(bytes, record(tree, path) + 2); }
    size_t pathTableBytes(Tree tree) const { return le32(bytes, descriptor(tree) + 132); }
    size_t pathTable(Tree tree, char type) const {
        const size_t d = descriptor(tree);
        // The type-L table's sector is recorded little-endian at 140, the type-M table's
        // big-endian at 148.
        return size_t{type == 'L' ? le32(bytes, d + 140) : be32(bytes, d + 148)} * 2048;
    }
    // The offset of path table record number (1-based).
    size_t pathRecord(Tree tree, char type, size_t number) const {
        size_t at = pathTable(tree, type);
        for (size_t k = 1; k < number; ++k) {
            const size_t n = static_cast<unsigned char>(bytes[at]);
            // A record has 8 fixed bytes, then the identifier, then a padding byte if the
            // identifier's length is odd. A one-letter name takes 10 bytes in either tree: 8 + 1 +
            // 1 in ISO 9660 and 8 + 2 in Joliet. Lengths can differ, so the table has to be walked
            // from its start.
            at += 8 + n + n % 2;
        }
        return at;
    }
};

// A path table record's extent in both tables of a tree.
void storePathExtent(Image &image, Tree tree, size_t number, uint32_t sector) {
    // Both tables hold the same records in the same order and differ in byte order, so one record
    // number serves for both.
    storeLe(image.bytes, image.pathRecord(tree, 'L', number) + 2, sector, 4);
    storeBe(image.bytes, image.pathRecord(tree, 'M', number) + 2, sector, 4);
}

// Renames the one-letter ISO 9660 directory at path, path table record number, in its record and
// both tables.
void renameIso(Image &image, const std::vector<std::string> &path, size_t number, const char *name) {
    // The new name must be one character as well, so that nothing behind it moves. Afterwards
    // record() finds the directory only under its new name, while path table records are still
    // found by number.
    image.bytes.replace(image.record(kIso, path) + 33, 1, name);
    for (const char type : {'L', 'M'}) image.bytes.replace(image.pathRecord(kIso, type, number) + 8, 1, name);
}

// a/one.txt, a/b/c/deep.txt, top.txt, y/why.txt, z/zed.txt: path table records 1 root, 2 a, 3 y,
// 4 z, 5 a/b, 6 a/b/c.
class DamagedImages : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the source tree is built into an image a single time. The
    // tests share the result and must work on copies of it.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string src = *dir_ / "src";
        makeDirectories(src + "/a/b/c");
        makeDirectories(src + "/y");
        makeDirectories(src + "/z");
        writeFile(src + "/a/one.txt", "one");
        writeFile(src + "/a/b/c/deep.txt", "deep");
        writeFile(src + "/top.txt", "top");
        writeFile(src + "/y/why.txt", "why");
        writeFile(src + "/z/zed.txt", "zed");
        // The assertion ends the setup here if the build fails, before an image file is read that
        // may not be there.
        ASSERT_EQ(build(src, *dir_ / "good.iso").exitCode, 0);
        good_ = new Image{readFile(*dir_ / "good.iso")};
    }
    static void TearDownTestSuite() {
        delete good_;
        delete dir_;
        good_ = nullptr;
        dir_ = nullptr;
    }

    struct Case {
        const char *name;
        // Receives the case's own copy and may change it freely.
        std::function<void(Image &)> damage;
        std::vector<std::string> problems;  // the lines before the summary, "@" for the image's path
    };

    static void expectProblems(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // A fresh copy per case keeps one case's damage out of the next.
            Image image = *good_;
            c.damage(image);
            const std::string path = *dir_ / "bad.iso";
            writeFile(path, image.bytes);
            const ToolResult result = runTool({"check", path});
            EXPECT_EQ(result.exitCode, 1);
            // Problems found in an image are results, so they belong on standard output and the
            // error stream stays empty.
            EXPECT_EQ(result.err, "");
            std::vector<std::string> got = splitLines(result.out);
            ASSERT_FALSE(got.empty());
            // The summary's count must match the number of lines listed. Only the start is
            // compared, ending in "problem", so that both the singular and the plural fit.
            EXPECT_EQ(got.back().rfind(path + ": " + std::to_string(c.problems.size()) + " problem", 0), 0u) << got.back();
            got.pop_back();
            std::vector<std::string> expected = c.problems;
            for (std::string &line : expected) {
                // The search starts again from the beginning of the line after each replacement,
                // so the path itself must not contain '@'.
                for (size_t at = line.find('@'); at != std::string::npos; at = line.find('@')) line.replace(at, 1, path);
            }
            // Compares the order of the lines too, not only their text.
            EXPECT_EQ(got, expected);
        }
    }

    static const Image &good() { return *good_; }
    static TempDir *dir_;
    static Image *good_;
};
TempDir *DamagedImages::dir_ = nullptr;
Image *DamagedImages::good_ = nullptr;

TEST_F(DamagedImages, TheUndamagedImageIsClean) {
    const ToolResult result = runTool({"check", *dir_ / "good.iso"});
    EXPECT_EQ(result.exitCode, 0);
    // The files hold 3 + 4 + 3 + 3 + 3 = 16 bytes. The directories are a, a/b, a/b/c, y and z; the
    // root is not counted.
    EXPECT_EQ(result.out, *dir_ / "good.iso" + ": clean (5 files, 5 directories, 16 bytes read)\n");
}

TEST_F(DamagedImages, PathTablesAreHeldAgainstTheTree) {
    const Image &g = good();
    const auto zeroTables = [](Image &i, Tree tree) {
        // Replaces as many bytes as it takes out, so the structures behind the table stay where
        // they are.
        for (const char type : {'L', 'M'}) i.bytes.replace(i.pathTable(tree, type), i.pathTableBytes(tree), i.pathTableBytes(tree), '\0');
    };
    const auto damaged = [](const char *tree, char type, const std::string &what) {
        return fmt::format("/ ({} tree): the type-{} path table is damaged: {}", tree, type, what);
    };
    // A zeroed record has an identifier length of 0, which no real record has; even the root's
    // identifier is one byte long.
    const std::string empty = "record 1 (byte 0) has an empty identifier, so the table is zeroed or overwritten from there on";
    // The same damage in both tables is expected as one line that names both, damage in one table
    // as a line naming its type. The parent number case sets record 5, a/b, to parent 3, which is
    // y. Taking 10 bytes off the ISO 9660 tables' size cuts off exactly record 6, A/B/C.
    expectProblems({
        {"both path tables of both trees zeroed",
         [&](Image &i) {
             zeroTables(i, kIso);
             zeroTables(i, kJoliet);
         },
         {damaged("ISO 9660", 'L', empty), damaged("ISO 9660", 'M', empty), damaged("Joliet", 'L', empty), damaged("Joliet", 'M', empty)}},
        {"random bytes over the Joliet tables",
         [](Image &i) {
             const std::string noise = patternBytes(7, i.pathTableBytes(kJoliet));
             // The noise has the table's own length, six records of 10 bytes, hence the 60 bytes
             // in the messages.
             for (const char type : {'L', 'M'}) i.bytes.replace(i.pathTable(kJoliet, type), noise.size(), noise);
         },
         {damaged("Joliet", 'L', "record 1 (byte 0) runs past the table's recorded size of 60 bytes"),
          damaged("Joliet", 'M', "record 1 (byte 0) runs past the table's recorded size of 60 bytes")}},
        {"a directory's extent wrong in both tables",
         [](Image &i) { storePathExtent(i, kJoliet, 3, 1000); },
         {fmt::format("y (Joliet tree): the directory's extent is sector 1000 in both path tables, sector {} in its directory record",
                      g.extent(kJoliet, {"y"}))}},
        {"a parent number wrong in the type-M table alone",
         [](Image &i) { storeBe(i.bytes, i.pathRecord(kJoliet, 'M', 5) + 6, 3, 2); },
         {"a/b (Joliet tree): the directory's parent is y in the type-M path table (parent number 3, record 5)"}},
        {"a name wrong in both tables",
         [](Image &i) {
             // The identifier begins at byte 8 of a path table record and is a single byte for
             // this ISO 9660 directory.
             for (const char type : {'L', 'M'}) i.bytes.replace(i.pathRecord(kIso, type, 4) + 8, 1, "Q");
         },
         {"Z (ISO 9660 tree): the directory is named 'Q' in both path tables (record 4)"}},
        {"two directories of one level in the other order",
         [](Image &i) {
             for (const char type : {'L', 'M'}) {
                 // Both records are 10 bytes long, so they can change places without moving the
                 // records behind them. Neither directory has subdirectories, so no parent number
                 // refers to the records swapped.
                 const size_t y = i.pathRecord(kJoliet, type, 3), z = i.pathRecord(kJoliet, type, 4);
                 // Kept aside because the next line overwrites it.
                 const std::string first = i.bytes.substr(y, 10);
                 i.bytes.replace(y, 10, i.bytes.substr(z, 10));
                 i.bytes.replace(z, 10, first);
             }
         },
         {"z (Joliet tree): the directories stand out of the tree's order in both path tables: this one is record 3, where the tree has y"}},
        {"the last directory left out of the tables' size",
         [](Image &i) { storeBoth32(i.bytes, i.descriptor(kIso) + 132, static_cast<uint32_t>(i.pathTableBytes(kIso) - 10)); },
         {fmt::format("A/B/C (ISO 9660 tree): the directory (sector {}) is missing from both path tables", g.extent(kIso, {"A", "B", "C"}))}},
        {"a name wrong in one table",
         [](Image &i) { i.bytes.replace(i.pathRecord(kJoliet, 'L', 5) + 8, 2, ucs2("x")); },
         {"a/b (Joliet tree): the directory is named 'x' in the type-L path table (record 5)"}},
        {"a directory listed that the tree does not hold",
         [](Image &i) {
             // Name and extent are both changed, so nothing ties the record to a/b any more: it
             // counts as an unknown directory, and a/b as missing. Record 6 still names record 5
             // as its parent, which is why each line mentions one more directory below.
             for (const char type : {'L', 'M'}) i.bytes.replace(i.pathRecord(kJoliet, type, 5) + 8, 2, ucs2("x"));
             storePathExtent(i, kJoliet, 5, 1000);
         },
         {"a/x (Joliet tree): a directory that the tree does not hold is listed in both path tables (sector 1000, record 5), "
          "with 1 more directory listed below it",
          fmt::format("a/b (Joliet tree): the directory (sector {}) is missing from both path tables, with 1 more directory below it",
                      g.extent(kJoliet, {"a", "b"}))}},
    });
}

TEST_F(DamagedImages, LoopsAndSharedSectorsAreFound) {
    const Image &g = good();
    const auto point = [](Tree tree, std::vector<std::string> path, std::function<uint32_t(const Image &)> sector) {
        // Captures by value, because the path and the sector function are gone by the time the
        // damage runs. The sector is worked out on the case's copy before it is overwritten, and
        // both byte orders are written so that the halves agree.
        return [=](Image &i) { storeBoth32(i.bytes, i.record(tree, path) + 2, sector(i)); };
    };
    // A directory that loops or shares an extent is not entered, so besides the bad extent itself
    // the other tree's directory is reported as having no counterpart. In the last case the
    // table's location points at Y, whose first byte is the length of its '.' record and not 0, so
    // the message differs from that for a zeroed table.
    expectProblems({
        {"a subdirectory whose extent is the root's",
         point(kJoliet, {"a", "b"}, [](const Image &i) { return i.rootExtent(kJoliet); }),
         {fmt::format("a/b (Joliet tree): the directory's extent (sector {}) is that of the root, a directory above it: the tree loops here",
                      g.rootExtent(kJoliet)),
          "A/B (ISO 9660 tree): the directory, with the 1 file below it, is missing from the Joliet tree; --iso-names reads it"}},
        {"a subdirectory whose extent is its parent's",
         point(kIso, {"A", "B", "C"}, [](const Image &i) { return i.extent(kIso, {"A", "B"}); }),
         {fmt::format("A/B/C (ISO 9660 tree): the directory's extent (sector {}) is that of A/B, a directory above it: the tree loops here",
                      g.extent(kIso, {"A", "B"})),
          "a/b/c (Joliet tree): the directory, with the 1 file below it, is missing from the ISO 9660 tree"}},
        {"two directories with one extent",
         point(kJoliet, {"z"}, [](const Image &i) { return i.extent(kJoliet, {"y"}); }),
         {fmt::format("z (Joliet tree): the directory's extent (sector {}) is that of the directory y: two directories share it",
                      g.extent(kJoliet, {"y"})),
          "Z (ISO 9660 tree): the directory, with the 1 file below it, is missing from the Joliet tree; --iso-names reads it"}},
        {"a file whose data lies over a directory",
         point(kJoliet, {"top.txt"}, [](const Image &i) { return i.extent(kJoliet, {"y"}); }),
         {fmt::format("top.txt (Joliet tree): the file lies at sector {} and holds 3 bytes, but in the ISO 9660 tree (TOP.TXT) at sector {} with 3 bytes",
                      g.extent(kJoliet, {"y"}), g.extent(kIso, {"TOP.TXT"})),
          fmt::format("y (Joliet tree): the directory shares sector {} with the file top.txt of the Joliet tree", g.extent(kJoliet, {"y"}))}},
        {"a path table over a directory",
         [](Image &i) { storeLe(i.bytes, i.descriptor(kIso) + 140, i.extent(kIso, {"Y"}), 4); },
         {"/ (ISO 9660 tree): the type-L path table is damaged: its first record is not the root's (identifier 0x00, parent number 1)",
          fmt::format("Y (ISO 9660 tree): the directory shares sector {} with the type-L path table of the ISO 9660 tree", g.extent(kIso, {"Y"}))}},
    });
}

TEST_F(DamagedImages, TheTreesAreHeldAgainstEachOther) {
    const Image &g = good();
    // Zeroing a directory takes its entries out of the tree but leaves the path tables as they
    // were, so a/b is then listed there without being in the tree. In the size case the extent is
    // left alone, and both trees give the same sector with different lengths.
    expectProblems({
        {"the first sector of a Joliet directory zeroed",
         [](Image &i) { i.bytes.replace(size_t{i.extent(kJoliet, {"a"})} * 2048, 2048, 2048, '\0'); },
         {"a (Joliet tree): the directory does not begin with its own record ('.'): its first sector is zeroed or overwritten, "
          "or the record pointing at it gives the wrong sector",
          fmt::format("a/b (Joliet tree): a directory that the tree does not hold is listed in both path tables (sector {}, record 5), "
                      "with 1 more directory listed below it",
                      g.extent(kJoliet, {"a", "b"})),
          fmt::format("A/ONE.TXT (ISO 9660 tree): the file (sector {}, 3 bytes) is missing from the Joliet tree; --iso-names reads it", g.extent(kIso, {"A", "ONE.TXT"})),
          "A/B (ISO 9660 tree): the directory, with the 1 file below it, is missing from the Joliet tree; --iso-names reads it"}},
        {"a file's size differs between the trees",
         [](Image &i) { storeBoth32(i.bytes, i.record(kIso, {"Z", "ZED.TXT"}) + 10, 2); },
         {fmt::format("z/zed.txt (Joliet tree): the file lies at sector {0} and holds 3 bytes, but in the ISO 9660 tree (Z/ZED.TXT) at sector {0} "
                      "with 2 bytes",
                      g.extent(kJoliet, {"z", "zed.txt"}))}},
        {"a directory paired as the one left on each side, a file by its name",
         [](Image &i) {
             // After these three changes y and Q share neither a name nor their file's location
             // and size. They can still be paired as the only directories left over, and why.txt
             // then by its name. The expected sector is read from the good image, where Y still
             // has its name.
             renameIso(i, {"Y"}, 3, "Q");
             storeBoth32(i.bytes, i.record(kJoliet, {"y", "why.txt"}) + 2, i.extent(kJoliet, {"top.txt"}));
             storeBoth32(i.bytes, i.record(kJoliet, {"y", "why.txt"}) + 10, 1);
         },
         {fmt::format("y/why.txt (Joliet tree): the file lies at sector {} and holds 1 byte, but in the ISO 9660 tree (Q/WHY.TXT) at sector {} "
                      "with 3 bytes",
                      g.extent(kJoliet, {"top.txt"}), g.extent(kIso, {"Y", "WHY.TXT"}))}},
    });
}

TEST_F(DamagedImages, DirectoriesOfOtherNamesArePairedByTheFilesBelowThem) {
    // Q and R against y and z: no names alike, two of each left; their files pair them.
    Image image = good();
    // Q and R keep the order of the directories in the path tables: A, then Q, then R.
    renameIso(image, {"Y"}, 3, "Q");
    renameIso(image, {"Z"}, 4, "R");
    writeFile(*dir_ / "renamed.iso", image.bytes);
    const ToolResult result = runTool({"check", *dir_ / "renamed.iso"});
    // Different names in the two trees are no problem as long as the contents can be paired.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, *dir_ / "renamed.iso" + ": clean (5 files, 5 directories, 16 bytes read)\n");
}

TEST_F(DamagedImages, DescriptorFieldsAreChecked) {
    const Image &g = good();
    // The volume space size is at byte 80 of the descriptor, little-endian first, with its
    // big-endian half at 84.
    const uint32_t volume = le32(g.bytes, 16 * 2048 + 80);
    // Sector 16 holds the primary descriptor and sector 17 the Joliet one, with the offsets
    // counted from their starts. Sector 0 as a path table's location brings two lines: the
    // location itself is wrong, and the bytes read there do not form a table. Byte 25 of the root
    // record holds its flags.
    expectProblems({
        {"the halves of the volume space size disagree",
         [](Image &i) { storeBe(i.bytes, 16 * 2048 + 84, 12345, 4); },
         {fmt::format("@: the volume space size in the primary volume descriptor (sector 16) reads {} in its little-endian half and 12345 in its "
                      "big-endian one",
                      volume)}},
        {"a logical block size of 4096",
         [](Image &i) {
             // Both halves are changed alike, so that the size is the only thing wrong and no
             // disagreement is reported with it.
             storeLe(i.bytes, 17 * 2048 + 128, 4096, 2);
             storeBe(i.bytes, 17 * 2048 + 130, 4096, 2);
         },
         {"@: the Joliet volume descriptor (sector 17) gives a logical block size of 4096 bytes; readers work in blocks of 2048"}},
        {"a path table inside the system area",
         [](Image &i) { storeBe(i.bytes, 16 * 2048 + 148, 0, 4); },
         {"@: the primary volume descriptor (sector 16) places its type-M path table at sector 0, before the end of the volume descriptor set "
          "(sector 19)",
          "/ (ISO 9660 tree): the type-M path table is damaged: record 1 (byte 0) has an empty identifier, so the table is zeroed or "
          "overwritten from there on"}},
        {"a root record without the directory flag",
         [](Image &i) { i.bytes[17 * 2048 + 156 + 25] = 0; },
         {"@: the root directory record in the Joliet volume descriptor (sector 17) is malformed (length 34, identifier length 1, flags 0x00); "
          "it should be a 34-byte directory record with the identifier 0x00"}},
        {"the Joliet descriptor declares another volume size",
         [](Image &i) { storeBoth32(i.bytes, 17 * 2048 + 80, 100); },
         {fmt::format("@: the Joliet volume descriptor (sector 17) declares a volume of 100 sectors, the primary volume descriptor (sector 16) one of {}",
                      volume)}},
    });
}

TEST_F(DamagedImages, TheVolumeSizeCoversEveryStructure) {
    // isokit's layout: the ISO 9660 directories and path tables, the Joliet ones, then the data. A
    // volume ending before the Joliet path tables loses them, the files' data too (which the walk
    // reports itself).
    const Image &g = good();
    // A volume of l sectors ends at sector l - 1, just before the Joliet type-L table. Each table
    // fits into one sector, so the type-M table's sector m is also the one where it ends.
    const uint32_t l = static_cast<uint32_t>(g.pathTable(kJoliet, 'L') / 2048), m = static_cast<uint32_t>(g.pathTable(kJoliet, 'M') / 2048);
    std::vector<std::string> expected;
    // These stand in the order the check reports them, the root's own file before those in
    // subdirectories. The data lies behind the path tables, so no file escapes the cut.
    for (const char *file : {"top.txt", "a/one.txt", "a/b/c/deep.txt", "y/why.txt", "z/zed.txt"}) {
        expected.push_back(fmt::format("{}: the file's data lies past the volume's declared size ({} sectors)", file, l));
    }
    expected.push_back(
        fmt::format("@: the volume's declared size ({} sectors) ends before the type-M path table of the Joliet tree, which ends at sector {}, "
                    "and 1 other structure lies past it too",
                    l, m));
    expectProblems({{"a volume that ends before the Joliet path tables",
                     [&](Image &i) {
                         // The same size goes into both descriptors and both halves; otherwise
                         // their disagreement would add lines of its own.
                         storeBoth32(i.bytes, 16 * 2048 + 80, l);
                         storeBoth32(i.bytes, 17 * 2048 + 80, l);
                     },
                     expected}});
}

TEST_F(DamagedImages, JsonNamesTheTreeOfEachProblem) {
    Image image = good();
    // One damaged extent gives two problems: the loop in the Joliet tree, and the ISO 9660
    // directory left without a counterpart.
    storeBoth32(image.bytes, image.record(kJoliet, {"a", "b"}) + 2, image.rootExtent(kJoliet));
    writeFile(*dir_ / "loop.iso", image.bytes);
    const ToolResult result = runTool({"check", "--json", *dir_ / "loop.iso"});
    EXPECT_EQ(result.exitCode, 1);
    const nlohmann::json object = nlohmann::json::parse(result.out);
    EXPECT_EQ(object["clean"], false);
    // Stops the test if the number is wrong, since the lines below index both entries.
    ASSERT_EQ(object["problems"].size(), 2u);
    EXPECT_EQ(object["problems"][0]["path"], "a/b");
    EXPECT_EQ(object["problems"][0]["tree"], "joliet");
    EXPECT_EQ(object["problems"][1]["path"], "A/B");
    // The path is spelled as in the tree it belongs to, "A/B" here against "a/b" above.
    EXPECT_EQ(object["problems"][1]["tree"], "iso9660");
}

// The first sector of the Joliet directory a zeroed: the Joliet tree loses a/one.txt and a/b, the
// ISO 9660 tree holds everything, and --iso-names reads it.
TEST_F(DamagedImages, IsoNamesReadTheIso9660TreeOfADamagedJolietTree) {
    Image image = good();
    image.bytes.replace(size_t{image.extent(kJoliet, {"a"})} * 2048, 2048, 2048, '\0');
    const std::string path = *dir_ / "joliet-damaged.iso";
    writeFile(path, image.bytes);
    const std::string out = *dir_ / "iso-names-out";
    struct Command {
        const char *name;
        std::vector<std::string> args;
        // The exact standard output expected; for info it is not used, because that command is
        // checked by single lines.
        std::string out;
    };
    // Under A lie one.txt and deep.txt, 3 + 4 = 7 bytes, and the directories B and C, with A
    // itself not counted. cat joins the files in the order of its arguments, hence "deepone".
    const Command commands[] = {
        {"ls", {"ls", "-R", "--iso-names", path}, "A/\nTOP.TXT\nY/\nZ/\nA/B/\nA/ONE.TXT\nA/B/C/\nA/B/C/DEEP.TXT\nY/WHY.TXT\nZ/ZED.TXT\n"},
        {"du", {"du", "--iso-names", path, "A"}, "2 files, 2 directories, 7 bytes (7 B)\n"},
        {"cat", {"cat", "--iso-names", path, "A/B/C/DEEP.TXT", "A/ONE.TXT"}, "deepone"},
        {"extract", {"extract", "--iso-names", path, "A", "-C", out, "-q"}, ""},
        {"info", {"info", "--iso-names", path}, ""},
    };
    for (const Command &c : commands) {
        SCOPED_TRACE(c.name);
        const ToolResult result = runTool(c.args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // info prints more than these two lines, so they are searched for within its output.
        if (c.args[0] == "info") {
            EXPECT_NE(result.out.find("Names:          ISO 9660 (--iso-names: the primary descriptor at sector 16, not the Joliet one at sector "
                                      "17)\n"),
                      std::string::npos)
                << result.out;
            EXPECT_NE(result.out.find("Contents:       5 files, 5 directories, 16 bytes (16 B)\n"), std::string::npos) << result.out;
        } else {
            EXPECT_EQ(result.out, c.out);
        }
    }
    // Extracting the directory A puts its contents straight into the output directory, without an
    // A above them.
    EXPECT_EQ(readFile(out + "/B/C/DEEP.TXT"), "deep");
    EXPECT_EQ(readFile(out + "/ONE.TXT"), "one");
    // Without it, the Joliet tree as it is now (the library reads on into a/b's sector, so that
    // a/b/c shows up as a/c), and info says why that tree is read.
    EXPECT_EQ(runTool({"ls", path, "a"}).out, "c/\n");
    EXPECT_NE(runTool({"info", path}).out.find("Names:          Joliet (the Joliet descriptor at sector 17 is the last one read; --iso-names "
                                                "reads the ISO 9660 tree)\n"),
              std::string::npos);
    // check walks the ISO 9660 tree, every file of it read, and still finds the Joliet tree's damage.
    const ToolResult check = runTool({"check", "--iso-names", path});
    EXPECT_EQ(check.exitCode, 1);
    const std::vector<std::string> lines = splitLines(check.out);
    ASSERT_FALSE(lines.empty());
    // The counts are the same as for the undamaged image, because the tree walked here is whole;
    // the problems come from comparing the Joliet tree with it.
    EXPECT_EQ(lines.back(), path + ": 4 problems (5 files, 5 directories, 16 bytes read)");
    // Only the start of the first line is compared; the damage case above checks its full wording.
    EXPECT_EQ(lines[0].rfind("a (Joliet tree): the directory does not begin with its own record ('.')", 0), 0u) << check.out;
}

TEST(ToolCheckJson, ANonImageGivesAnObjectWithTheError) {
    TempDir dir;
    // The text is 13 bytes long, far short of sector 16, which begins at byte 32768.
    writeFile(dir / "text.txt", "not an image\n");
    const ToolResult result = runTool({"check", "--json", dir / "text.txt"});
    EXPECT_EQ(result.exitCode, 1);
    // The division joins a path and binds tighter than '+', so each file name is complete before
    // the message is put together.
    const std::string error = "cannot read '" + dir / "text.txt" + "': sector 16 of '" + dir / "text.txt" + "' lies beyond its end (13 bytes)";
    // The error is given twice: with a prefix on the error stream, and without it in the JSON
    // object, so standard output can still be parsed after a failure.
    EXPECT_EQ(result.err, "isokit: " + error + "\n");
    const nlohmann::json object = nlohmann::json::parse(result.out);
    EXPECT_EQ(object["image"], dir / "text.txt");
    EXPECT_EQ(object["clean"], false);
    EXPECT_EQ(object["error"], error);
}

}  // namespace
}  // namespace tooltest
