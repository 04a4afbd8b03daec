// safety_test.cc -- the tool never loses what the user had: failed, interrupted and odd-target
// builds leave OUT as it was, extraction leaves no partial files, and a cut image gives only the
// bytes it holds; and each guard that keeps a user's files, pinned on its own.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/commands.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

constexpr time_t kTime = 1614834367;  // 2021-03-04 05:06:07 UTC

const char *toolPath() {
    // A different binary may be put under test (an older one, to see these tests fail on it).
    const char *other = std::getenv("ISOKIT_TOOL_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : ISOKIT_TOOL_PATH;
}

struct Limits {
    rlim_t fileSizeBytes = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ left at its default action
    bool bitsBindRoot = false;             // root without the capabilities that pass permission bits
    std::string tmpdir;                    // TMPDIR for the tool, and its working directory; empty: inherited
    bool plainIo = false;                  // ISOKIT_PLAIN_IO: no io_uring, plain system calls only
    rlim_t openFiles = RLIM_INFINITY;      // RLIMIT_NOFILE, soft and hard
};

// Takes CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from this process and whatever it executes (the
// bounding and inheritable sets too), so that permission bits bind it although it stays root: a
// file of mode 0 cannot be read, while the tool stays reachable wherever the checkout lies.
bool dropPermissionOverride() {
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const std::uint32_t override = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);  // both below 32
    data[0].effective &= ~override;
    data[0].permitted &= ~override;
    data[0].inheritable &= ~override;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Starts isokit with args, standard output into outFd (or a scratch file for -1), standard error
// into a scratch file read by finish().
class Running {
public:
    Running(const std::vector<std::string> &args, const Limits &limits = {}, int outFd = -1)
        : child_(command(args), setup(limits, outFd)) {}
    pid_t pid() const { return child_.pid(); }

    // Waits for the end: the wait status, and standard error in err.
    int finish() {
        const isokit::test::ChildResult &result = child_.finish();
        err = result.err;
        out = result.out;
        return result.waitStatus;
    }
    bool exited() { return child_.exited(); }

    std::string err;
    std::string out;  // when no outFd was given

private:
    static std::vector<std::string> command(const std::vector<std::string> &args) {
        std::vector<std::string> text{toolPath()};
        text.insert(text.end(), args.begin(), args.end());
        return text;
    }
    static isokit::test::ChildSetup setup(const Limits &limits, int outFd) {
        isokit::test::ChildSetup s;
        s.outputFd = outFd;
        s.inChild = [limits] {
            // Whatever the test runner ignores, the tool gets the signals as a terminal sends them.
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
            if (limits.fileSizeBytes != RLIM_INFINITY) {
                // As a shell's ulimit -f leaves it: the tool itself must keep SIGXFSZ from ending it.
                ::signal(SIGXFSZ, SIG_DFL);
                const rlimit limit{limits.fileSizeBytes, limits.fileSizeBytes};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (limits.openFiles != RLIM_INFINITY) {
                const rlimit limit{limits.openFiles, limits.openFiles};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
            }
            if (limits.bitsBindRoot && !dropPermissionOverride()) ::_exit(126);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            ::setenv("TZ", "UTC", 1);
            if (limits.plainIo) ::setenv("ISOKIT_PLAIN_IO", "1", 1);
            if (!limits.tmpdir.empty() && (::setenv("TMPDIR", limits.tmpdir.c_str(), 1) != 0 || ::chdir(limits.tmpdir.c_str()) != 0)) {
                ::_exit(126);
            }
        };
        return s;
    }

    isokit::test::ChildProcess child_;
};

ToolResult run(const std::vector<std::string> &args, const Limits &limits = {}) {
    Running running(args, limits);
    const int status = running.finish();
    return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, running.out, running.err};
}

// The names in a directory, "." and ".." left out.
std::set<std::string> namesIn(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *entry = ::readdir(d)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.insert(entry->d_name);
        }
        ::closedir(d);
    }
    return names;
}

// Polls until ready() or a few seconds have gone by.
bool waitFor(const std::function<bool()> &ready) {
    for (int i = 0; i < 5000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A sparse file of `bytes` with a little data at both ends, so that the tool has plenty to copy.
void writeSparse(const std::string &path, off_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, bytes - 4), 4);
    ::close(fd);
}

// A tmpfs of the given size at path, unmounted at the end; mounted() is false where the test may
// not mount one.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string &path, const std::string &size) : path_(path) {
        makeDirectories(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// A source tree and an image built from it earlier: the image a failing build must not touch.
class OldImage : public ::testing::Test {
protected:
    void SetUp() override {
        makeDirectories(dir_ / "old");
        writeFile(dir_ / "old/kept.txt", "the old image's file");
        makeDirectories(dir_ / "src");
        writeFile(dir_ / "src/new.txt", "new");
        writeFile(dir_ / "src/big.bin", patternBytes(3, 1 << 20));
    }
    std::string makeOld(const std::string &where) {
        const std::string image = where + "/old.iso";
        EXPECT_EQ(run({"build", dir_ / "old", "-o", image, "-q"}).exitCode, 0);
        return readFile(image);
    }
    TempDir dir_;
};

// ---- Building ------------------------------------------------------------------------------

TEST_F(OldImage, FailingBuildLeavesTheImageAsItWasAndNoTemporary) {
    struct Case {
        const char *name;
        std::function<bool(Limits &)> prepare;  // false: cannot be arranged here
        const char *message;
    };
    const bool root = ::geteuid() == 0;
    const std::vector<Case> cases = {
        {"the image cannot grow past a file size limit (a write fails half way)",
         [](Limits &limits) {
             limits.fileSizeBytes = 256 * 1024;
             return true;
         },
         "File too large"},
        {"a source file cannot be read",
         [&](Limits &limits) {
             ::chmod((dir_ / "src/new.txt").c_str(), 0);
             limits.bitsBindRoot = root;
             return true;
         },
         "cannot open '"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Limits limits;
        if (!c.prepare(limits)) continue;
        const std::string before = makeOld(dir_.path());
        ::chmod((dir_ / "old.iso").c_str(), 0644);
        ASSERT_EQ(::symlink("old.iso", (dir_ / "link.iso").c_str()), 0);
        for (const std::string &out : {dir_ / "old.iso", dir_ / "link.iso"}) {
            limits.plainIo = out == dir_ / "link.iso";  // the ring's path, then the plain one
            const ToolResult result = run({"build", dir_ / "src", "-o", out, "-q"}, limits);
            EXPECT_EQ(result.exitCode, 1) << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_TRUE(readFile(dir_ / "old.iso") == before) << "the old image changed";
            struct stat st {};
            EXPECT_TRUE(::lstat((dir_ / "link.iso").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
            EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{"link.iso", "old", "old.iso", "src"}));
        }
        ::unlink((dir_ / "link.iso").c_str());
        ::chmod((dir_ / "src/new.txt").c_str(), 0644);
    }
}

TEST_F(OldImage, FullFileSystemIsRefusedBeforeWritingAndKeepsTheImage) {
    SmallFileSystem fs(dir_ / "fs", "1m");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string before = makeOld(dir_ / "fs");
    const ToolResult result = run({"build", dir_ / "src", "-o", dir_ / "fs/old.iso", "-q"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("isokit: not enough room for the image in '" + dir_ / "fs" + "': it needs "), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(" free"), std::string::npos) << result.err;
    EXPECT_TRUE(readFile(dir_ / "fs/old.iso") == before) << "the old image changed";
    EXPECT_EQ(namesIn(dir_ / "fs"), std::set<std::string>{"old.iso"});
}

// A source that changes after the scan has seen it is found when it is copied, each file being
// opened once, for its copy: the build fails naming it, and OUT stays as it was. One job, so that
// the large file ahead of it is copied first and leaves time for the change.
TEST_F(OldImage, SourceChangedAfterTheScanFailsTheBuildAndKeepsTheImage) {
    struct Case {
        const char *name;
        std::function<void(const std::string &)> change;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"removed", [](const std::string &path) { ::unlink(path.c_str()); }, "cannot open '"},
        {"shrunk", [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 10), 0); }, "' became shorter while the image was built"},
        {"grown", [](const std::string &path) { writeFile(path, patternBytes(8, 5000)); }, "' grew while the image was built"},
    };
    writeSparse(dir_ / "src/huge.bin", off_t{512} << 20);
    const std::string before = makeOld(dir_.path());
    bool changedInTime = false;
    for (const Case &c : cases) {
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (plain ? ", plain reads" : ", reads through the ring where there is one"));
            makeDirectories(dir_ / "src/z");
            writeFile(dir_ / "src/z/late.txt", patternBytes(7, 3000));
            Limits limits;
            limits.plainIo = plain;
            Running build({"build", dir_ / "src", "-o", dir_ / "old.iso", "-q", "--jobs", "1"}, limits);
            // The temporary beside OUT: the scan is done, the copy under way.
            ASSERT_TRUE(waitFor([&] { return namesIn(dir_.path()).size() > 3 || build.exited(); }));
            c.change(dir_ / "src/z/late.txt");
            const int status = build.finish();
            ::unlink((dir_ / "src/z/late.txt").c_str());
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // done before the change
            changedInTime = true;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << build.err;
            EXPECT_NE(build.err.find(c.message), std::string::npos) << build.err;
            EXPECT_NE(build.err.find("late.txt"), std::string::npos) << build.err;
            EXPECT_TRUE(readFile(dir_ / "old.iso") == before) << "the old image changed";
            EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{"old", "old.iso", "src"}));
        }
    }
    if (!changedInTime) GTEST_SKIP() << "every build ended before its source could be changed";
}

// The scan keeps the directories it read open for the copy while the descriptor limit leaves
// room, and the copy opens the others again: a limit far below the tree's directories gives the
// image a roomy one gives, through the ring and plainly. Two shapes: directories that each end a
// run with a large file, and thousands of directories of one small file each, whose runs span
// hundreds of directories and, queued for the writers, would hold them all open at once.
// Whether a child of this process may lower its descriptor limit, as the tests' children do; under
// valgrind, which keeps descriptors of its own at the top of the table, it may not.
bool childCanLowerDescriptorLimit(rlim_t to) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit limit{to, to};
        ::_exit(::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ToolBuildLimits, FewDescriptorsGiveTheSameImage) {
    if (!childCanLowerDescriptorLimit(600)) GTEST_SKIP() << "this process's children cannot lower their descriptor limit (valgrind refuses it)";
    TempDir dir;
    for (int d = 0; d < 700; ++d) {
        const std::string sub = dir / ("large/" + std::to_string(d % 7) + "/d" + std::to_string(d));
        makeDirectories(sub);
        writeFile(sub + "/a.txt", patternBytes(static_cast<uint32_t>(d), static_cast<size_t>(d) * 7 % 3000 + 1));
        writeFile(sub + "/b.bin", patternBytes(static_cast<uint32_t>(d) + 1000, 70000 + static_cast<size_t>(d)));
    }
    for (int d = 0; d < 3000; ++d) {
        const std::string sub = dir / ("small/" + std::to_string(d % 3) + "/d" + std::to_string(d));
        makeDirectories(sub);
        writeFile(sub + "/a.txt", patternBytes(static_cast<uint32_t>(d), static_cast<size_t>(d) % 1500 + 1));
    }
    // One volume date for every build, which the tool takes from the environment it inherits.
    ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "1700000000", 1), 0);
    struct Unset {
        ~Unset() { ::unsetenv("SOURCE_DATE_EPOCH"); }
    } unset;
    for (const std::string shape : {"large", "small"}) {
        SCOPED_TRACE(shape);
        const ToolResult roomy = run({"build", dir / shape, "-o", dir / "roomy.iso", "-q", "--jobs", "8"});
        ASSERT_EQ(roomy.exitCode, 0) << roomy.err;
        const std::string expected = readFile(dir / "roomy.iso");
        for (const bool plain : {false, true}) {
            SCOPED_TRACE(plain ? "plain reads" : "reads through the ring where there is one");
            Limits limits;
            limits.plainIo = plain;
            limits.openFiles = 600;
            const ToolResult tight = run({"build", dir / shape, "-o", dir / "tight.iso", "-q", "--jobs", "8"}, limits);
            ASSERT_EQ(tight.exitCode, 0) << tight.err;
            EXPECT_TRUE(readFile(dir / "tight.iso") == expected) << "the image differs from the one built with room";
        }
    }
}

TEST_F(OldImage, InterruptedBuildLeavesTheImageAndNoTemporary) {
    writeSparse(dir_ / "src/huge.bin", off_t{512} << 20);
    const std::string before = makeOld(dir_.path());
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Running build({"build", dir_ / "src", "-o", dir_ / "old.iso", "-q"});
        // Mid-way: anything new in the directory, or the image itself touched.
        ASSERT_TRUE(waitFor([&] {
            struct stat st {};
            const bool touched = ::stat((dir_ / "old.iso").c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != before.size();
            return namesIn(dir_.path()).size() > 3 || touched || build.exited();
        }));
        if (build.exited()) GTEST_SKIP() << "the build ended before it could be interrupted";
        ::kill(build.pid(), signal);
        const int status = build.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << build.err;
        EXPECT_TRUE(readFile(dir_ / "old.iso") == before) << "the old image changed";
        EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{"old", "old.iso", "src"}));
    }
}

TEST_F(OldImage, BuildThroughASymbolicLinkReplacesItsTargetAndKeepsTheLink) {
    makeOld(dir_.path());
    ::chmod((dir_ / "old.iso").c_str(), 0640);
    makeDirectories(dir_ / "links");
    ASSERT_EQ(::symlink("../old.iso", (dir_ / "links/a.iso").c_str()), 0);
    ASSERT_EQ(::symlink("a.iso", (dir_ / "links/b.iso").c_str()), 0);  // a chain
    const ToolResult result = run({"build", dir_ / "src", "-o", dir_ / "links/b.iso", "-q"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char *link : {"links/a.iso", "links/b.iso"}) {
        struct stat st {};
        EXPECT_TRUE(::lstat((dir_ / link).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << link;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "old.iso").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's permissions
    EXPECT_EQ(run({"ls", dir_ / "old.iso"}).out, "big.bin\nnew.txt\n");
    EXPECT_EQ(namesIn(dir_ / "links"), (std::set<std::string>{"a.iso", "b.iso"}));
}

TEST(ToolOutput, SpecialFilesAreRefusedAndLeftAlone) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    const bool haveDevice = ::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    makeDirectories(dir / "directory");
    struct Case {
        const char *out;
        mode_t type;
        const char *why;
    };
    const std::vector<Case> cases = {
        {"fifo", S_IFIFO, "it is a FIFO"},
        {"null", S_IFCHR, "it is a character device"},
        {"directory", S_IFDIR, "it is a directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        if (c.type == S_IFCHR && !haveDevice) continue;  // no device nodes may be made here
        // The FIFO has no reader: a tool that opened it for writing would hang here.
        const ToolResult result = run({"build", dir / "src", "-o", dir / c.out, "-q"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find("isokit: cannot write the image to '" + dir / c.out + "': " + c.why), std::string::npos) << result.err;
        struct stat st {};
        ASSERT_EQ(::lstat((dir / c.out).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    }
    EXPECT_EQ(namesIn(dir.path()).size(), haveDevice ? 4u : 3u);
}

// OUT inside SRC: a named OUT that exists is a source file the image would replace, and is
// refused before anything is written; a new one is written and left out of the next image only
// when that build is told to leave it out.
TEST(ToolOutput, OutputThatIsASourceFileIsRefused) {
    TempDir dir;
    makeDirectories(dir / "src/sub");
    writeFile(dir / "src/notes.txt", "my notes");
    writeFile(dir / "src/sub/more.txt", "more");
    struct Case {
        const char *out;  // relative to src
        std::vector<std::string> extra;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"notes.txt", {}, true},
        {"sub/more.txt", {}, true},
        {"notes.txt", {"--exclude", "notes.txt"}, false},  // left out, so no source file
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.out) + (c.extra.empty() ? "" : " excluded"));
        const std::string out = dir / "src" + "/" + c.out;
        const std::string before = readFile(out);
        std::vector<std::string> args{"build", dir / "src", "-o", out, "-q"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolResult result = run(args);
        if (c.refused) {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "isokit: cannot write the image to '" + out + "': it is one of the source files; write the image "
                                  "outside '" + dir / "src" + "', or leave the file out with --exclude '" + c.out + "'\n"
                                  "isokit: nothing written: the source tree holds 1 problem listed above\n");
            EXPECT_EQ(readFile(out), before);
            EXPECT_EQ(namesIn(dir / "src"), (std::set<std::string>{"notes.txt", "sub"}));
        } else {
            EXPECT_EQ(result.exitCode, 0) << result.err;
            EXPECT_EQ(run({"ls", "-R", out}).out, "sub/\nsub/more.txt\n");
        }
    }
}

// -o - with standard output redirected into a file of SRC: that file is the image being written
// (the shell has emptied it already) and stays out of it.
TEST(ToolOutput, StandardOutputInsideTheSourceIsLeftOut) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    const int outFd = ::open((dir / "src/piped.iso").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(outFd, 0);
    Running build({"build", dir / "src", "-o", "-", "-q"}, {}, outFd);
    const int status = build.finish();
    ::close(outFd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << build.err;
    EXPECT_EQ(build.err, "isokit: warning: skipping '" + dir / "src/piped.iso" + "': standard output goes there, it is the image "
                         "being written\n");
    EXPECT_EQ(run({"ls", dir / "src/piped.iso"}).out, "a.txt\n");
}

// A loop device over a file of 1 MiB; path() is empty where none can be set up.
class LoopDevice {
public:
    explicit LoopDevice(const std::string &backing) {
        const int fd = ::open(backing.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, 1 << 20) != 0) return;
        ::close(fd);
        FILE *pipe = ::popen(("losetup -f --show '" + backing + "' 2>/dev/null").c_str(), "r");
        if (pipe == nullptr) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe) != nullptr) path_ = std::string(line, std::strcspn(line, "\n"));
        if (::pclose(pipe) != 0) path_.clear();
    }
    ~LoopDevice() {
        if (!path_.empty()) (void)std::system(("losetup -d " + path_).c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

TEST(ToolOutput, BlockDeviceIsWrittenInPlaceOnlyWhenLargeEnough) {
    TempDir dir;
    const LoopDevice device(dir / "backing");
    if (device.path().empty()) GTEST_SKIP() << "no loop device can be set up here";
    makeDirectories(dir / "small");
    writeFile(dir / "small/a.txt", "fits");
    makeDirectories(dir / "large");
    writeFile(dir / "large/b.bin", patternBytes(2, 2 << 20));

    ToolResult result = run({"build", dir / "large", "-o", device.path(), "-q"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("is too small for the image: it holds 1.0 MiB, the image needs"), std::string::npos) << result.err;
    EXPECT_TRUE(readFile(dir / "backing") == std::string(1 << 20, '\0')) << "the device was written to";

    result = run({"build", dir / "small", "-o", device.path(), "-q"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const ToolResult listed = run({"ls", device.path()});
    EXPECT_EQ(listed.out, "a.txt\n");
    EXPECT_EQ(listed.err, "");  // a device's size is its size, not the 0 that stat gives
    struct stat st {};
    ASSERT_EQ(::stat(device.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(readFile(dir / "backing").size(), size_t{1} << 20);
}

TEST(ToolOutput, StandardOutputGetsTheSameImageAndNoTemporaryStays) {
    TempDir dir;
    makeDirectories(dir / "src/sub");
    writeFile(dir / "src/sub/b.bin", patternBytes(9, 5000));
    makeDirectories(dir / "tmp");
    ::setenv("SOURCE_DATE_EPOCH", "1614834367", 1);
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "file.iso", "-q"}).exitCode, 0);
    const int outFd = ::open((dir / "piped.iso").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Limits limits;
    limits.tmpdir = dir / "tmp";
    Running build({"build", dir / "src", "-o", "-"}, limits, outFd);
    const int status = build.finish();
    ::close(outFd);
    ::unsetenv("SOURCE_DATE_EPOCH");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << build.err;
    EXPECT_TRUE(readFile(dir / "piped.iso") == readFile(dir / "file.iso")) << "standard output got another image";
    EXPECT_NE(build.err.find("-: 1 file, "), std::string::npos) << build.err;  // the summary is not in the image
    EXPECT_TRUE(namesIn(dir / "tmp").empty());
}

// ---- Extracting ----------------------------------------------------------------------------

TEST(ToolExtractSafety, InterruptedExtractionLeavesNoPartialFile) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeSparse(dir / "src/huge.bin", off_t{256} << 20);
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "a.iso", "-q"}).exitCode, 0);
    ::unlink((dir / "src/huge.bin").c_str());
    makeDirectories(dir / "out");
    Running extract({"extract", dir / "a.iso", "-C", dir / "out", "-q"});
    ASSERT_TRUE(waitFor([&] { return !namesIn(dir / "out").empty() || extract.exited(); }));
    if (extract.exited()) GTEST_SKIP() << "the extraction ended before it could be interrupted";
    ::kill(extract.pid(), SIGINT);
    const int status = extract.finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << extract.err;
    EXPECT_TRUE(namesIn(dir / "out").empty());
    // So a second run, without --force, is not stopped by a file of the first.
    const ToolResult again = run({"extract", dir / "a.iso", "-C", dir / "out", "-q"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

TEST(ToolExtractSafety, FullFileSystemLeavesNoPartialFile) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "written before the disk is full");
    writeFile(dir / "src/big.bin", patternBytes(4, 2 << 20));
    writeFile(dir / "src/small.txt", "small");
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "a.iso", "-q"}).exitCode, 0);
    SmallFileSystem fs(dir / "fs", "1m");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    for (const std::vector<std::string> &paths : {std::vector<std::string>{}, {"big.bin"}}) {
        SCOPED_TRACE(paths.empty() ? "everything" : "one file");
        std::vector<std::string> args{"extract", dir / "a.iso", "-C", dir / "fs", "-q"};
        args.insert(args.begin() + 2, paths.begin(), paths.end());
        const ToolResult result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "isokit: writing '" + dir / "fs/big.bin" + "': No space left on device\n" +
                                  "isokit: the extraction stopped there, with " + (paths.empty() ? "2 of 3 files" : "1 of 1 file") +
                                  " not written\n");
        EXPECT_EQ(namesIn(dir / "fs"), paths.empty() ? std::set<std::string>{"a.txt"} : std::set<std::string>{});
        ::unlink((dir / "fs/a.txt").c_str());
    }
}

// What stands under a file's name is never followed or opened: the new file is created only where
// nothing is, and with --force it takes the name's place instead of writing through it.
TEST(ToolExtractSafety, NewFilesAreCreatedOnlyWhereNothingIsAndNeverThroughIt) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/link.txt", "new link");
    writeFile(dir / "src/fifo.txt", "new fifo");
    writeFile(dir / "src/free.txt", "free");
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
    for (const char *jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        TempDir out;
        makeDirectories(out / "dest");
        ASSERT_EQ(::symlink("../target.txt", (out / "dest/link.txt").c_str()), 0);  // leads nowhere yet
        ASSERT_EQ(::mkfifo((out / "dest/fifo.txt").c_str(), 0644), 0);              // an open would wait
        const ToolResult kept = run({"extract", dir / "image.iso", "-C", out / "dest", "-q", "--jobs", jobs});
        EXPECT_EQ(kept.exitCode, 1);
        EXPECT_NE(kept.err.find("'" + out / "dest/link.txt' exists; not overwritten (use --force to replace it)"), std::string::npos)
            << kept.err;
        EXPECT_NE(kept.err.find("'" + out / "dest/fifo.txt' exists; not overwritten (use --force to replace it)"), std::string::npos)
            << kept.err;
        EXPECT_FALSE(exists(out / "target.txt"));
        struct stat st {};
        EXPECT_TRUE(::lstat((out / "dest/link.txt").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_TRUE(::lstat((out / "dest/fifo.txt").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_EQ(readFile(out / "dest/free.txt"), "free");
        EXPECT_EQ(namesIn(out / "dest"), (std::set<std::string>{"fifo.txt", "free.txt", "link.txt"}));

        const ToolResult forced = run({"extract", dir / "image.iso", "-C", out / "dest", "-q", "--force", "--jobs", jobs});
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_FALSE(exists(out / "target.txt"));
        EXPECT_TRUE(::lstat((out / "dest/link.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(out / "dest/link.txt"), "new link");
        EXPECT_EQ(readFile(out / "dest/fifo.txt"), "new fifo");
        EXPECT_EQ(namesIn(out / "dest"), (std::set<std::string>{"fifo.txt", "free.txt", "link.txt"}));
    }
}

// Every file and directory below root with its kind, permission bits, modification time and, for
// a file, its contents.
std::map<std::string, std::string> treeState(const std::string &root, const std::string &relative = "") {
    std::map<std::string, std::string> state;
    const std::string here = relative.empty() ? root : root + "/" + relative;
    for (const std::string &name : namesIn(here)) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        struct stat st {};
        EXPECT_EQ(::lstat((root + "/" + path).c_str(), &st), 0) << path;
        std::string text = fmt::format("mode {:o} time {}.{:09}", st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (S_ISDIR(st.st_mode)) {
            const std::map<std::string, std::string> below = treeState(root, path);
            state.insert(below.begin(), below.end());
        } else {
            text += " " + readFile(root + "/" + path);
        }
        state[path] = text;
    }
    return state;
}

// The pool of writers changes when files are written, never what: one writer and eight give the
// same tree, dates of files and directories included, and both the source's.
TEST(ToolExtractSafety, OneWriterAndEightGiveTheSameTree) {
    TempDir dir;
    uint32_t seed = 10;
    for (const char *sub : {"a", "a/deep", "a/deep/er", "b", "c/empty"}) makeDirectories(dir / ("src/" + std::string(sub)));
    for (const char *sub : {"", "a", "a/deep", "a/deep/er", "b"}) {
        for (const size_t size : {size_t{0}, size_t{1}, size_t{2048}, size_t{2049}, size_t{40000}, size_t{70000}}) {
            const std::string path = dir / ("src/" + std::string(sub) + "/f" + std::to_string(size) + ".bin");
            writeFile(path, patternBytes(++seed, size));
            setTime(path, kTime + seed);
        }
    }
    for (const char *sub : {"a/deep/er", "a/deep", "a", "b", "c/empty", "c"}) setTime(dir / ("src/" + std::string(sub)), kTime - 1000 + ++seed);
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
    const std::map<std::string, std::string> source = treeState(dir / "src");
    for (const char *jobs : {"1", "8"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string out = dir / (std::string("out") + jobs);
        const ToolResult result = run({"extract", dir / "image.iso", "-C", out, "-q", "--jobs", jobs});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::map<std::string, std::string> extracted = treeState(out);
        EXPECT_EQ(extracted.size(), source.size());
        for (const auto &[path, state] : source) {
            const auto found = extracted.find(path);
            ASSERT_NE(found, extracted.end()) << path;
            // The source's own permission bits may differ from the umask's: compare the rest.
            EXPECT_EQ(found->second.substr(found->second.find(" time ")), state.substr(state.find(" time "))) << path;
        }
    }
    EXPECT_EQ(treeState(dir / "out1"), treeState(dir / "out8"));
}

// An interrupt while eight writers each have a file open: every file in progress goes, what is
// left is complete, and a second run finishes the job.
TEST(ToolExtractSafety, InterruptWithEightWritersInFlightLeavesNoPartialFile) {
    TempDir dir;
    std::map<std::string, std::string> files;
    for (int d = 0; d < 4; ++d) {
        const std::string sub = "d" + std::to_string(d);
        makeDirectories(dir / ("src/" + std::string(sub)));
        for (int f = 0; f < 24; ++f) {
            const std::string path = sub + "/f" + std::to_string(f) + ".bin";
            files[path] = patternBytes(static_cast<uint32_t>(100 + d * 24 + f), size_t{3} << 20);
            writeFile(dir / ("src/" + path), files[path]);
        }
    }
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
    bool interrupted = false;
    for (const int delayMs : {0, 5, 20, 60}) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(fmt::format("{} after {} ms", strsignal(signal), delayMs));
            const std::string out = dir / fmt::format("out-{}-{}", delayMs, signal);
            makeDirectories(out);
            Running extract({"extract", dir / "image.iso", "-C", out, "-q", "--jobs", "8"});
            ASSERT_TRUE(waitFor([&] { return !namesIn(out).empty() || extract.exited(); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (extract.exited()) continue;
            ::kill(extract.pid(), signal);
            const int status = extract.finish();
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;  // it was done first
            interrupted = true;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << extract.err;
            size_t complete = 0;
            for (const std::string &sub : namesIn(out)) {
                for (const std::string &name : namesIn(out + "/" + sub)) {
                    const std::string path = sub + "/" + name;
                    ASSERT_TRUE(files.count(path)) << "not a file of the image: " << path;
                    EXPECT_TRUE(readFile(out + "/" + path) == files[path]) << "partial file " << path;
                    ++complete;
                }
            }
            // The files the first run finished are there already, and stay.
            const ToolResult again = run({"extract", dir / "image.iso", "-C", out, "-q"});
            EXPECT_EQ(again.exitCode, complete > 0 ? 1 : 0) << again.err;
            for (const auto &[path, contents] : files) EXPECT_TRUE(readFile(out + "/" + path) == contents) << path;
        }
    }
    if (!interrupted) GTEST_SKIP() << "every extraction ended before it could be interrupted";
}

// An image whose data area is cut at `keep` bytes after the start of big.bin's extent.
struct CutImage {
    explicit CutImage(const TempDir &dir, uint64_t keep) {
        makeDirectories(dir / "src");
        writeFile(dir / "src/a.txt", "first");
        writeFile(dir / "src/big.bin", big);
        setTime(dir / "src/big.bin", kTime);
        EXPECT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
        std::string bytes = readFile(dir / "image.iso");
        extent = le32(bytes, jolietRootRecord(bytes, u"big.bin") + 2);
        bytes.resize(static_cast<size_t>(uint64_t{extent} * 2048 + keep));
        writeFile(dir / "cut.iso", bytes);
    }
    const std::string big = patternBytes(5, 70000);
    uint32_t extent = 0;
};

TEST(ToolExtractSafety, DataPastTheImageEndIsNeitherInventedNorDated) {
    struct Case {
        const char *name;
        uint64_t keep;  // bytes of big.bin the image holds
    };
    const std::vector<Case> cases = {
        {"cut in the middle of a sector", 40000},
        {"cut at a chunk boundary", 32768},
        {"cut right where the file starts", 0},
        {"cut one byte before the file ends", 69999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const CutImage image(dir, c.keep);
        const ToolResult result = run({"extract", dir / "cut.iso", "-C", dir / "out"});
        EXPECT_EQ(result.exitCode, 1);
        const uint64_t missing = image.big.size() - c.keep;
        const std::string expected = "isokit: '" + dir / "out/big.bin" + "': " + std::to_string(missing) +
                                     (missing == 1 ? " byte" : " bytes") + " past the end of the image; written up to it (" +
                                     std::to_string(c.keep) + " of " + std::to_string(image.big.size()) + " bytes)";
        EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
        EXPECT_TRUE(readFile(dir / "out/big.bin") == image.big.substr(0, c.keep)) << readFile(dir / "out/big.bin").size() << " bytes";
        EXPECT_NE(modificationTime(dir / "out/big.bin"), kTime);  // never looks like a good copy
        EXPECT_EQ(readFile(dir / "out/a.txt"), "first");

        // ls and du say once that the image is shorter than it declares; they still list it.
        for (const std::vector<std::string> &args : {std::vector<std::string>{"ls", dir / "cut.iso"}, {"du", dir / "cut.iso"}}) {
            const ToolResult listed = run(args);
            EXPECT_EQ(listed.exitCode, 0) << args[0];
            const std::string warning = "isokit: warning: '" + dir / "cut.iso" + "' is shorter than its volume descriptor declares";
            const size_t at = listed.err.find(warning);
            EXPECT_NE(at, std::string::npos) << listed.err;
            EXPECT_EQ(listed.err.find(warning, at + 1), std::string::npos) << listed.err;
        }
    }
}

// Makes the Joliet record of the file name (unique in the image) one of kind other: an
// associated file.
void makeKindOther(std::string &image, const std::u16string &name) {
    std::string utf16;
    for (const char16_t unit : name) {
        utf16.push_back(static_cast<char>(unit >> 8));
        utf16.push_back(static_cast<char>(unit & 0xFF));
    }
    const size_t at = image.find(utf16);
    ASSERT_NE(at, std::string::npos);
    image[at - 33 + 25] = '\x04';
}

TEST(ToolExtractSafety, EntriesOfKindOtherAreReportedAndTheRestExtracted) {
    TempDir dir;
    makeDirectories(dir / "src/sub");
    makeDirectories(dir / "src/only");
    writeFile(dir / "src/odd.bin", "odd");
    writeFile(dir / "src/plain.txt", "plain");
    writeFile(dir / "src/sub/in.txt", "in");
    writeFile(dir / "src/sub/odd2.bin", "odd");
    writeFile(dir / "src/only/odd3.bin", "odd");  // a directory holding nothing the walk shows
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
    std::string bytes = readFile(dir / "image.iso");
    for (const char16_t *name : {u"odd.bin", u"odd2.bin", u"odd3.bin"}) makeKindOther(bytes, name);
    writeFile(dir / "other.iso", bytes);
    for (const std::vector<std::string> &paths : {std::vector<std::string>{}, {"odd.bin"}}) {
        TempDir out;
        std::vector<std::string> args{"extract", dir / "other.iso", "-C", out.path()};
        args.insert(args.begin() + 2, paths.begin(), paths.end());
        const ToolResult result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        const std::vector<std::string> others =
            paths.empty() ? std::vector<std::string>{"odd.bin", "sub/odd2.bin", "only/odd3.bin"} : std::vector<std::string>{"odd.bin"};
        for (const std::string &other : others) {
            EXPECT_NE(result.err.find(other + "' is neither a file nor a directory in the image"), std::string::npos)
                << other << "\n" << result.err;
            EXPECT_FALSE(exists(out / other));
        }
        if (paths.empty()) {
            EXPECT_EQ(readFile(out / "plain.txt"), "plain");
            EXPECT_EQ(readFile(out / "sub/in.txt"), "in");
            EXPECT_TRUE(namesIn(out / "only").empty());
        }
    }
}

TEST(ToolExtractSafety, CatOfAnEntryOfKindOtherSaysSoAndFails) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/odd.bin", "odd");
    writeFile(dir / "src/plain.txt", "plain");
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
    std::string bytes = readFile(dir / "image.iso");
    makeKindOther(bytes, u"odd.bin");
    writeFile(dir / "other.iso", bytes);
    const std::string refusal =
        "isokit: 'odd.bin' is neither a file nor a directory in the image (its record is of an unknown kind); nothing written\n";
    struct Case {
        std::vector<std::string> files;
        const char *out;
    };
    for (const Case &c : {Case{{"odd.bin"}, ""}, Case{{"plain.txt", "odd.bin", "plain.txt"}, "plainplain"}}) {
        SCOPED_TRACE(c.files.size());
        std::vector<std::string> args{"cat", dir / "other.iso"};
        args.insert(args.end(), c.files.begin(), c.files.end());
        const ToolResult result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, refusal);
        EXPECT_EQ(result.out, c.out);  // the others are written
    }
}

TEST(ToolExtractSafety, SeveralFilesAndDirectories) {
    TempDir dir;
    makeDirectories(dir / "src/docs/deep");
    makeDirectories(dir / "src/pics");
    writeFile(dir / "src/docs/deep/d.txt", "d");
    writeFile(dir / "src/docs/top.txt", "t");
    writeFile(dir / "src/pics/p.bin", "p");
    writeFile(dir / "src/root.txt", "r");
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
    const ToolResult result = run({"extract", dir / "image.iso", "root.txt", "docs", "pics/p.bin", "-C", dir / "out"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile(dir / "out/root.txt"), "r");
    EXPECT_EQ(readFile(dir / "out/top.txt"), "t");  // a directory's contents go into DEST
    EXPECT_EQ(readFile(dir / "out/deep/d.txt"), "d");
    EXPECT_EQ(readFile(dir / "out/p.bin"), "p");
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"deep", "p.bin", "root.txt", "top.txt"}));

    const ToolResult missing = run({"extract", dir / "image.iso", "nope", "root.txt", "-C", dir / "again"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "isokit: no such file or directory 'nope' in the image\n");
    EXPECT_EQ(readFile(dir / "again/root.txt"), "r");
}

// Joliet names with a backslash, made by renaming "a_b" in the image: the walk's paths join
// components with the same character, so "a\\b" is also the path of a/b.
TEST(ToolExtractSafety, BackslashNamesAreExtractedAsTheyAreAndNeverInsideAnotherDirectory) {
    struct Case {
        const char *name;
        const char *realAB;  // contents of a/b/h.txt; "": a/b is empty; nullptr: no a/b
    };
    for (const Case &c : {Case{"a\\b alone", nullptr}, Case{"a\\b beside a/b", "real"}, Case{"a\\b beside an empty a/b", ""}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeDirectories(dir / "src/a_b/inner");
        writeFile(dir / "src/a_b/f.txt", "backslash");
        writeFile(dir / "src/a_b/inner/g.txt", "inner");
        if (c.realAB != nullptr) {
            makeDirectories(dir / "src/a/b");
            if (*c.realAB != '\0') writeFile(dir / "src/a/b/h.txt", c.realAB);
        }
        ASSERT_EQ(run({"build", dir / "src", "-o", dir / "image.iso", "-q"}).exitCode, 0);
        std::string bytes = readFile(dir / "image.iso");
        renameInJoliet(bytes, "a_b", "a\\b");
        writeFile(dir / "slash.iso", bytes);
        const ToolResult result = run({"extract", dir / "slash.iso", "-C", dir / "out"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(readFile(dir / "out/a\\b/f.txt"), "backslash");
        EXPECT_EQ(readFile(dir / "out/a\\b/inner/g.txt"), "inner");
        EXPECT_EQ(namesIn(dir / "out/a\\b"), (std::set<std::string>{"f.txt", "inner"}));
        if (c.realAB == nullptr) {
            EXPECT_EQ(namesIn(dir / "out"), std::set<std::string>{"a\\b"});
        } else if (*c.realAB == '\0') {
            EXPECT_TRUE(namesIn(dir / "out/a/b").empty());
        } else {
            EXPECT_EQ(namesIn(dir / "out/a/b"), std::set<std::string>{"h.txt"});
            EXPECT_EQ(readFile(dir / "out/a/b/h.txt"), c.realAB);
        }
    }
}

// ---- Temporaries that survive a SIGKILL ---------------------------------------------------

// Starts args, waits until a name beginning with prefix appears in dir, and kills the tool there:
// what it leaves behind, the one such name; empty when the run ended before.
std::string killedLeaving(const std::vector<std::string> &args, const std::string &dir, const std::string &prefix) {
    Running running(args);
    std::string left;
    const auto leftBehind = [&] {
        for (const std::string &name : namesIn(dir)) {
            if (name.rfind(prefix, 0) == 0) left = name;
        }
        return !left.empty();
    };
    if (!waitFor([&] { return leftBehind() || running.exited(); }) || running.exited()) return {};
    ::kill(running.pid(), SIGKILL);
    running.finish();
    return left;
}

std::string leftByIsokit(const std::string &path, bool leftOut) {
    return std::string("isokit: warning: ") + (leftOut ? "leaving out '" + path + "'," : "'" + path + "' is") +
           " a temporary file left by an isokit that did not finish; remove it with: rm -- '" + path + "'\n";
}

TEST(ToolTemporaries, KilledBuildsLeaveTemporariesTheNextBuildKnowsAndLeavesOut) {
    struct Case {
        const char *name;
        const char *out;  // relative to the test's directory
    };
    for (const Case &c : {Case{"OUT inside SRC", "src/out.iso"}, Case{"OUT beside SRC", "images/out.iso"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeDirectories(dir / "src");
        makeDirectories(dir / "images");
        writeFile(dir / "src/a.txt", "a");
        writeSparse(dir / "src/huge.bin", off_t{512} << 20);
        const std::string out = dir / c.out;
        const std::string outDir = out.substr(0, out.rfind('/'));
        const std::string left = killedLeaving({"build", dir / "src", "-o", out, "-q"}, outDir, ".out.iso.");
        if (left.empty()) GTEST_SKIP() << "the build ended before it could be killed";
        EXPECT_TRUE(std::regex_match(left, std::regex(R"(\.out\.iso\.isokit-[A-Za-z0-9]{8})"))) << left;
        ::unlink((dir / "src/huge.bin").c_str());

        const ToolResult again = run({"build", dir / "src", "-o", out, "-q"});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        // Once, though both the scan and the look beside OUT meet it when OUT lies inside SRC.
        EXPECT_EQ(again.err, leftByIsokit(outDir + "/" + left, std::string(c.out).rfind("src/", 0) == 0));
        EXPECT_EQ(run({"ls", out}).out, "a.txt\n");  // never in the image
        EXPECT_TRUE(exists(outDir + "/" + left)) << "the temporary is the user's to remove";
    }
}

TEST(ToolTemporaries, KilledExtractionsLeaveTemporariesTheNextExtractionWarnsAbout) {
    TempDir dir;
    makeDirectories(dir / "src/sub");
    writeSparse(dir / "src/big.bin", off_t{256} << 20);
    writeSparse(dir / "src/sub/big.bin", off_t{256} << 20);
    ASSERT_EQ(run({"build", dir / "src", "-o", dir / "a.iso", "-q"}).exitCode, 0);
    ::unlink((dir / "src/big.bin").c_str());
    ::unlink((dir / "src/sub/big.bin").c_str());
    // A new file is created under its own name; --force writes a replacement under a temporary
    // name. One killed in DEST itself, one in a directory below it, each replacing a file.
    makeDirectories(dir / "out/sub");
    writeFile(dir / "out/big.bin", "old");
    writeFile(dir / "out/sub/big.bin", "old");
    const std::string top = killedLeaving({"extract", dir / "a.iso", "big.bin", "-C", dir / "out", "-q", "--force"}, dir / "out", ".big.bin.");
    const std::string below = killedLeaving({"extract", dir / "a.iso", "-C", dir / "out", "-q", "--force"}, dir / "out/sub", ".big.bin.");
    if (top.empty() || below.empty()) GTEST_SKIP() << "an extraction ended before it could be killed";
    EXPECT_TRUE(std::regex_match(top, std::regex(R"(\.big\.bin\.isokit-[A-Za-z0-9]{8})"))) << top;

    const ToolResult again = run({"extract", dir / "a.iso", "-C", dir / "out", "-q", "--force"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.err, leftByIsokit(dir / "out/" + top, false) + leftByIsokit(dir / "out/sub/" + below, false));
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"big.bin", "sub", top}));
    EXPECT_EQ(namesIn(dir / "out/sub"), (std::set<std::string>{"big.bin", below}));
}

// ---- Each guard on its own: a case that passes only while that one guard stands ---------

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
        {"a file named a/b", false, "a_b", "a/b", "skipping file with unsafe name 'DEST/a\\x2fb'"},
        {"a directory named a/b", true, "a_b", "a/b", "skipping directory with unsafe name 'DEST/a\\x2fb'"},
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
        const ToolResult result = run({"extract", dir / "unsafe.iso", "-C", dest, "-q"});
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

// A directory that holds one name twice (here: two records of a/, one of them renamed), extracted
// into a directory that extract makes itself: the second is no existing file of the user's, and
// the message says what it is. Into a directory that was there before, the existing-file refusal
// stands, since the file may be the user's.
TEST(ToolGuards, ANameTheImageHoldsTwiceIsExtractedOnceAndSaidSo) {
    TempDir dir;
    makeDirectories(dir / "src/a");
    writeFile(dir / "src/a/f1.txt", "first");
    writeFile(dir / "src/a/f2.txt", "other");
    ASSERT_EQ(build(dir / "src", dir / "image.iso").exitCode, 0);
    std::string bytes = readFile(dir / "image.iso");
    ASSERT_EQ(renameInJoliet(bytes, "f2.txt", "f1.txt"), 1u);
    writeFile(dir / "twice.iso", bytes);
    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string dest = dir / (std::string("out") + jobs);
        ToolResult result = run({"extract", dir / "twice.iso", "-C", dest, "-q", "--jobs", jobs});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "isokit: '" + dest +
                                  "/a/f1.txt': the image holds another entry of this name in the directory; only the first is extracted\n");
        EXPECT_EQ(readFile(dest + "/a/f1.txt"), "first");
        EXPECT_EQ(namesIn(dest + "/a"), std::set<std::string>{"f1.txt"});

        writeFile(dest + "/a/f1.txt", "the user's");
        result = run({"extract", dir / "twice.iso", "-C", dest, "-q", "--jobs", jobs});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(splitLines(result.err), std::vector<std::string>(2, "isokit: '" + dest + "/a/f1.txt' exists; not overwritten (use --force to replace it)"));
        EXPECT_EQ(readFile(dest + "/a/f1.txt"), "the user's");
    }
}

// a/ holds big.bin (so large that its writing takes a while) and small.txt.
struct TwoFiles {
    explicit TwoFiles(const TempDir &dir) {
        makeDirectories(dir / "src");
        writeFile(dir / "src/big.bin", patternBytes(7, 64 << 20));
        writeFile(dir / "src/small.txt", "small");
        EXPECT_EQ(build(dir / "src", dir / "image.iso").exitCode, 0);
    }
};

// The file is there before the extraction starts: it is refused, and nothing is written over it or
// for it. A file-size limit below big.bin's size shows the difference: a tool that wrote a
// temporary first would stop at the limit instead, and one that opened the name without O_EXCL
// would write into the user's file.
TEST(ToolGuards, ExistingFileIsRefusedBeforeAnythingIsWrittenForIt) {
    TempDir dir;
    const TwoFiles files(dir);
    makeDirectories(dir / "out");
    writeFile(dir / "out/big.bin", "mine");
    Limits limits;
    limits.fileSizeBytes = 1 << 20;
    const ToolResult result = run({"extract", dir / "image.iso", "-C", dir / "out", "-q"}, limits);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "isokit: '" + dir / "out/big.bin" + "' exists; not overwritten (use --force to replace it)\n");
    EXPECT_TRUE(readFile(dir / "out/big.bin") == "mine") << "big.bin was replaced";
    EXPECT_EQ(readFile(dir / "out/small.txt"), "small");
    EXPECT_EQ(namesIn(dir / "out"), (std::set<std::string>{"big.bin", "small.txt"}));
}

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

TEST(ToolGuards, NoImageIsWrittenToATerminal) {
    TempDir dir;
    makeDirectories(dir / "src");
    writeFile(dir / "src/a.txt", "a");
    Terminal terminal;
    if (!terminal.open()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
    Running build({"build", dir / "src", "-o", "-"}, {}, terminal.other());
    // A tool that wrote to the terminal anyway must not block on a full terminal buffer.
    size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!build.exited() && std::chrono::steady_clock::now() < deadline) {
        written += terminal.drain();
        ::usleep(1000);
    }
    written += terminal.drain();
    const int status = build.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << build.err;
    EXPECT_EQ(build.err, "isokit: not writing an image to a terminal; redirect standard output or give -o FILE\n");
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"src"});
}

}  // namespace
}  // namespace tooltest
