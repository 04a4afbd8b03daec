// stdin_image.cc -- copying standard input into a temporary file that has no name.
#include "stdin_image.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "messages.h"
#include "system_io.h"
#include "temp_files.h"

namespace isokit::tool {

// Copies standard input block by block through writeAll into an unnamed temporary and hands the
// open descriptor to the caller, who must close it. Its offset is then just past the last byte
// copied. Empty input gives an empty file, not an error.
int spoolStandardInput() {
    if (::isatty(STDIN_FILENO)) fail("standard input is a terminal; give the image through a pipe or a redirection, or name its file");
    const std::string directory = temporaryDirectory();
    const int fd = openUnnamedTemporary(directory);
    if (fd < 0) {
        fail("cannot create a temporary file in {} for the image on standard input: {}", quote(directory), systemError(errno));
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it; the descriptor is closed here
            // because fail throws and nothing else owns it.
            const int err = errno;
            ::close(fd);
            fail("reading the image from standard input: {}", systemError(err));
        }
        if (n == 0) break;
        if (!writeAll(fd, buffer.data(), static_cast<size_t>(n))) {
            const int err = errno;
            ::close(fd);
            fail("copying the image from standard input to {}: {}", quote(directory), systemError(err));
        }
    }
    return fd;
}

}  // namespace isokit::tool
