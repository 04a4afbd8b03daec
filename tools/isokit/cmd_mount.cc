// cmd_mount.cc -- `isokit mount`: an image as a read-only file system, through FUSE 3.
//
// Everything that can fail is done before the command returns: the image is opened and its tree
// walked, the mount point checked, the file system mounted and its server about to read its first request
// (which the kernel holds every use of the mount back for). Only then does the server go into the background (unless -f), so that a failure is reported by the
// command itself and a mount that is there is one that works. fusermount3 (auto_unmount), or for
// root a guard process of the tool's own, stays beside the server and unmounts should the server
// ever end without doing so itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "messages.h"

#if ISOKIT_WITH_FUSE
#include "image_watch.h"
#include "mount_fs.h"
#include "mount_point.h"
#include "mount_tree.h"
#endif

namespace isokit::tool {

namespace {

struct MountOptions {
    std::string image;
    std::string dir;
    bool foreground = false;
    bool isoNames = false;    // the ISO 9660 tree even where a Joliet tree is present
    std::string fuseOptions;  // -o, comma-separated, passed on to FUSE
};

#if ISOKIT_WITH_FUSE

// The image's path as the mount shows it as its source and watches it: absolute.
std::string absoluteImagePath(const std::string &image) {
    char resolved[PATH_MAX];
    if (::realpath(image.c_str(), resolved) != nullptr) return resolved;
    return image;  // opening it reports why it cannot be used
}

// The server's standard streams once the command has returned: nothing to read, and nothing
// written to the terminal's or a caller's output. Standard error stays where the messages of a
// mount in use can be read (a terminal or a file), but not on a pipe or socket, whose reader would
// otherwise wait for an end that comes only with the unmount.
void detachStreams() {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    (void)::dup2(null, STDIN_FILENO);
    (void)::dup2(null, STDOUT_FILENO);
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) (void)::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
}

// Forks; the parent waits until the child's mount answered its first request and exits 0, or 1
// when the child ended first. Returns in the child only, with the descriptor to signal on.
int goToBackground(const std::string &mountPoint) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) fail("cannot start the mount's server: {}", systemError(errno));
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) fail("cannot start the mount's server: {}", systemError(errno));
    if (pid > 0) {
        ::close(ready[1]);
        char byte = 0;
        ssize_t n = 0;
        do {
            n = ::read(ready[0], &byte, 1);
        } while (n < 0 && errno == EINTR);
        // The child owns the mount: the parent leaves without unmounting it.
        if (n == 1) ::_exit(0);
        reportError(fmt::format("the mount's server ended before {} was ready", quote(mountPoint)));
        ::_exit(1);
    }
    ::close(ready[0]);
    (void)::setsid();
    (void)!::chdir("/");
    return ready[1];
}

int runMount(const MountOptions &options) {
    const std::string mountPoint = checkMountPoint(options.dir);
    const std::string fusermount = findFusermount();
    checkMountPermission(mountPoint, fusermount);
    checkFuseDevice();
    for (const char *word : {"rw", "suid", "dev"}) {
        const std::string wanted = std::string(",") + options.fuseOptions + ",";
        if (wanted.find(std::string(",") + word + ",") != std::string::npos) {
            fail("the option {} cannot be given: the mount is read-only, without setuid programs and devices", quote(word));
        }
    }

    const std::string imagePath = absoluteImagePath(options.image);
    MountTree::Options treeOptions;
    treeOptions.image = options.image;
    treeOptions.isoTreeNames = options.isoNames;
    MountTree tree(treeOptions);

    FuseMountSettings settings;
    settings.mountPoint = mountPoint;
    settings.imageName = imagePath;
    settings.extraOptions = options.fuseOptions;
    settings.autoUnmount = !fusermount.empty() || ::geteuid() == 0;
    FuseMount fuse(tree, settings);

    if (!options.foreground) {
        const int ready = goToBackground(options.dir);
        fuse.onReady([ready] {
            detachStreams();
            const char byte = 1;
            (void)!::write(ready, &byte, 1);
            ::close(ready);
        });
    }
    ImageWatch watch(imagePath, tree.session().image().fd(), [&](const char *reason) {
        tree.markStale(reason);
        std::vector<uint64_t> inos;
        {
            std::lock_guard<std::mutex> hold(tree.mutex());
            inos = tree.filesRead();
        }
        fuse.dropFilePages(inos);
    });
    return fuse.serve();
}

#else

int runMount(const MountOptions &) {
    fail("this isokit was built without FUSE 3, so it cannot mount: install libfuse3-dev and fuse3 (make deps does) and build "
         "it again");
}

#endif

}  // namespace

Subcommand addMount(CLI::App &app) {
    auto [subcommand, command, options] =
        newSubcommand<MountOptions>(app, "mount", "Mount an image read-only at DIR, through FUSE (no root needed).", runMount);
    command.add_option("IMAGE", options.image, "The image file")->required();
    command.add_option("DIR", options.dir, "An empty directory to mount it on")->required();
    command.add_flag("-f,--foreground", options.foreground, "Stay in the foreground; Ctrl-C or SIGTERM unmounts");
    command.add_flag("--iso-names", options.isoNames, "Show the ISO 9660 tree and names even where there is a Joliet tree");
    command.add_option("-o", options.fuseOptions, "FUSE mount options, comma-separated (allow_other, ...)");
    command.footer(
        "Returns once the mount is ready (with -f it stays and serves). Files are 0444 and directories 0555, owned by\n"
        "you; names are the ones 'isokit ls' shows, and a name that cannot be a file name here is shown changed, with a\n"
        "warning. Anything that would write fails with 'Read-only file system'. 'isokit umount DIR' unmounts.\n\n" +
        examples({"isokit mount photos.iso /tmp/photos", "isokit mount -f --iso-names photos.iso /tmp/photos",
                  "isokit mount -o allow_other photos.iso /srv/photos"}));
    return subcommand;
}

}  // namespace isokit::tool
