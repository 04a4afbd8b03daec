// replay_main.cc -- runs a fuzz target's entry function over every kept input, with any compiler.
//
// Usage: fuzz_replay read_image|build_tree PATH...   (a PATH may be a file or a directory)
// Inputs run in name order; a broken check aborts, and the input being run is named first.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"

namespace {

std::string gCurrent;

extern "C" void nameTheInput(int signal) {
    const char prefix[] = "\nfuzz_replay: failing input: ";
    if (write(STDERR_FILENO, prefix, sizeof prefix - 1) < 0 ||
        write(STDERR_FILENO, gCurrent.data(), gCurrent.size()) < 0 || write(STDERR_FILENO, "\n", 1) < 0) {
        // Nothing more can be said from inside a signal handler.
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Notes and placeholders that live beside the inputs are not inputs.
bool isInput(const std::filesystem::path &p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] != '.' && name.rfind("README", 0) != 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s read_image|build_tree PATH...\n", argv[0]);
        return 2;
    }
    int (*entry)(const std::uint8_t *, std::size_t) = nullptr;
    if (std::strcmp(argv[1], "read_image") == 0) entry = &isokit::fuzz::readImage;
    else if (std::strcmp(argv[1], "build_tree") == 0) entry = &isokit::fuzz::buildTree;
    else {
        std::fprintf(stderr, "%s: unknown target %s\n", argv[0], argv[1]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file() && isInput(e.path())) inputs.push_back(e.path());
        } else if (std::filesystem::is_regular_file(p)) {
            inputs.push_back(p);
        } else {
            std::fprintf(stderr, "%s: no such input: %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    std::signal(SIGABRT, nameTheInput);
    std::signal(SIGSEGV, nameTheInput);
    for (const auto &p : inputs) {
        gCurrent = p.string();
        std::ifstream file(p, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        entry(bytes.data(), bytes.size());
    }
    std::printf("%s: %zu passed, 0 failed\n", argv[1], inputs.size());
    return 0;
}
