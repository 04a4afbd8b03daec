// buffered_stdout.cc -- standard output through one buffer.
#include "buffered_stdout.h"

#include <unistd.h>

#include <cerrno>

#include "messages.h"
#include "system_io.h"

namespace isokit::tool {

BufferedStdout::~BufferedStdout() {
    try {
        flush();
    } catch (const ToolError &) {
        // Already failing: the command's own error is the one to report.
    }
}

void BufferedStdout::write(std::string_view text) {
    buffer_.append(text.data(), text.data() + text.size());
    if (buffer_.size() >= kFlushBytes) flush();
}

void BufferedStdout::flush() {
    const bool written = writeAll(STDOUT_FILENO, buffer_.data(), buffer_.size());
    const int err = errno;
    buffer_.clear();
    if (!written) fail("writing standard output: {}", systemError(err));
}

}  // namespace isokit::tool
