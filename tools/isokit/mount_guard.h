// mount_guard.h -- unmounts a mount whose server ended without unmounting it (killed or crashed),
// so that no dead mount is left behind.
//
// For a user, fusermount3 does this (auto_unmount): it makes the mount and stays beside the server.
// Root needs no fusermount3 to mount, and starting it cost about a millisecond of every mount here,
// so as root the kernel is asked directly and this guard stays beside the server instead: a small
// process, forked once the mount serves, that holds nothing of the mount and waits for the server to
// end. A server that unmounted tells it so first; otherwise it unmounts the point if the mount there
// is a dead FUSE mount (statfs fails with ENOTCONN or ECONNABORTED).
#pragma once

#include <string>

namespace isokit::tool {

class MountGuard {
public:
    MountGuard() = default;
    ~MountGuard();
    MountGuard(const MountGuard &) = delete;
    MountGuard &operator=(const MountGuard &) = delete;

    // Starts the guard of the mount at mountPoint (absolute); false, with a message, when it
    // cannot be started (the mount then works, unguarded).
    bool start(const std::string &mountPoint);
    // The server has unmounted: the guard ends and touches nothing.
    void release();

private:
    int toGuard_ = -1;  // the write end of the pipe the guard waits on
};

}  // namespace isokit::tool
