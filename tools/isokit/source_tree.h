// source_tree.h -- the directory tree an image is built from, scanned once and kept compactly.
//
// Every directory's entries are kept as an IsoBuildEntry array of the source names, beside the
// ISO 9660 names, and an array under the Joliet names where any differs from its source name; in
// the directories' depth-first pre-order: exactly the order in which the library takes them, and
// the order of the file data behind them. No path is stored; each directory knows its parent and
// its own name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "isokit.h"

namespace isokit::tool {

// Stable storage for many small records: blocks that never move once handed out.
class Arena {
public:
    unsigned char *allocate(size_t bytes);
    void clear();

private:
    static constexpr size_t kBlockBytes = 1 << 20;
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;
    size_t used_ = kBlockBytes;
    size_t capacity_ = kBlockBytes;
};

struct SourceDirectory {
    const unsigned char *records;  // count IsoBuildEntry records, back to back, source names
    const char *isoNames;          // count NUL-terminated ISO 9660 names, in record order (until released)
    // The records again under their Joliet names, where any differs from its source name
    // (until released); nullptr: the Joliet tree takes records as they are.
    const unsigned char *jolietRecords;
    const char *name;              // its own source name; "" for the root
    uint32_t recordBytes;
    uint32_t isoNameBytes;
    uint32_t count;
    uint32_t parent;  // index of the parent directory (the root: itself)
    uint32_t depth;   // 0 for the root
};

struct ScanSettings {
    bool joliet = true;
    // Refuse, instead of warning about, Joliet names that had to be changed or are longer than
    // common readers take.
    bool strictNames = false;
    // The file the image goes to, when it exists and may lie inside the tree: a named OUT there is
    // one of the source files, which the image would replace, and is refused; the file standard
    // output goes to (-o -) is already the image being written, and is left out.
    bool haveOutput = false;
    bool outputIsStdout = false;
    dev_t outputDevice = 0;
    ino_t outputInode = 0;
    // Shell patterns (fnmatch, '/' matched only by '/') of what to leave out, on the path relative
    // to the root; a pattern without '/' is tried on the entry's name alone as well. A directory
    // left out takes its whole subtree with it.
    std::vector<std::string> excludes;
    // Take what a symbolic link points at (a file or a directory) instead of skipping the link.
    bool followSymlinks = false;
};

class SourceTree {
public:
    // Scans root. Symbolic links and special files are skipped with a warning. Everything the
    // library could not record (a file of 4 GiB or more, a name it cannot hold, a tree too deep or
    // with too many directories) is reported, each naming the file, and then the scan throws
    // ToolError: nothing of an image has been written at that point.
    static std::unique_ptr<SourceTree> scan(const std::string &root, const ScanSettings &settings);

    const std::vector<SourceDirectory> &directories() const { return directories_; }
    const std::string &root() const { return root_; }
    uint64_t fileCount() const { return fileCount_; }
    uint64_t fileBytes() const { return fileBytes_; }
    uint64_t fileSectors() const { return fileSectors_; }
    // The flags the build opens the tree's files and directories with: O_NOFOLLOW unless the
    // scan followed symbolic links.
    int noFollowFlag() const { return noFollowFlag_; }
    // The descriptor the scan read directory index through, kept open for the copy of its files
    // (for as many directories as the descriptor limit leaves room for) and handed over once:
    // -1 where none was kept, or it was taken already. The caller closes it.
    int takeDirectoryFd(uint32_t index);
    // The path of directory index relative to the root ("" for the root).
    std::string directoryPath(uint32_t index) const;
    // Free the ISO 9660 names (the Joliet records) once that tree is laid out: the library's
    // finalisation wants its memory, and only the source names are needed for the file data.
    void releaseIsoNames();
    void releaseJolietRecords();

    ~SourceTree();
    SourceTree(const SourceTree &) = delete;
    SourceTree &operator=(const SourceTree &) = delete;

private:
    friend class TreeScanner;
    SourceTree() = default;
    std::string root_;
    Arena arena_;
    Arena isoNameArena_;
    Arena jolietRecordArena_;
    std::vector<SourceDirectory> directories_;
    std::vector<int> directoryFds_;  // by directory index; -1 (or past the end): none kept
    uint64_t fileCount_ = 0;
    uint64_t fileBytes_ = 0;
    uint64_t fileSectors_ = 0;
    int noFollowFlag_ = 0;
};

// Walks the records of an IsoBuildEntry array.
const IsoBuildEntry *nextRecord(const IsoBuildEntry *record);
inline uint64_t recordSize(const IsoBuildEntry *record) {
    return static_cast<uint64_t>(record->sizeLow) | (static_cast<uint64_t>(record->sizeHigh) << 32);
}

// The limits the library sets, which the scan enforces beforehand.
constexpr uint64_t kMaxFileBytes = (uint64_t{1} << 32) - 1;
constexpr uint32_t kMaxDepth = 65;       // levels of directories below the root
constexpr uint32_t kMaxDirectories = 65535;

}  // namespace isokit::tool
