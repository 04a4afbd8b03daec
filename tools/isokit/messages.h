// messages.h -- the tool's error and warning lines on standard error, and its fatal error type.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace isokit::tool {

// Thrown by a command for a failure that ends it; main prints "isokit: <what>" and exits 1.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string &message) : std::runtime_error(message) {}
};

template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args &&...args) {
    throw ToolError(fmt::format(format, std::forward<Args>(args)...));
}

// "isokit: <text>" for a failure the command reports and carries on after (it exits 1 later).
void reportError(std::string_view text);
// "isokit: warning: <text>" for something skipped on purpose.
void reportWarning(std::string_view text);

// A line on standard error that the messages above first erase (the progress bar); nullptr: none.
void setTransientLineEraser(void (*eraser)());

// 'name' quoted for a message, with control characters escaped so that a hostile name cannot
// rewrite the terminal.
std::string quote(std::string_view name);

// strerror(errnum) as a string.
std::string systemError(int errnum);

}  // namespace isokit::tool
