// temp_files.cc -- the table of files being written, the handler that removes them on an
// interrupt, and unnamed temporaries.
#include "temp_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "messages.h"
#include "paths.h"

namespace isokit::tool {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum SlotState : int { kFree, kCreating, kCreated, kClaimed };

struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<bool> taken{false};  // held by an InflightFile
    int dirFd = -1;
    pid_t owner = 0;  // the thread that holds it
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may only use lock-free atomics");

Slot gSlots[kInflightSlots];
std::atomic<int> gInterrupt{0};     // the signal being handled; 0 for none
std::atomic<pid_t> gDeferredTo{0};  // the thread that finishes the handler's work after its create
bool gInstalled = false;

// A create on another thread that has not returned after this many yields is left alone (a file
// system that never answers), so that an interrupt always ends the tool.
constexpr unsigned kMaxYields = 200000;

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Removes the file of every slot that holds one and claims every slot, so that no thread starts
// another file. False when a create on the calling thread itself is in progress: that thread
// completes it and calls again.
bool removeRegistered(pid_t self) {
    bool complete = true;
    for (Slot &slot : gSlots) {
        for (unsigned yields = 0;; ++yields) {
            int state = slot.state.load();
            if (state == kClaimed) break;
            if (state == kCreating) {
                if (slot.owner == self) {
                    complete = false;
                    break;
                }
                if (yields == kMaxYields) break;
                ::sched_yield();
                continue;
            }
            if (slot.state.compare_exchange_strong(state, kClaimed)) {
                if (state == kCreated) ::unlinkat(slot.dirFd, slot.name, 0);
                break;
            }
        }
    }
    return complete;
}

// The default action again, and the same signal: the parent sees what ended the tool.
void endBySignal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

extern "C" void removeInflightAndEnd(int signal) {
    int none = 0;
    gInterrupt.compare_exchange_strong(none, signal);
    const pid_t self = currentThread();
    if (!removeRegistered(self)) {
        gDeferredTo.store(self);
        return;
    }
    endBySignal(gInterrupt.load());
}

// The handler left its work to this thread, whose create was in progress: done now.
void finishInterrupt(pid_t self) {
    gDeferredTo.store(0);
    removeRegistered(self);
    endBySignal(gInterrupt.load());
}

// The handler has claimed this thread's slot: the process is ending, and this thread must not
// touch a file again.
[[noreturn]] void waitForTheEnd() {
    for (;;) ::pause();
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

constexpr std::string_view kMarker = ".isokit-";
constexpr size_t kSuffixLength = 8;
constexpr size_t kTargetMax = 200;  // with the rest, within the 255 bytes of a name

// The temporaries already warned about, by device and inode.
std::mutex gWarnedMutex;
std::set<std::pair<dev_t, ino_t>> gWarned;

}  // namespace

void removeTemporaryOnSignal() {
    if (gInstalled) return;
    gInstalled = true;
    struct sigaction action {};
    action.sa_handler = removeInflightAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (const int signal : kSignals) {
        struct sigaction previous {};
        // A signal ignored by whoever started the tool (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    // A file-size limit (ulimit -f) would otherwise end the tool at the write that passes it, with
    // a partial file on disk; ignored, that write fails with EFBIG and the usual failure path
    // reports it and removes the file.
    ::signal(SIGXFSZ, SIG_IGN);
}

void blockInterruptsOnThisThread() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

InflightFile::InflightFile() : index_(kInflightSlots) {
    for (unsigned i = 0; i < kInflightSlots; ++i) {
        bool free = false;
        if (gSlots[i].taken.compare_exchange_strong(free, true)) {
            index_ = i;
            break;
        }
    }
    if (index_ == kInflightSlots) fail("more than {} threads writing files at once", kInflightSlots);
    gSlots[index_].owner = currentThread();
}

InflightFile::~InflightFile() {
    if (holding_) discard();
    gSlots[index_].taken.store(false);
}

int InflightFile::create(int dirFd, const std::string &name, int flags, mode_t mode) {
    if (name.size() > NAME_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    Slot &slot = gSlots[index_];
    slot.dirFd = dirFd;
    std::memcpy(slot.name, name.c_str(), name.size() + 1);
    int state = kFree;
    if (!slot.state.compare_exchange_strong(state, kCreating)) waitForTheEnd();
    const int fd = ::openat(dirFd, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    const int err = errno;
    slot.state.store(fd >= 0 ? kCreated : kFree);
    if (gDeferredTo.load() == slot.owner) finishInterrupt(slot.owner);
    holding_ = fd >= 0;
    errno = err;
    return fd;
}

int InflightFile::createTemporary(int dirFd, const std::string &target, mode_t mode, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = temporaryName(target);
        const int fd = create(dirFd, candidate, O_RDWR, mode);
        if (fd >= 0) {
            name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int InflightFile::renameTo(const std::string &target) {
    const Slot &slot = gSlots[index_];
    if (::renameat(slot.dirFd, slot.name, slot.dirFd, target.c_str()) != 0) return -1;
    // An interrupt before the release removes the old name, which is gone.
    release();
    return 0;
}

void InflightFile::release() {
    if (!holding_) return;
    holding_ = false;
    int state = kCreated;
    if (!gSlots[index_].state.compare_exchange_strong(state, kFree)) waitForTheEnd();
}

void InflightFile::discard() {
    if (!holding_) return;
    const Slot &slot = gSlots[index_];
    // Removed first and then released: an interrupt in between removes a name that is gone.
    ::unlinkat(slot.dirFd, slot.name, 0);
    release();
}

std::string temporaryName(const std::string &target) {
    return "." + target.substr(0, kTargetMax) + std::string(kMarker) + uniqueSuffix();
}

bool isTemporaryName(std::string_view name) {
    if (name.size() < kMarker.size() + kSuffixLength || name[0] != '.') return false;
    const std::string_view marker = name.substr(name.size() - kSuffixLength - kMarker.size(), kMarker.size());
    const std::string_view suffix = name.substr(name.size() - kSuffixLength);
    return marker == kMarker && std::all_of(suffix.begin(), suffix.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

void warnAboutStaleTemporary(int dirFd, const std::string &name, const std::string &shown, bool leftOut) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::lock_guard<std::mutex> lock(gWarnedMutex);
        if (!gWarned.emplace(st.st_dev, st.st_ino).second) return;
    }
    reportWarning(fmt::format("{} a temporary file left by an isokit that did not finish; remove it with: rm -- {}",
                              leftOut ? "leaving out " + quote(shown) + "," : quote(shown) + " is", quote(shown)));
}

void warnAboutStaleTemporaries(int dirFd, const std::string &shownDirectory, const std::string &target) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) ::close(listFd);
        return;  // nothing to warn about that can be seen
    }
    const std::string prefix = target.empty() ? std::string() : "." + target.substr(0, kTargetMax) + std::string(kMarker);
    while (const dirent *entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (!isTemporaryName(name) || (!prefix.empty() && (name.size() != prefix.size() + kSuffixLength || name.substr(0, prefix.size()) != prefix))) {
            continue;
        }
        warnAboutStaleTemporary(dirFd, entry->d_name, joinPath(shownDirectory, name));
    }
    ::closedir(dir);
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
        const std::string path = joinPath(directory, temporaryName(""));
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
