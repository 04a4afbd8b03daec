// mount_guard.cc -- the process that unmounts the mount of a server that died.
#include "mount_guard.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "messages.h"

namespace isokit::tool {

namespace {

// The guard itself, in the forked child: only calls that are safe after a fork of a process with
// threads. Never returns.
[[noreturn]] void guard(int fromServer, const char *mountPoint) {
    // Ctrl-C at a terminal and the end of its session are for the server; the guard waits for it.
    (void)::signal(SIGINT, SIG_IGN);
    (void)::signal(SIGHUP, SIG_IGN);
    // Nothing of the server stays open here, the device of the mount least of all: while any copy
    // of it is open, a dead server's mount would hang instead of failing.
    if (::dup2(fromServer, STDIN_FILENO) < 0) ::_exit(1);
    (void)::close_range(STDERR_FILENO + 1, UINT_MAX, 0);
    char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(STDIN_FILENO, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got == 1) ::_exit(0);  // released: the server unmounted
    // statfs always reaches the server (a stat may be answered from the kernel's cache): on the
    // mount of a server that is gone it fails with ENOTCONN, or with ECONNABORTED when it was asked
    // while the server's end was being closed; on anything else it succeeds.
    struct statfs st {};
    if (::statfs(mountPoint, &st) != 0 && (errno == ENOTCONN || errno == ECONNABORTED)) (void)::umount2(mountPoint, MNT_DETACH | UMOUNT_NOFOLLOW);
    ::_exit(0);
}

}  // namespace

bool MountGuard::start(const std::string &mountPoint) {
    const auto unguarded = [&](int err) {
        reportWarning(fmt::format("cannot guard the mount on {}: {}; should the server be killed, unmount it with "
                                  "'isokit umount'",
                                  quote(mountPoint), systemError(err)));
        return false;
    };
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return unguarded(errno);
    const pid_t pid = ::fork();
    const int forkError = errno;
    if (pid == 0) {
        ::close(ends[1]);
        guard(ends[0], mountPoint.c_str());
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return unguarded(forkError);
    }
    toGuard_ = ends[1];
    return true;
}

void MountGuard::release() {
    if (toGuard_ < 0) return;
    const char byte = 1;
    (void)!::write(toGuard_, &byte, 1);
    ::close(toGuard_);
    toGuard_ = -1;
}

MountGuard::~MountGuard() {
    // Not released: the mount is still there (a server that failed after mounting closes the
    // pipe, and the guard finds out whether the mount is dead).
    if (toGuard_ >= 0) ::close(toGuard_);
}

}  // namespace isokit::tool
