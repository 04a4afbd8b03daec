// Images this builder writes, read by independent tools: pycdlib, isoinfo (ISO 9660 and Joliet
// trees), bsdtar and 7-Zip. Each must find every name, size and byte of content.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "builder_fixture.h"
#include "support/commands.h"
#include "support/temp_folder.h"

namespace isokit::test {
namespace {

namespace fs = std::filesystem;

// 64-bit FNV-1a, which the pycdlib script computes as well, so that both sides compare short
// lines. The product wraps modulo 2^64. The loop variable is unsigned char because a signed 0xC3
// would be sign-extended and flip the upper bits of h. Empty input gives the start value.
std::uint64_t fnv1a(const std::string &bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// One line per directory ("D path") and per file ("F path size hash").
using Listing = std::set<std::string>;

// Must match the script's '%d %x': decimal size, then the hash in hex without padding. std::hex
// stays in force on the stream, so it comes after the size. An empty file gives "F /EMPTY.TXT;1 0
// cbf29ce484222325".
std::string fileLine(const std::string &path, std::size_t size, std::uint64_t hash) {
    std::ostringstream s;
    s << "F " << path << ' ' << size << ' ' << std::hex << hash;
    return s.str();
}

// withVersion: files carry ";1", as the image's own identifiers do.
void expectedListing(const TreeNode &directory, const std::string &path, bool joliet, bool withVersion, Listing &out) {
    for (const TreeNode &c : directory.children) {
        const std::string name = joliet ? c.jolietName : c.isoName;
        const std::string p = path + "/" + name;
        if (c.directory) {
            // The line is added whether or not there are children, so an empty directory is
            // required too.
            out.insert("D " + p);
            expectedListing(c, p, joliet, withVersion, out);
        } else {
            out.insert(fileLine(withVersion ? p + ";1" : p, c.contents.size(), fnv1a(c.contents)));
        }
    }
}

// Starting from an empty path makes the first level read "/NAME". The root has no line of its own.
Listing expected(const TreeNode &root, bool joliet, bool withVersion) {
    Listing out;
    expectedListing(root, "", joliet, withVersion, out);
    return out;
}

// Names a strict ISO 9660 reader accepts in the ISO tree (upper case, digits, '_', one '.', at
// most 31 characters with ";1"); long mixed-case names, one with non-ASCII letters, in the Joliet
// tree. Sizes around the sector and the 32 KiB chunk boundaries, one directory of several
// sectors, an empty directory.
TreeNode peerTree() {
    FileMaker f(7);
    std::vector<TreeNode> many;
    // Sizes run from 0 to 3950 bytes, so item 40 (2000 bytes) fits one sector and item 41 (2050)
    // needs two. An ISO record for ITEM_100.DAT;1 takes 33 + 14 bytes, padded to 48, so 80 of them
    // overflow a 2048-byte sector.
    for (int i = 0; i < 80; ++i)
        many.push_back(f("ITEM_" + std::to_string(100 + i) + ".DAT", "Item Number " + std::to_string(100 + i) + " Of Many.dat",
                         static_cast<std::size_t>(i * 50)));
    // The literal with the German name is split after \xC3\x9F because the e that follows is a hex
    // digit and would be taken into the escape.
    std::vector<TreeNode> top = {f("EMPTY.TXT", "Empty File.txt", 0),
                    f("ONE_BYTE", "One Byte, No Extension", 1),
                    f("S2048.BIN", "Exactly One Sector.bin", 2048),
                    f("S2049.BIN", "One Sector And A Byte.bin", 2049),
                    dirNode("DOCS", "Documents And Notes",
                            {f("README.TXT", "Read Me First, Please.txt", 32768),
                             dirNode("INNER", "Inner Folder", {f("DEEP.BIN", "Deep Inside The Tree.bin", 32769)}),
                             f("GRUSS.TXT", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln.txt", 700)}),
                    dirNode("EMPTYDIR", "Empty Folder", {}),
                    dirNode("MANY", "Many Files Here", many),
                    f("A_FILE_NAMED_29_CHARS_LO.DAT", "A File Whose Name Is Rather Long, Sixty-Four Characters In All.dat",
                      100000)};
    // Enough for a root of several sectors in both trees.
    for (int i = 0; i < 60; ++i)
        top.push_back(f("ROOT_" + std::to_string(10 + i) + ".TXT", "Root Level File Number " + std::to_string(10 + i) + ".txt",
                        static_cast<std::size_t>(i)));
    return dirNode("", "", top);
}

// A test makes peerTree(), writeImage turns it into a file, a tool reads that file, and its
// findings become a Listing to compare with expected(). As sets, the two sides ignore the order in
// which a tool reports entries.
class PeerReaderTest : public BuilderTest {
protected:
    // Declared before dir, which is initialised from it; members are built in declaration order.
    TempFolder folder;
    const fs::path dir = folder.path();

    // Builds the tree, Joliet or not, and writes the padded image to a file.
    fs::path writeImage(const TreeNode &root, bool joliet) {
        // A test calls this more than once, so the previous image is closed and the device emptied
        // before the next build.
        IsoClose();
        device = MemoryDevice{};
        open(joliet);
        buildImage(root, volumeText("2024010203040506", "PEER_TEST", "ISOKIT BUILDER TESTS"));
        // EXPECT and not ASSERT: ASSERT returns without a value and would not compile in a
        // function that returns a path.
        EXPECT_EQ(device.bytes.size(), std::size_t{IsoGetVolumeEnd(handle) + 150} * ISO_SECTOR_SIZE);
        EXPECT_GE(context().build.tree(ISO_TREE_ISO9660).rootBytes, 2u * ISO_SECTOR_SIZE) << "a root of several sectors";
        const fs::path image = dir / (joliet ? "joliet.iso" : "plain.iso");
        // Opening truncates, so a later call with the same joliet flag replaces the earlier image.
        // The stream closes on return, before a tool opens the file.
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char *>(device.bytes.data()), static_cast<std::streamsize>(device.bytes.size()));
        return image;
    }

    // Writes the plain image and the Joliet image of root, and checks every tree each one holds:
    // check(image, jolietTree).
    template <typename Check>
    void forEachTree(const TreeNode &root, Check check) {
        // Three checks result: the ISO tree of the plain image, then the ISO and the Joliet tree
        // of the Joliet image. A failed ASSERT inside check leaves just that call, so the
        // remaining trees are still examined.
        for (const bool joliet : {false, true}) {
            SCOPED_TRACE(joliet ? "joliet image" : "plain image");
            const fs::path image = writeImage(root, joliet);
            check(image, false);
            if (joliet) check(image, true);
        }
    }

    // Every file and directory below an extracted tree.
    static Listing listExtracted(const fs::path &top) {
        Listing out;
        for (const auto &entry : fs::recursive_directory_iterator(top)) {
            const std::string p = "/" + fs::relative(entry.path(), top).string();
            if (entry.is_directory()) {
                out.insert("D " + p);
            } else {
                std::ifstream in(entry.path(), std::ios::binary);
                // The parentheses around the first iterator keep this from being parsed as a
                // function declaration.
                const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                out.insert(fileLine(p, contents.size(), fnv1a(contents)));
            }
        }
        return out;
    }
};

// Why pycdlib cannot run here, or null when it can.
const char *pycdlibMissing() {
    // The interpreter is looked for first, so that its absence is not reported as a missing
    // package when the import fails.
    if (!installed("/usr/bin/python3")) return "/usr/bin/python3 is not installed";
    int status = 0;
    runCommand("/usr/bin/python3 -c 'import pycdlib' 2>/dev/null", status);
    return status != 0 ? "python3-pycdlib is not installed" : nullptr;
}

// Prints lines in the Listing format. Python integers do not wrap, so the hash is masked to 64
// bits at each step to agree with fnv1a. Stripping the slash from the root's '/' gives '/NAME'
// there instead of '//NAME'.
constexpr const char *kPycdlibScript = R"(
import io, sys, pycdlib
def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return h
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
key = 'iso_path' if sys.argv[2] == 'iso' else 'joliet_path'
for top, dirs, files in iso.walk(**{key: '/'}):
    top = top.rstrip('/')
    for d in dirs:
        print('D %s/%s' % (top, d))
    for f in files:
        out = io.BytesIO()
        iso.get_file_from_iso_fp(out, **{key: top + '/' + f})
        data = out.getvalue()
        print('F %s/%s %d %x' % (top, f, len(data), fnv(data)))
iso.close()
)";

TEST_F(PeerReaderTest, Pycdlib) {
    if (const char *missing = pycdlibMissing()) GTEST_SKIP() << missing;
    int status = 0;
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    const TreeNode root = peerTree();
    const fs::path script = dir / "walk.py";
    // The temporary stream is destroyed at the end of the statement, which closes the script
    // before Python reads it.
    std::ofstream(script) << kPycdlibScript;
    forEachTree(root, [&](const fs::path &image, bool jolietTree) {
        SCOPED_TRACE(jolietTree ? "joliet tree" : "iso tree");
        // PYTHONIOENCODING makes print emit UTF-8, the encoding of the names in expected(). Error
        // output is merged so that a traceback shows in the failure message.
        const std::string out = runCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 " + shellQuoted(script) + " " +
                                        shellQuoted(image) + (jolietTree ? " joliet" : " iso") + " 2>&1",
                                    status);
        ASSERT_EQ(status, 0) << out;
        Listing got;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) got.insert(line);
        EXPECT_EQ(got, expected(root, jolietTree, true));
    });
}

// pycdlib's reading of the volume dates: the digits the host gave and the offset from Greenwich,
// in both descriptors.
constexpr const char *kPycdlibDates = R"(
import sys, pycdlib
iso = pycdlib.PyCdlib()
iso.open(sys.argv[1])
for name, vd in (('primary', iso.pvd), ('joliet', iso.joliet_vd)):
    for field in ('volume_creation_date', 'volume_modification_date'):
        d = getattr(vd, field)
        print('%s %s %04d-%02d-%02d %02d:%02d:%02d.%02d %+d' % (name, field, d.year, d.month, d.dayofmonth,
              d.hour, d.minute, d.second, d.hundredthsofsecond, d.gmtoffset))
iso.close()
)";

TEST_F(PeerReaderTest, PycdlibReadsTheVolumeDatesInUtc) {
    if (const char *missing = pycdlibMissing()) GTEST_SKIP() << missing;
    int status = 0;
    const fs::path script = dir / "dates.py";
    std::ofstream(script) << kPycdlibDates;
    // The script reads joliet_vd as well as pvd, so the image needs a Joliet tree.
    const fs::path image = writeImage(peerTree(), true);
    const std::string out = runCommand("/usr/bin/python3 " + shellQuoted(script) + " " + shellQuoted(image) + " 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    // The host text 2024010203040506 splits into 2024-01-02, 03:04:05 and 06 hundredths. A shift
    // to a local zone would change the digits or the +0.
    EXPECT_EQ(out,
              "primary volume_creation_date 2024-01-02 03:04:05.06 +0\n"
              "primary volume_modification_date 2024-01-02 03:04:05.06 +0\n"
              "joliet volume_creation_date 2024-01-02 03:04:05.06 +0\n"
              "joliet volume_modification_date 2024-01-02 03:04:05.06 +0\n");
}

// isoinfo shows Joliet names in an 8-bit character set of its own (no UTF-8): ISO 8859-1 here,
// which holds every character of the tree's names.
std::string utf8ToLatin1(const std::string &utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // Lead bytes C2 and C3 cover U+0080 to U+00FF, the upper half of ISO 8859-1. For C3 BC,
        // (C3 & 1F) << 6 is C0 and BC & 3F is 3C, together FC. The length test keeps a lead byte
        // at the very end from reading past the string.
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        } else {
            out += utf8[i];
        }
    }
    return out;
}

// isoinfo -l: "Directory listing of /PATH/" headers, then one line per record ending in
// "]  NAME ". Directories show a leading 'd'.
Listing parseIsoinfo(const std::string &out, std::vector<std::string> &files) {
    Listing got;
    std::istringstream lines(out);
    std::string directory;
    const std::string header = "Directory listing of ";
    for (std::string line; std::getline(lines, line);) {
        // The header sets the directory for the lines after it. It ends in a slash, so /DOCS/ and
        // README.TXT;1 join without a separator.
        if (line.rfind(header, 0) == 0) {
            directory = line.substr(header.size());
            continue;
        }
        const std::size_t bracket = line.find("]  ");
        if (bracket == std::string::npos || line.size() < 2) continue;
        std::string name = line.substr(bracket + 3);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // The records for the directory itself and its parent have no counterpart in expected().
        if (name == "." || name == "..") continue;
        const std::string path = directory + name;
        if (line[0] == 'd') {
            got.insert("D " + path);
        } else {
            // A listing shows no content, so file paths go back to the caller, which extracts the
            // files and adds their hashed lines.
            files.push_back(path);
        }
    }
    return got;
}

TEST_F(PeerReaderTest, Isoinfo) {
    if (!installed("/usr/bin/isoinfo")) GTEST_SKIP() << "isoinfo (genisoimage) is not installed";
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    const TreeNode root = peerTree();
    forEachTree(root, [&](const fs::path &image, bool jolietTree) {
        SCOPED_TRACE(jolietTree ? "isoinfo -J -l" : "isoinfo -l");
        const std::string flags = jolietTree ? " -J -j iso8859-1" : "";
        int status = 0;
        const std::string out = runCommand("LC_ALL=C.UTF-8 /usr/bin/isoinfo" + flags + " -l -i " + shellQuoted(image) + " 2>&1", status);
        ASSERT_EQ(status, 0) << out;
        std::vector<std::string> files;
        Listing got = parseIsoinfo(out, files);
        for (const std::string &path : files) {
            // Standard error is not merged here: the output is the file's content, and a stray
            // message would change its size and hash. The path goes back in the bytes isoinfo
            // printed, ISO 8859-1 for the Joliet tree.
            const std::string contents = runCommand("LC_ALL=C.UTF-8 /usr/bin/isoinfo" + flags + " -i " + shellQuoted(image) +
                                                 " -x " + shellQuoted(path),
                                             status);
            EXPECT_EQ(status, 0) << path;
            got.insert(fileLine(path, contents.size(), fnv1a(contents)));
        }
        Listing want;
        for (const std::string &line : expected(root, jolietTree, true)) want.insert(utf8ToLatin1(line));
        EXPECT_EQ(got, want);
    });
}

TEST_F(PeerReaderTest, BsdtarAndSevenZip) {
    struct Tool {
        const char *name;
        const char *binary;
        std::string (*command)(const fs::path &image, const fs::path &into);
    };
    const Tool tools[] = {
        {"bsdtar", "/usr/bin/bsdtar",
         [](const fs::path &image, const fs::path &into) {
             return "/usr/bin/bsdtar -xf " + shellQuoted(image) + " -C " + shellQuoted(into) + " 2>&1";
         }},
        {"7zz", "/usr/bin/7zz",
         [](const fs::path &image, const fs::path &into) {
             return "/usr/bin/7zz x -y " + shellQuoted(image) + " -o" + shellQuoted(into) + " 2>&1";
         }},
    };
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    const TreeNode root = peerTree();
    // Counts the tools found, so that the test is reported as skipped just when none ran.
    int ran = 0;
    for (const Tool &tool : tools) {
        SCOPED_TRACE(tool.name);
        if (!installed(tool.binary)) {
            std::printf("skipping %s: %s is not installed\n", tool.name, tool.binary);
            continue;
        }
        ++ran;
        for (const bool joliet : {false, true}) {
            SCOPED_TRACE(joliet ? "joliet image: joliet names" : "plain image: iso names");
            const fs::path image = writeImage(root, joliet);
            // A folder per tool and image kind, such as bsdtar-joliet, so that files left by one
            // extraction cannot hide what another failed to write.
            const fs::path into = dir / (std::string(tool.name) + (joliet ? "-joliet" : "-plain"));
            fs::create_directory(into);
            int status = 0;
            const std::string out = runCommand("LC_ALL=C.UTF-8 " + tool.command(image, into), status);
            ASSERT_EQ(status, 0) << out;
            // Neither command names a tree: the tools are expected to take the Joliet names when
            // the image has them. Extracted names carry no ;1, hence withVersion is false.
            EXPECT_EQ(listExtracted(into), expected(root, joliet, false));
        }
    }
    if (ran == 0) GTEST_SKIP() << "neither bsdtar nor 7zz is installed";
}

}  // namespace
}  // namespace isokit::test
