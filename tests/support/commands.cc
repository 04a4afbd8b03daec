// commands.cc -- the one way tests start programs.
#include "support/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

// Starts a program by fork and execve, by default sends its output to unnamed scratch files, and
// reads those back once it has ended. The constructor forks and sets up the child, exited() polls,
// finish() waits and collects, and the destructor kills a child not yet reaped; done_ keeps a pid
// from being waited for twice. Files instead of pipes let a child write much output without
// blocking on a reader. runChild wraps this in one call, and the shell helpers build on
// runCommand.
extern char **environ;

namespace isokit::test {

namespace {

// An unnamed file for what a child writes. Always under /tmp: a test may point TMPDIR at a folder
// whose contents it checks.
int scratchFile() {
    char name[] = "/tmp/isokit-child-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error(std::string("mkstemp: ") + std::strerror(errno));
    ::unlink(name);
    return fd;
}

// Rewinds first: the child's duplicate shares this descriptor's file offset, which its writes have
// moved to the end. A read error ends the loop like end of file, keeping what was read.
std::string readAll(int fd) {
    std::string out;
    char buffer[65536];
    (void)::lseek(fd, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The pointers borrow from texts, so texts must outlive them and stay unchanged. The closing null
// is what execve takes as the end of the list.
std::vector<char *> pointersTo(std::vector<std::string> &texts) {
    std::vector<char *> pointers;
    for (std::string &text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const ChildSetup &setup) {
    if (argv.empty()) throw std::runtime_error("no program to start");
    // Everything the child needs is made before the fork: between fork and exec it only opens,
    // duplicates and runs the setup.
    std::vector<std::string> argvText = argv;
    std::vector<char *> args = pointersTo(argvText);
    std::vector<std::string> envText;
    std::vector<char *> env;
    if (setup.environment) {
        envText = *setup.environment;
        env = pointersTo(envText);
    }
    const std::string input = setup.input;
    outFd_ = setup.outputFd < 0 ? scratchFile() : -1;
    errFd_ = setup.captureErrors ? scratchFile() : -1;
    const int outTo = setup.outputFd < 0 ? outFd_ : setup.outputFd;

    pid_ = ::fork();
    if (pid_ < 0) {
        // Saved first, since close may change errno. The closing happens here because a destructor
        // does not run for an object whose constructor throws.
        const int error = errno;
        if (outFd_ >= 0) ::close(outFd_);
        if (errFd_ >= 0) ::close(errFd_);
        throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " + std::strerror(error));
    }
    if (pid_ == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        if (in < 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(outTo, STDOUT_FILENO);
        if (errFd_ >= 0) ::dup2(errFd_, STDERR_FILENO);
        if (setup.inChild) setup.inChild();
        ::execve(args[0], args.data(), setup.environment ? env.data() : environ);
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !done_) {
        ::kill(pid_, SIGKILL);
        finish();
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool ChildProcess::exited() {
    if (done_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    done_ = true;
    result_.waitStatus = status;
    return true;
}

const ChildResult &ChildProcess::finish() {
    if (!done_) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        done_ = true;
        result_.waitStatus = status;
    }
    result_.exitCode = WIFEXITED(result_.waitStatus) ? WEXITSTATUS(result_.waitStatus) : -1;
    if (outFd_ >= 0) result_.out = readAll(outFd_);
    if (errFd_ >= 0) result_.err = readAll(errFd_);
    return result_;
}

ChildResult runChild(const std::vector<std::string> &argv, const ChildSetup &setup) {
    ChildProcess child(argv, setup);
    return child.finish();
}

bool installed(const std::string &program) {
    int status = -1;
    runCommand("command -v " + shellQuoted(program) + " >/dev/null 2>&1", status);
    return status == 0;
}

std::string runCommand(const std::string &command, int &status) {
    ChildSetup setup;
    setup.captureErrors = false;
    try {
        const ChildResult result = runChild({"/bin/sh", "-c", command}, setup);
        // This is the raw wait status: on Linux exit code 1 reads as 256.
        status = result.waitStatus;
        return result.out;
    } catch (const std::runtime_error &) {
        status = -1;
        return {};
    }
}

std::vector<std::string> outputLines(const std::string &command) {
    int status = 0;
    std::istringstream text(runCommand(command, status));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string shellQuoted(const std::string &text) {
    std::string out = "'";
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace isokit::test
