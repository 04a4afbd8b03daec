// image_watch.cc -- inotify on a mounted image file and its directory.
#include "image_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace isokit::tool {

// The starting state is recorded before the thread exists, so run() can compare against it without
// a lock.
ImageWatch::ImageWatch(const std::string &path, int fd, std::function<void(const char *)> changed)
    : path_(path), fd_(fd), changed_(std::move(changed)) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        device_ = st.st_dev;
        inode_ = st.st_ino;
        size_ = st.st_size;
        modified_ = st.st_mtim;
    }
    inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread is not started then; the destructor sees that and just closes whichever
    // descriptor was opened.
    if (inotifyFd_ < 0 || stopFd_ < 0) return;  // without inotify, reads past a cut end still fail
    (void)::inotify_add_watch(inotifyFd_, path_.c_str(), IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF);
    const size_t slash = path_.rfind('/');
    // "/srv/a.iso" gives "/srv" and "/a.iso" gives "/".
    const std::string directory = slash == std::string::npos || slash == 0 ? std::string("/") : path_.substr(0, slash);
    (void)::inotify_add_watch(inotifyFd_, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    thread_ = std::thread([this] { run(); });
}

// The thread polls both descriptors, so it is woken and joined before they are closed.
ImageWatch::~ImageWatch() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        thread_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

// The path is checked first: a replaced file may look unchanged through the descriptor, which
// still refers to the old one.
const char *ImageWatch::difference() const {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0 || now.st_dev != device_ || now.st_ino != inode_) return "was replaced or removed";
    if (::fstat(fd_, &now) != 0) return "cannot be examined any more";
    if (now.st_size != size_) return "was truncated or grew";
    if (now.st_mtim.tv_sec != modified_.tv_sec || now.st_mtim.tv_nsec != modified_.tv_nsec) return "was changed";
    return nullptr;
}

void ImageWatch::run() {
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the events, so a stop is not held up by a comparison or a late
        // callback.
        if (fds[1].revents != 0) return;
        // The events only say that something happened; what it was is read from the file itself.
        while (::read(inotifyFd_, events, sizeof events) > 0) {
        }
        // Events about other files in the directory give no difference, and the wait goes on. The
        // callback must not destroy this object, as the destructor would join the very thread it
        // runs on.
        if (const char *reason = difference()) {
            changed_(reason);
            return;
        }
    }
}

}  // namespace isokit::tool
