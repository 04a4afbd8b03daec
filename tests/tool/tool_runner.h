// tool_runner.h -- runs the isokit binary for the tool's tests, and small file-system helpers.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/image_fields.h"
#include "support/temp_folder.h"

namespace tooltest {

// A fresh folder for one test, removed with everything in it at the end.
using TempDir = isokit::test::TempFolder;
// A little-endian 32-bit field of an image read into a string.
using isokit::test::le32;

struct ToolResult {
    int exitCode = -1;  // -1: killed by a signal
    std::string out;
    std::string err;
};

// Runs the isokit under test with args, standard input from /dev/null, in the locale given
// (LC_ALL; C.UTF-8 unless said otherwise), with TZ=UTC and with the "NAME=value" entries of
// environment, which take precedence over the caller's environment.
ToolResult runTool(const std::vector<std::string> &args, const std::string &locale = "C.UTF-8",
                   const std::vector<std::string> &environment = {});

// `isokit build SRC -o IMAGE -q` with extra options.
ToolResult build(const std::string &src, const std::string &image, std::vector<std::string> extra = {});

// runTool with standard input read from the file at inputPath.
ToolResult runToolWithInput(const std::vector<std::string> &args, const std::string &inputPath);

void makeDirectories(const std::string &path);
void writeFile(const std::string &path, const std::string &contents);
std::string readFile(const std::string &path);
bool exists(const std::string &path);
// Sets the modification (and access) time, without following a symbolic link.
void setTime(const std::string &path, time_t seconds);
time_t modificationTime(const std::string &path);
// A directory on a file system held in memory (/dev/shm), for tests that make tens of thousands
// of directories; empty when there is none.
std::string memoryFileSystem();
// Whether this kernel lets the process set up an io_uring (a container's seccomp policy or an old
// kernel may not), which the build reads its small files through unless ISOKIT_PLAIN_IO is set.
bool ringsAvailable();
// alpha.txt, Beta Dir/{gamma.bin (2049 bytes), Nested/delta.txt}, empty/, zeta.txt below src, every
// file and directory with the modification time given.
void makeSampleTree(const std::string &src, time_t time);
// Deterministic bytes: the same (seed, length) always gives the same contents.
std::string patternBytes(uint32_t seed, size_t length);

// Image bytes: both halves of a both-endian 32-bit field.
void storeBoth32(std::string &bytes, size_t offset, uint32_t value);
// An ASCII text as Joliet holds it: UCS-2, big-endian.
std::string ucs2(const std::string &ascii);
// The lines of a command's output, without their line ends.
std::vector<std::string> splitLines(const std::string &text);
// The offset of the record named name (UCS-2 in the Joliet tree) in the Joliet root directory.
size_t jolietRootRecord(const std::string &image, const std::u16string &name);
// Renames in the Joliet tree: every UCS-2 occurrence of from (directory records and path tables)
// becomes to, of the same length; the number replaced.
size_t renameInJoliet(std::string &image, const std::string &from, const std::string &to);

}  // namespace tooltest
