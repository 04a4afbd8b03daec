// stdin_image.cc -- copying standard input into a temporary file that has no name.
#include "stdin_image.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "messages.h"

namespace isokit::tool {

namespace {

std::string temporaryDirectory() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A file no directory names: O_TMPFILE where the file system has it; else a named one, unlinked
// before any signal can end the tool between its creation and its removal.
int unnamedFile() {
    const std::string dir = temporaryDirectory();
    int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string pattern = dir + "/isokit-stdin-XXXXXX";
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    const int err = errno;
    if (fd >= 0) ::unlink(pattern.c_str());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) fail("cannot create a temporary file in {} for the image on standard input: {}", quote(dir), systemError(err));
    return fd;
}

}  // namespace

int spoolStandardInput() {
    if (::isatty(STDIN_FILENO)) fail("standard input is a terminal; give the image through a pipe or a redirection, or name its file");
    const int fd = unnamedFile();
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            fail("reading the image from standard input: {}", systemError(err));
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                const int err = errno;
                ::close(fd);
                fail("copying the image from standard input to {}: {}", quote(temporaryDirectory()), systemError(err));
            }
            done += w;
        }
    }
    return fd;
}

}  // namespace isokit::tool
