// output.cc -- buffered standard output.
#include "output.h"

#include <unistd.h>

#include <cerrno>

#include "messages.h"

namespace isokit::tool {

// Text collects in buffer_ until it reaches kFlushBytes; a failure in this last flush is
// swallowed, so callers that must see it flush first.
Output::~Output() {
    try {
        flush();
    } catch (const ToolError &) {
        // Already failing: the command's own error is the one to report.
    }
}

void Output::write(std::string_view text) {
    buffer_.append(text.data(), text.data() + text.size());
    if (buffer_.size() >= kFlushBytes) flush();
}

void Output::flush() {
    const char *data = buffer_.data();
    size_t left = buffer_.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            // Dropped before fail throws, so the destructor's flush won't retry these bytes.
            buffer_.clear();
            fail("writing standard output: {}", systemError(err));
        }
        // A write may be partial: if 4 of 10 bytes go out, the next starts at byte 4 with 6 left.
        data += n;
        left -= static_cast<size_t>(n);
    }
    buffer_.clear();
}

}  // namespace isokit::tool
