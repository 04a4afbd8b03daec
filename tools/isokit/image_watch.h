// image_watch.h -- notices when a mounted image file is changed, truncated, replaced or removed.
//
// A thread waits on inotify events of the file and of its directory and, on each, compares the
// file with what it was at the start: its size and modification time through the open
// descriptor, and which file the path names. The first difference is passed on once.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace isokit::tool {

class ImageWatch {
public:
    // path: the image file, absolute; fd: the descriptor it was opened through. changed gets the
    // reason ("was changed", "was replaced or removed") on the watch's own thread.
    ImageWatch(const std::string &path, int fd, std::function<void(const char *reason)> changed);
    ~ImageWatch();
    ImageWatch(const ImageWatch &) = delete;
    ImageWatch &operator=(const ImageWatch &) = delete;

    // The reason the image differs from what was mounted, or nullptr while it does not.
    const char *difference() const;

private:
    void run();

    std::string path_;
    int fd_;
    std::function<void(const char *)> changed_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    off_t size_ = 0;
    timespec modified_{};
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace isokit::tool
