// buffered_stdout.h -- standard output through one large buffer, written out in big blocks.
//
// A recursive listing prints one line per entry; a flush per line would cost a system call each.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace isokit::tool {

class BufferedStdout {
public:
    BufferedStdout() = default;
    ~BufferedStdout();
    BufferedStdout(const BufferedStdout &) = delete;
    BufferedStdout &operator=(const BufferedStdout &) = delete;

    template <typename... Args>
    void print(fmt::format_string<Args...> format, Args &&...args) {
        fmt::format_to(std::back_inserter(buffer_), format, std::forward<Args>(args)...);
        if (buffer_.size() >= kFlushBytes) flush();
    }
    void write(std::string_view text);
    // Writes everything buffered; throws ToolError when standard output fails.
    void flush();

private:
    static constexpr size_t kFlushBytes = 256 * 1024;
    fmt::memory_buffer buffer_;
};

}  // namespace isokit::tool
