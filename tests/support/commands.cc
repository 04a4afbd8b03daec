// commands.cc -- shell commands for the peer tests.
#include "support/commands.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace isokit::test {

bool installed(const std::string &program) {
    return std::system(("command -v " + shellQuoted(program) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string runCommand(const std::string &command, int &status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    status = pclose(pipe);
    return out;
}

std::vector<std::string> outputLines(const std::string &command) {
    int status = 0;
    std::istringstream text(runCommand(command, status));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string shellQuoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace isokit::test
