// system_io.cc -- the one write loop of the tool.
#include "system_io.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace isokit::tool {

namespace {

// offset < 0: the descriptor's own offset.
bool writeLoop(int fd, const void *bytes, size_t length, int64_t offset) {
    const auto *at = static_cast<const char *>(bytes);
    while (length > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, at, length) : ::pwrite(fd, at, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A zero count sets no errno, so the caller would otherwise report a stale error.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        // After a short count the loop resumes at the first unwritten byte: 4 of 10 bytes taken at
        // offset 100 leaves 6 to write at 104.
        at += n;
        length -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

}  // namespace

bool writeAll(int fd, const void *bytes, size_t length) { return writeLoop(fd, bytes, length, -1); }

bool writeAllAt(int fd, const void *bytes, size_t length, uint64_t offset) {
    // offset must not exceed INT64_MAX, as writeLoop takes a negative value to mean the
    // descriptor's own offset.
    return writeLoop(fd, bytes, length, static_cast<int64_t>(offset));
}

}  // namespace isokit::tool
