// extract_work_test.cc -- extract's work grows with the image, not with its square, on images whose
// directories the walk passes without showing anything of them; what those directories hold is
// still reported. The work is counted in the sectors the library reads (a read-ahead window may
// serve many of them with one system call), against those of du, which walks the same tree once;
// both commands run in this process, as main runs them.
#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "commands.h"
#include "image_file.h"
#include "messages.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// The records of the directory at sector, as (offset, length) pairs, "." and ".." included: all
// its sectors, as many as its "." record's data length gives.
std::vector<std::pair<size_t, size_t>> recordsAt(const std::string &image, uint32_t sector) {
    std::vector<std::pair<size_t, size_t>> records;
    const size_t sectors = (size_t{le32(image, size_t{sector} * 2048 + 10)} + 2047) / 2048;
    for (size_t s = sector; s < sector + sectors; ++s) {
        for (size_t at = s * 2048; at < (s + 1) * 2048 && image[at] != '\0';) {
            const size_t length = static_cast<unsigned char>(image[at]);
            records.emplace_back(at, length);
            at += length;
        }
    }
    return records;
}

// Every subdirectory of the root, in both trees, loses its "." record, but for zzz: each reads on
// into the sectors behind it, which the walk reads once, for the first of them.
void removeDotRecords(std::string &image) {
    for (const uint32_t descriptor : {16u, 17u}) {
        const size_t root = descriptor * size_t{2048} + 156;
        for (const auto &[at, length] : recordsAt(image, le32(image, root + 2))) {
            const bool directory = (image[at + 25] & 2) != 0;
            const unsigned char id = static_cast<unsigned char>(image[at + 33]);
            const std::string identifier = image.substr(at + 33, static_cast<unsigned char>(image[at + 32]));
            if (!directory || (image[at + 32] == 1 && id <= 1) || identifier == "ZZZ" || identifier == std::string("\0z\0z\0z", 6)) continue;
            const size_t sector = size_t{le32(image, at + 2)} * 2048;
            const size_t dot = static_cast<unsigned char>(image[sector]);
            image.replace(sector, 2048, image.substr(sector + dot, 2048 - dot) + std::string(dot, '\0'));
        }
    }
}

// Every file of every subdirectory of the Joliet root becomes an entry of kind other: an
// associated file.
void makeFilesBelowTheRootKindOther(std::string &image) {
    for (const auto &[at, length] : recordsAt(image, le32(image, 17 * size_t{2048} + 156 + 2))) {
        if ((image[at + 25] & 2) == 0 || image[at + 32] == 1) continue;
        for (const auto &[inner, innerLength] : recordsAt(image, le32(image, at + 2))) {
            if ((image[inner + 25] & 2) == 0) image[inner + 25] = '\x04';
        }
    }
}

struct CountedRun {
    ToolResult result;  // out stays empty
    uint64_t reads = 0;
};

// Runs `isokit ARGS` (du or extract) here, standard error into a scratch file; its exit code, its
// messages and the sectors the library read for it.
CountedRun counted(const TempDir &dir, const std::vector<std::string> &args) {
    CLI::App app{"isokit"};
    app.require_subcommand(1);
    const std::vector<isokit::tool::Subcommand> subcommands = {isokit::tool::addDu(app), isokit::tool::addExtract(app)};
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));  // CLI11 takes them last first
    const std::string errors = dir / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int scratch = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(scratch, STDERR_FILENO);
    ::close(scratch);
    const uint64_t before = isokit::tool::sectorsReadByTheLibrary();
    CountedRun run;
    try {
        for (const isokit::tool::Subcommand &sub : subcommands) {
            if (sub.app->parsed()) run.result.exitCode = sub.run();
        }
    } catch (const isokit::tool::ToolError &error) {
        isokit::tool::reportError(error.what());
        run.result.exitCode = 1;
    }
    run.reads = isokit::tool::sectorsReadByTheLibrary() - before;
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    run.result.err = readFile(errors);
    return run;
}

TEST(ToolExtractWork, PassedDirectoriesCostNoMoreThanTheWalk) {
    constexpr int kDirectories = 600;
    enum class Layout {
        NoDotRecords,      // each directory holds one file and has no "." record
        EachHoldsAnEmpty,  // each directory holds an empty directory
        EmptyOnes,         // the directories are empty
    };
    struct Case {
        const char *name;
        Layout layout;
        // zzz, behind the others and with its "." record, holds nothing but an entry of kind
        // other, which the walk reads among the directories it passes.
        bool odd;
    };
    const Case cases[] = {
        {"directories without \".\" records", Layout::NoDotRecords, true},
        {"directories holding an empty one", Layout::EachHoldsAnEmpty, false},
        {"empty directories beside one holding an entry of kind other", Layout::EmptyOnes, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (int i = 0; i < kDirectories; ++i) {
            const std::string d = dir / "src" + "/d" + std::to_string(1000 + i);
            makeDirectories(c.layout == Layout::EachHoldsAnEmpty ? d + "/empty" : d);
            if (c.layout == Layout::NoDotRecords) writeFile(d + "/f.txt", "x");
        }
        if (c.odd) {
            makeDirectories(dir / "src/zzz");
            writeFile(dir / "src/zzz/odd", "odd");
        }
        ASSERT_EQ(build(dir / "src", dir / "plain.iso").exitCode, 0);
        std::string bytes = readFile(dir / "plain.iso");
        if (c.layout == Layout::NoDotRecords) removeDotRecords(bytes);
        if (c.odd) {
            const size_t odd = bytes.find(std::string("\0o\0d\0d", 6));
            ASSERT_NE(odd, std::string::npos);
            bytes[odd - 33 + 25] = '\x04';  // an associated file
        }
        writeFile(dir / "a.iso", bytes);

        const CountedRun du = counted(dir, {"du", dir / "a.iso"});
        ASSERT_EQ(du.result.exitCode, 0) << du.result.err;
        const CountedRun extract = counted(dir, {"extract", dir / "a.iso", "-C", dir / "out", "-q"});
        // Once, though the search goes over every directory passed where the walk read zzz.
        const std::string odd = "isokit: '" + dir / "out/zzz/odd" +
                                "' is neither a file nor a directory in the image (its record is of an unknown kind); not extracted";
        const std::vector<std::string> lines = splitLines(extract.result.err);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), odd), c.odd ? 1 : 0) << extract.result.err;
        if (c.layout != Layout::NoDotRecords) {  // there, directories that overlap hold one file twice
            EXPECT_EQ(lines.size(), c.odd ? 1u : 0u) << extract.result.err;
        }
        // The walk's reads, and at most one more for each directory: its file's data, or its one
        // sector again for the search; and a few for the search of zzz and the root after it.
        EXPECT_LE(extract.reads, du.reads + kDirectories + 30) << "du read " << du.reads << " sectors";
    }
}

// Directories holding nothing but entries of kind other: each is searched and its entry reported,
// but all of them together read no more sectors than the image holds, beyond which the search
// stops and says how many it did not look into.
TEST(ToolExtractWork, TheSearchOfPassedDirectoriesIsBoundedByTheImage) {
    constexpr int kDirectories = 1500;
    TempDir dir;
    for (int i = 0; i < kDirectories; ++i) {
        const std::string d = dir / "src" + "/d" + std::to_string(1000 + i);
        makeDirectories(d);
        writeFile(d + "/o" + std::to_string(1000 + i), "odd");
    }
    ASSERT_EQ(build(dir / "src", dir / "plain.iso").exitCode, 0);
    std::string bytes = readFile(dir / "plain.iso");
    makeFilesBelowTheRootKindOther(bytes);
    writeFile(dir / "odd.iso", bytes);
    const uint64_t imageSectors = bytes.size() / 2048;

    const CountedRun extract = counted(dir, {"extract", dir / "odd.iso", "-C", dir / "out", "-q"});
    EXPECT_EQ(extract.result.exitCode, 1);
    const std::vector<std::string> lines = splitLines(extract.result.err);
    ASSERT_GE(lines.size(), 2u);
    // The first directories are searched, each other kind reported, in walk order.
    EXPECT_EQ(lines[0], "isokit: '" + dir / "out/d1000/o1000" +
                            "' is neither a file nor a directory in the image (its record is of an unknown kind); not extracted");
    const size_t reported = lines.size() - 1;
    EXPECT_GT(reported, 10u);
    EXPECT_LT(reported, size_t{kDirectories});
    EXPECT_EQ(lines.back(), "isokit: warning: " + std::to_string(kDirectories - reported) +
                                " directories that show nothing were not searched for entries that are neither files nor "
                                "directories: the search stopped after reading as many sectors as the image holds (isokit "
                                "check reports every such entry)");
    const CountedRun du = counted(dir, {"du", dir / "odd.iso"});
    EXPECT_LE(extract.reads, du.reads + imageSectors + 10);
}

}  // namespace
}  // namespace tooltest
