// cmd_umount.cc -- `isokit umount`: ends a mount that `isokit mount` made, and no other.
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "commands.h"
#include "messages.h"
#include "mount_point.h"

// Turns the operand into an absolute path, asks mountAt what is mounted there and goes on only if
// the type is kMountType. Root then unmounts with the system call itself, while other users go
// through the fusermount3 helper as a child process. Each refusal ends in fail, so runUmount
// returns only after a successful unmount, with 0.
extern char **environ;

namespace isokit::tool {

namespace {

struct UmountOptions {
    std::string dir;
};

// Runs fusermount3 -u on path; its own message says why it failed.
bool unmountThroughFusermount(const std::string &fusermount, const std::string &path) {
    // The "--" ends the options, so the path can only be read as an operand, and the null pointer
    // ends the array as posix_spawn requires.
    const char *argv[] = {fusermount.c_str(), "-u", "--", path.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so err is what gets reported.
    // The child inherits standard error, which is how its own message reaches the user.
    const int err = ::posix_spawn(&pid, fusermount.c_str(), nullptr, nullptr, const_cast<char *const *>(argv), environ);
    if (err != 0) fail("cannot run {}: {}", quote(fusermount), systemError(err));
    int status = 0;
    // A signal can interrupt the wait while the child still runs; giving up then would lose its
    // result and leave it unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) fail("waiting for {}: {}", quote(fusermount), systemError(errno));
    }
    // The exit code means something only after a normal exit, so a helper killed by a signal
    // counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int runUmount(const UmountOptions &options) {
    char resolved[PATH_MAX];
    std::string path = options.dir;
    // A mount whose server has ended cannot be resolved through (ENOTCONN): its own path is used.
    if (::realpath(options.dir.c_str(), resolved) != nullptr) {
        path = resolved;
    } else if (errno != ENOTCONN) {
        fail("cannot unmount {}: {}", quote(options.dir), systemError(errno));
    } else if (!path.empty() && path[0] != '/') {
        // The path is made absolute as text alone: "photos" in /tmp becomes "/tmp/photos".
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) fail("cannot unmount {}: {}", quote(options.dir), systemError(errno));
        path = std::string(cwd) + "/" + path;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto mounted = mountAt(path);
    if (!mounted) fail("cannot unmount {}: nothing is mounted there", quote(options.dir));
    if (mounted->fsType != kMountType) {
        fail("cannot unmount {}: it is a mount of {} ({}), not one that isokit made; left alone", quote(options.dir), quote(mounted->source),
             mounted->fsType);
    }
    if (::geteuid() == 0) {
        if (::umount2(path.c_str(), UMOUNT_NOFOLLOW) == 0) return 0;
        // Saved at once, because the calls that build the message may change errno.
        const int err = errno;
        if (err == EBUSY) {
            fail("cannot unmount {}: it is busy (a process has a file open in it, or its working directory there); end that "
                 "first",
                 quote(options.dir));
        }
        fail("cannot unmount {}: {}", quote(options.dir), systemError(err));
    }
    // Looked up only here, so root can unmount without the helper being installed.
    const std::string fusermount = findFusermount();
    if (fusermount.empty()) fail("cannot unmount {}: without root this needs fusermount3 (Debian's fuse3 package)", quote(options.dir));
    if (!unmountThroughFusermount(fusermount, path)) fail("cannot unmount {}: fusermount3 refused (see the line above)", quote(options.dir));
    return 0;
}

}  // namespace

Subcommand addUmount(CLI::App &app) {
    auto [subcommand, command, options] =
        newSubcommand<UmountOptions>(app, "umount", "Unmount a directory that 'isokit mount' mounted.", runUmount);
    command.add_option("DIR", options.dir, "The directory the image is mounted on")->required();
    command.footer("Leaves any other kind of mount alone. 'fusermount3 -u DIR' does the same.\n\n" + examples({"isokit umount /tmp/photos"}));
    return subcommand;
}

}  // namespace isokit::tool
