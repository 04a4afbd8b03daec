// guards_test.cc -- each of the tool's guards on its own: a case that passes only while that one
// guard stands, also when another guard would catch the same mistake later.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace tooltest {
namespace {

// ---- Names from the image that must not become names on disk ------------------------------

// An image name that is a placeholder of the same length in the source tree, renamed in the
// Joliet tree once the image is built. Beside it the tree holds the directory a/ with a/kept.txt,
// so that a name holding '/' would have somewhere to land.
TEST(ToolGuards, ExtractRefusesUnsafeNamesAsFilesAndAsDirectories) {
    struct Case {
        const char *name;
        bool directory;       // the placeholder is a directory holding evil.txt; else a file
        const char *from;     // the placeholder in the source tree
        const char *to;       // its name in the image
        const char *message;  // after "isokit: ", with DEST for the destination
    };
    const std::vector<Case> cases = {
        {"a file named ..", false, "zz", "..", "skipping file with unsafe name 'DEST/..'"},
        {"a directory named ..", true, "zz", "..", "skipping directory with unsafe name 'DEST/..'"},
        {"a file named a/b", false, "a_b", "a/b", "skipping file with unsafe name 'DEST/a/b'"},
        {"a directory named a/b", true, "a_b", "a/b", "skipping directory with unsafe name 'DEST/a/b'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeDirectories(dir / "src/a");
        writeFile(dir / "src/a/kept.txt", "kept");
        if (c.directory) {
            makeDirectories(dir / "src" + "/" + c.from);
            writeFile(dir / "src" + "/" + c.from + "/evil.txt", "evil");
        } else {
            writeFile(dir / "src" + "/" + c.from, "evil");
        }
        ASSERT_EQ(build(dir / "src", dir / "image.iso").exitCode, 0);
        std::string bytes = readFile(dir / "image.iso");
        ASSERT_GT(renameInJoliet(bytes, c.from, c.to), 0u);
        writeFile(dir / "unsafe.iso", bytes);

        // The destination lies one level down, so that ".." would still be inside the test's
        // directory.
        const std::string dest = dir / "out/inner";
        const ToolResult result = runLimited({"extract", dir / "unsafe.iso", "-C", dest, "-q"});
        EXPECT_EQ(result.exitCode, 1);
        std::string message = c.message;
        message.replace(message.find("DEST"), 4, dest);
        EXPECT_EQ(result.err, "isokit: " + message + "\n");
        EXPECT_EQ(readFile(dest + "/a/kept.txt"), "kept");  // the rest is extracted
        EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"inner"});  // nothing climbed out
        EXPECT_EQ(namesIn(dest), std::set<std::string>{"a"});
        EXPECT_EQ(namesIn(dest + "/a"), std::set<std::string>{"kept.txt"});  // nothing went into a/
        EXPECT_TRUE(namesIn(dir.path()) == (std::set<std::string>{"image.iso", "out", "src", "unsafe.iso"}));
    }
}

// ---- A file that exists is not replaced without --force -----------------------------------

// a/ holds big.bin (so large that its writing takes a while) and small.txt.
struct TwoFiles {
    explicit TwoFiles(const TempDir &dir) {
        makeDirectories(dir / "src");
        writeFile(dir / "src/big.bin", patternBytes(7, 64 << 20));
        writeFile(dir / "src/small.txt", "small");
        EXPECT_EQ(build(dir / "src", dir / "image.iso").exitCode, 0);
    }
};

// The file is there before the extraction starts: it is refused before a byte of the image is
// written for it. A file-size limit below big.bin's size shows the difference: a tool that wrote
// a temporary first would stop at the limit instead.
TEST(ToolGuards, ExistingFileIsRefusedBeforeAnythingIsWrittenForIt) {
    TempDir dir;
    const TwoFiles files(dir);
    makeDirectories(dir / "out");
    writeFile(dir / "out/big.bin", "mine");
    Limits limits;
    limits.fileSizeBytes = 1 << 20;
    const ToolResult result = runLimited({"extract", dir / "image.iso", "-C", dir / "out", "-q"}, limits);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isokit: '" + dir / "out/big.bin" + "' exists; not overwritten (use --force to replace it)\n");
    EXPECT_TRUE(readFile(dir / "out/big.bin") == "mine") << "big.bin was replaced";
    EXPECT_EQ(readFile(dir / "out/small.txt"), "small");
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"big.bin", "small.txt"}));
}

// The file appears while the extraction writes it (after any check made before writing): the
// rename that gives the finished file its name must still not replace it. The tool is stopped as
// soon as its temporary appears, the file is made, and the tool goes on.
TEST(ToolGuards, FileMadeDuringTheExtractionIsNotReplacedByItsRename) {
    TempDir dir;
    const TwoFiles files(dir);
    makeDirectories(dir / "out");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir / "out").c_str(), IN_CREATE), 0);
    RunningTool extract({"extract", dir / "image.iso", "-C", dir / "out", "-q"});
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stopped && !extract.exited() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 10) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            // The first temporary is big.bin's: the walk writes the files in name order.
            if (event->len > 0 && event->name[0] == '.') {
                ::kill(extract.pid(), SIGSTOP);
                stopped = true;
                break;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    if (!stopped) GTEST_SKIP() << "the extraction ended before its temporary could be seen";
    writeFile(dir / "out/big.bin", "mine");
    ::kill(extract.pid(), SIGCONT);
    const int status = extract.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << extract.err;
    EXPECT_EQ(extract.err, "isokit: '" + dir / "out/big.bin" + "' exists; not overwritten (use --force to replace it)\n");
    EXPECT_TRUE(readFile(dir / "out/big.bin") == "mine") << "big.bin was replaced";
    EXPECT_EQ(readFile(dir / "out/small.txt"), "small");
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"big.bin", "small.txt"}));
}

// ---- A terminal gets no image -------------------------------------------------------------

// A pseudo-terminal: its master side, and the other side to give the tool.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const char *name = ::ptsname(master_);
        if (name != nullptr) other_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
    }
    ~Terminal() {
        if (other_ >= 0) ::close(other_);
        if (master_ >= 0) ::close(master_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    bool open() const { return master_ >= 0 && other_ >= 0; }
    int other() const { return other_; }
    // Reads what the tool wrote to the terminal so far; the number of bytes.
    size_t drain() {
        size_t total = 0;
        char buffer[4096];
        for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
        return total;
    }

private:
    int master_ = -1;
    int other_ = -1;
};

TEST(ToolGuards, ImagesAreNeitherWrittenToNorReadFromATerminal) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool terminalIsInput;  // else standard output is the terminal
        const char *message;
    };
    const std::vector<Case> cases = {
        {"build -o - to a terminal", {"build", dir / "src", "-o", "-"}, false,
         "isokit: not writing an image to a terminal; redirect standard output or give -o FILE\n"},
        {"ls - from a terminal", {"ls", "-"}, true,
         "isokit: standard input is a terminal; give the image through a pipe or a redirection, or name its file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
        RunningTool tool(c.args, {}, c.terminalIsInput ? -1 : terminal.other(), c.terminalIsInput ? terminal.other() : -1);
        // A tool that wrote to the terminal anyway must not block on a full terminal buffer.
        size_t written = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!tool.exited() && std::chrono::steady_clock::now() < deadline) {
            written += terminal.drain();
            ::usleep(1000);
        }
        written += terminal.drain();
        if (!tool.exited()) ::kill(tool.pid(), SIGKILL);  // waiting for input from the terminal
        const int status = tool.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << tool.err;
        EXPECT_EQ(tool.err, c.message);
        EXPECT_EQ(written, 0u);
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"src"});
}

}  // namespace
}  // namespace tooltest
