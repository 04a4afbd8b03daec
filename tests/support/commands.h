// commands.h -- running the independent tools that peer tests compare the library with.
//
// Only the peer tests use these (through the shell and popen); the other tests stay free of
// process calls.
#pragma once

#include <string>
#include <vector>

namespace isokit::test {

// True when a program of that name is on PATH, or an executable file of that path exists.
bool installed(const std::string &program);

// Runs a shell command; its standard output, and its exit status in status (-1 when it could not
// be started).
std::string runCommand(const std::string &command, int &status);
// The lines of that output, without their line ends.
std::vector<std::string> outputLines(const std::string &command);

// text in single quotes for the shell.
std::string shellQuoted(const std::string &text);

}  // namespace isokit::test
