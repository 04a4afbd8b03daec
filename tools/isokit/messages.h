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
// "isokit: note: <text>" for what the user should know about the output.
void reportNotice(std::string_view text);

// "isokit: <text>" and "Run '<command> --help' for the usage.", the two lines of a wrong use
// (command: "isokit ls", say).
std::string usageText(std::string_view command, std::string_view text);
// Prints them for a wrong use of the subcommand found once the arguments are parsed; gives 2, the
// exit code of wrong usage.
int reportUsage(std::string_view subcommand, std::string_view text);

// A line on standard error that the messages above first erase (the progress bar); nullptr: none.
void setTransientLineEraser(void (*eraser)());

// text with every control character as \xNN: C0 controls, DEL and the C1 controls (in UTF-8,
// U+0080..U+009F; in a single-byte character set, the bytes 0x80..0x9F), and in a UTF-8 locale
// each byte that is no part of a character. A hostile name then can neither start a line of its own
// nor send an escape sequence to the terminal. Backslashes stay as they are.
std::string escapeControls(std::string_view text);
// One name for a line of a listing: controls escaped as above, each backslash doubled and each '/'
// written as \x2f, so that a name cannot pass for an escape or for a path of several names.
std::string escapeName(std::string_view name);
// One name for a path that programs read (ls -0 and --json): only each backslash doubled and
// each '/' written as \x2f, so that the path names one entry and splits back into its names.
std::string escapeSeparators(std::string_view name);
// 'name' quoted for a message, its control characters escaped.
std::string quote(std::string_view name);

// strerror(errnum) as a string.
std::string systemError(int errnum);

}  // namespace isokit::tool
