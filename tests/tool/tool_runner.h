// tool_runner.h -- runs the isokit binary for the tool's tests, and small file-system helpers.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tooltest {

struct ToolResult {
    int exitCode = -1;  // -1: killed by a signal
    std::string out;
    std::string err;
};

// Runs the isokit under test with args, standard input from /dev/null, in the locale given
// (LC_ALL; C.UTF-8 unless said otherwise), with TZ=UTC and with the "NAME=value" entries of
// environment, which take precedence over the caller's environment.
ToolResult runTool(const std::vector<std::string> &args, const std::string &locale = "C.UTF-8",
                   const std::vector<std::string> &environment = {});

// `isokit build SRC -o IMAGE -q` with extra options.
ToolResult build(const std::string &src, const std::string &image, std::vector<std::string> extra = {});

// runTool with standard input read from the file at inputPath.
ToolResult runToolWithInput(const std::vector<std::string> &args, const std::string &inputPath);

// Limits for a run of the tool started by RunningTool.
struct Limits {
    rlim_t fileSizeBytes = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ left at its default action
    bool asNobody = false;                 // run with uid and gid 65534 (when the test is root)
    std::string tmpdir;                    // TMPDIR for the tool, and its working directory; empty: inherited
};

// Starts isokit (or the binary named by ISOKIT_TOOL_UNDER_TEST) with args, standard input from
// inFd (or /dev/null for -1), standard output into outFd (or /dev/null for -1), standard error
// into a scratch file read by finish(); killed at the end if it still runs.
class RunningTool {
public:
    RunningTool(const std::vector<std::string> &args, const Limits &limits = {}, int outFd = -1, int inFd = -1);
    ~RunningTool();
    RunningTool(const RunningTool &) = delete;
    RunningTool &operator=(const RunningTool &) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the end: the wait status, and standard error in err.
    int finish();
    // Whether it has ended (without waiting).
    bool exited();
    int status() const { return status_; }

    std::string err;

private:
    pid_t pid_ = -1;
    int errFd_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Runs the tool as RunningTool does and waits for it: exit code, standard output and error.
ToolResult runLimited(const std::vector<std::string> &args, const Limits &limits = {});

// The names in a directory, "." and ".." left out.
std::set<std::string> namesIn(const std::string &dir);
// Polls until ready() or a few seconds have gone by.
bool waitFor(const std::function<bool()> &ready);

// A fresh directory under base (default $TMPDIR or /tmp), removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string &base = {});
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

void makeDirectories(const std::string &path);
void writeFile(const std::string &path, const std::string &contents);
std::string readFile(const std::string &path);
bool exists(const std::string &path);
// Sets the modification (and access) time, without following a symbolic link.
void setTime(const std::string &path, time_t seconds);
time_t modificationTime(const std::string &path);
// A directory on a file system held in memory (/dev/shm), for tests that make tens of thousands
// of directories; empty when there is none.
std::string memoryFileSystem();
// alpha.txt, Beta Dir/{gamma.bin (2049 bytes), Nested/delta.txt}, empty/, zeta.txt below src, every
// file and directory with the modification time given.
void makeSampleTree(const std::string &src, time_t time);
// Deterministic bytes: the same (seed, length) always gives the same contents.
std::string patternBytes(uint32_t seed, size_t length);

// Image bytes: a little-endian 32-bit field; both halves of a both-endian one.
uint32_t le32(const std::string &bytes, size_t offset);
void storeBoth32(std::string &bytes, size_t offset, uint32_t value);
// Renames in the Joliet tree: every UCS-2 occurrence of from (directory records and path tables)
// becomes to, of the same length; the number replaced.
size_t renameInJoliet(std::string &image, const std::string &from, const std::string &to);
// The offset of the record named name (UCS-2 in the Joliet tree) in the Joliet root directory.
size_t jolietRootRecord(const std::string &image, const std::u16string &name);

}  // namespace tooltest
