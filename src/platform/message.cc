// message.cc -- the library's single message, on standard error (there is no message box here).
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace isokit::platform {

void showMessage(const char *text) {
    // write(2) rather than stdio: this runs while the library is recovering from a fault and must
    // not allocate or take the stdio lock.
    const std::size_t length = std::strlen(text);
    if (write(STDERR_FILENO, text, length) < 0) return;
    if (write(STDERR_FILENO, "\n", 1) < 0) return;
}

}  // namespace isokit::platform
