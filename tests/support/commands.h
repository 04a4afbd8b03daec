// commands.h -- starting programs from tests: the independent tools the peer tests compare the
// library with, and the isokit tool under test.
//
// One runner starts every program: fork, an optional setup in the child, exec. Only the tests
// that need programs call it; the others stay free of process calls. POSIX only.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace isokit::test {

// How a child is started.
struct ChildSetup {
    std::string input = "/dev/null";  // opened as standard input
    int outputFd = -1;                // standard output goes here; -1: into a scratch file, read by finish()
    bool captureErrors = true;        // false: standard error stays the caller's
    // The child's whole environment, "NAME=value" each; unset: the caller's.
    std::optional<std::vector<std::string>> environment;
    // Runs in the child right before exec: limits, another user, another directory. It may end the
    // child with _exit; it must not return into the test.
    std::function<void()> inChild;
};

// What a finished child left.
struct ChildResult {
    int waitStatus = 0;
    int exitCode = -1;  // -1: ended by a signal
    std::string out;    // standard output, when captured
    std::string err;    // standard error, when captured
};

// A started child. argv[0] is the program's path (no PATH search). Throws std::runtime_error when
// it cannot be started; a child still running when this is destroyed is killed and waited for.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string> &argv, const ChildSetup &setup = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Whether the child has ended, without waiting.
    bool exited();
    // Waits for the end (once; later calls give the same result).
    const ChildResult &finish();

private:
    pid_t pid_ = -1;
    int outFd_ = -1;  // the scratch files, or -1
    int errFd_ = -1;
    bool done_ = false;
    ChildResult result_;
};

// Starts argv and waits for it.
ChildResult runChild(const std::vector<std::string> &argv, const ChildSetup &setup = {});

// True when a program of that name is on PATH, or an executable file of that path exists.
bool installed(const std::string &program);

// Runs a shell command (/bin/sh -c); its standard output, and its wait status in status (0: it
// exited with 0; -1: it could not be started). Its standard error is the caller's.
std::string runCommand(const std::string &command, int &status);
// The lines of that output, without their line ends.
std::vector<std::string> outputLines(const std::string &command);

// text in single quotes for the shell.
std::string shellQuoted(const std::string &text);

}  // namespace isokit::test
