// temp_files.cc -- temporary files, and the removal of the one in progress when the tool is interrupted.
#include "temp_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace isokit::tool {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Two slots, so that a new registration is complete before the handler can see it.
struct Slot {
    int dirFd;
    char name[PATH_MAX];
};
Slot gSlots[2];
volatile sig_atomic_t gActive = -1;  // index of the registered slot, -1 for none
bool gInstalled = false;

extern "C" void onSignal(int signal) {
    const int active = gActive;
    if (active >= 0) ::unlinkat(gSlots[active].dirFd, gSlots[active].name, 0);
    // The default action again, and the same signal: the parent sees what ended the tool.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// Blocks the three signals for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kSignals) sigaddset(&set, signal);
        ::sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked &) = delete;
    SignalsBlocked &operator=(const SignalsBlocked &) = delete;

private:
    sigset_t saved_;
};

bool registerSlot(int dirFd, const std::string &name) {
    if (name.size() >= PATH_MAX) return false;
    const int next = gActive == 0 ? 1 : 0;
    gSlots[next].dirFd = dirFd;
    std::memcpy(gSlots[next].name, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gActive = next;
    return true;
}

// Names nobody else would pick: a random start drawn once, then a counter (extraction makes one
// per file, and a system call each would show).
std::string uniqueSuffix() {
    static uint64_t state = 0;
    if (state == 0) {
        if (::getrandom(&state, sizeof state, 0) != static_cast<ssize_t>(sizeof state)) {
            state = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(::time(nullptr));
        }
        state |= 1;
    }
    // A step of the xorshift generator: never repeats within its period.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    uint64_t bits = state;
    for (int i = 0; i < 8; ++i, bits /= sizeof kAlphabet - 1) out.push_back(kAlphabet[bits % (sizeof kAlphabet - 1)]);
    return out;
}

}  // namespace

void removeTemporaryOnSignal() {
    if (gInstalled) return;
    gInstalled = true;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the tool (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    // A file-size limit (ulimit -f) would otherwise end the tool at the write that passes it, with
    // the temporary still on disk; ignored, that write fails with EFBIG and the usual failure path
    // reports it and removes the temporary.
    ::signal(SIGXFSZ, SIG_IGN);
}

std::string temporaryName(const std::string &prefix) { return prefix + "." + uniqueSuffix(); }

int createTemporary(int dirFd, const std::string &prefix, mode_t mode, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName(prefix);
        const SignalsBlocked blocked;
        const int fd = ::openat(dirFd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (!registerSlot(dirFd, candidate)) {
            ::unlinkat(dirFd, candidate.c_str(), 0);
            ::close(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        name = candidate;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int commitTemporary(int dirFd, const std::string &name, const std::string &target, bool noReplace) {
    const SignalsBlocked blocked;
    int result = 0;
    if (!noReplace) {
        result = ::renameat(dirFd, name.c_str(), dirFd, target.c_str());
    } else {
        result = static_cast<int>(::syscall(SYS_renameat2, dirFd, name.c_str(), dirFd, target.c_str(), RENAME_NOREPLACE));
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a hard link refuses an existing target as well.
            result = ::linkat(dirFd, name.c_str(), dirFd, target.c_str(), 0);
            if (result == 0) ::unlinkat(dirFd, name.c_str(), 0);
        }
    }
    if (result == 0) gActive = -1;
    return result;
}

void discardTemporary(int dirFd, const std::string &name) {
    const SignalsBlocked blocked;
    ::unlinkat(dirFd, name.c_str(), 0);
    gActive = -1;
}

std::string temporaryDirectory() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int openUnnamedTemporary(const std::string &directory) {
    int fd = ::open(directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    sigset_t all, previous;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &previous);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = directory + "/.isokit." + uniqueSuffix();
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::unlink(path.c_str());
        if (fd >= 0 || errno != EEXIST) break;
    }
    const int err = errno;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return fd;
}

}  // namespace isokit::tool
