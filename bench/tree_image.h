// tree_image.h -- synthetic directory trees and the host side of building them with the library.
//
// A tree is described by numbers only (names and sizes are derived from indices), so a tree of
// 100,000 entries costs little to hold. The ISO 9660 tree gets short upper-case names and the Joliet
// tree long mixed-case ones, as a real host would give them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "isokit.h"

namespace isokit::bench {

struct TreeDir {
    std::uint32_t index = 0;           // 0 is the root
    std::uint32_t firstFile = 0;       // files are numbered across the whole tree
    std::uint32_t fileCount = 0;
    std::vector<std::uint32_t> subdirs;
};

struct Tree {
    std::vector<TreeDir> dirs;                      // dirs[0] is the root
    std::function<std::uint64_t(std::uint32_t)> fileSize;
    std::uint64_t fileCount() const;
    std::uint64_t byteCount() const;
    // Directories in depth-first pre-order, the order the builder takes them in.
    std::vector<std::uint32_t> preorder() const;
};

// dirCount directories; directory i holds directories fanout*i+1 .. fanout*i+fanout (those that
// exist) and filesFor(number of its subdirectories) files.
Tree makeTree(std::uint32_t dirCount, std::uint32_t fanout,
              const std::function<std::uint32_t(std::uint32_t)> &filesFor,
              std::function<std::uint64_t(std::uint32_t)> fileSize);

std::string isoFileName(std::uint32_t file);
std::string isoDirName(std::uint32_t dir);
std::string jolietFileName(std::uint32_t file);
std::string jolietDirName(std::uint32_t dir);

// The IsoBuildEntry array of one directory for tree ISO_TREE_ISO9660 or ISO_TREE_JOLIET: files
// first, then subdirectories.
std::vector<std::uint8_t> encodeDirectory(const Tree &tree, const TreeDir &dir, std::uint8_t which);

// Appends one IsoBuildEntry record.
void appendEntry(std::vector<std::uint8_t> &out, const std::string &name, std::uint64_t size,
                 std::uint8_t kind);

IsoVolumeText volumeText();

// Builds the tree into the process-wide memory image (ISO 9660 plus Joliet when joliet is set),
// then, when fill is given, writes every file's contents at its extent (fill(file, out, size)) and
// pads the image to its declared size. Returns false, with a message, when a call fails.
struct BuiltImage {
    std::uint32_t dataStart = 0;  // the first file's extent
    std::uint32_t volumeEnd = 0;
};
bool buildTreeImage(const Tree &tree, bool joliet,
                    const std::function<void(std::uint32_t, std::uint8_t *, std::uint64_t)> &fill,
                    BuiltImage &built, std::string &error);

}  // namespace isokit::bench
