// tool_runner.cc -- process and file helpers of the tool's tests.
#include "tool_runner.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/commands.h"

// Starts the tool as a child process, lays out and inspects files for it, and reads or patches
// Joliet structures in an image held as a string. Each run goes through runTool, which takes its
// standard input from the file-level gInputPath; runToolWithInput changes that path for one call.
// Helpers that create or write report failure by throwing std::runtime_error, while the Joliet
// ones record a test failure and carry on.
extern char **environ;

namespace tooltest {

namespace {

// Borrowed, not owned: the text must outlive the run that reads it. Runs share this one pointer,
// so two with different input must not overlap.
const char *gInputPath = "/dev/null";

}  // namespace

ToolResult runTool(const std::vector<std::string> &args, const std::string &locale, const std::vector<std::string> &environment) {
    std::vector<std::string> argv{ISOKIT_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());

    // These entries go ahead of the inherited ones because getenv returns the first match when a
    // name occurs twice.
    std::vector<std::string> envText{"LC_ALL=" + locale, "TZ=UTC"};
    envText.insert(envText.end(), environment.begin(), environment.end());
    for (char **entry = environ; *entry != nullptr; ++entry) {
        // The LANG prefix also drops LANGUAGE, which could otherwise select translated messages.
        if (std::strncmp(*entry, "LC_", 3) != 0 && std::strncmp(*entry, "LANG", 4) != 0 && std::strncmp(*entry, "TZ=", 3) != 0) {
            envText.emplace_back(*entry);
        }
    }
    isokit::test::ChildSetup setup;
    setup.input = gInputPath;
    setup.environment = std::move(envText);
    const isokit::test::ChildResult child = isokit::test::runChild(argv, setup);
    return ToolResult{child.exitCode, child.out, child.err};
}

ToolResult runToolWithInput(const std::vector<std::string> &args, const std::string &inputPath) {
    gInputPath = inputPath.c_str();
    // The destructor restores /dev/null even when runTool throws, so neither the input nor a
    // dangling pointer reaches the next run.
    struct Reset {
        ~Reset() { gInputPath = "/dev/null"; }
    } reset;
    return runTool(args);
}

bool ringsAvailable() {
    io_uring_params params{};
    const long fd = ::syscall(SYS_io_uring_setup, 4, &params);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
}

void makeDirectories(const std::string &path) {
    // Searching from index 1 skips a leading slash: "/a/b" makes "/a", then "/a/b". At npos,
    // substr yields the whole path, the last one made.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string partial = path.substr(0, slash);
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + partial);
        if (slash == std::string::npos) break;
    }
}

void writeFile(const std::string &path, const std::string &contents) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // A failed open leaves the stream in a failed state, so this check covers it too.
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

bool exists(const std::string &path) {
    struct stat st {};
    // lstat looks at the link itself, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

void setTime(const std::string &path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat " + path);
}

time_t modificationTime(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

std::string memoryFileSystem() {
    struct statfs fs {};
    // /dev/shm may be an ordinary directory, hence the check of the file-system type.
    if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return {};
}

void makeSampleTree(const std::string &src, time_t time) {
    makeDirectories(src + "/Beta Dir/Nested");
    makeDirectories(src + "/empty");
    writeFile(src + "/alpha.txt", "alpha");
    writeFile(src + "/zeta.txt", "");
    // 2049 bytes is one more than a 2048-byte sector, so the contents spill into a second.
    writeFile(src + "/Beta Dir/gamma.bin", patternBytes(1, 2049));
    writeFile(src + "/Beta Dir/Nested/delta.txt", "delta\n");
    // Times come after all creation, since adding an entry updates its directory's modification
    // time. The empty last path is src itself.
    for (const char *path : {"alpha.txt", "zeta.txt", "Beta Dir/gamma.bin", "Beta Dir/Nested/delta.txt", "Beta Dir/Nested",
                             "Beta Dir", "empty", ""}) {
        setTime(src + "/" + path, time);
    }
}

std::string patternBytes(uint32_t seed, size_t length) {
    std::string out(length, '\0');
    // Xorshift never leaves zero; the added 1 lets seed 0 start from 1.
    uint32_t state = seed * 2654435761u + 1;
    for (char &c : out) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state >> 24);
    }
    return out;
}

ToolResult build(const std::string &src, const std::string &image, std::vector<std::string> extra) {
    std::vector<std::string> args{"build", src, "-o", image, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runTool(args);
}

// The offset of the record named name (UCS-2 in the Joliet tree) in the Joliet root directory.
size_t jolietRootRecord(const std::string &image, const std::u16string &name) {
    // Volume descriptors start at sector 16; the Joliet one is expected second, with type 2.
    const size_t descriptor = 17 * 2048;
    EXPECT_EQ(image[descriptor], '\x02');
    const size_t root = size_t{le32(image, descriptor + 156 + 2)} * 2048;
    // A record has 33 fixed bytes plus a name, so a smaller length, such as zero padding, ends the
    // scan. Only the directory's first sector is searched.
    for (size_t at = root; at < root + 2048 && static_cast<unsigned char>(image[at]) >= 34;) {
        const size_t length = static_cast<unsigned char>(image[at]);
        const size_t idLength = static_cast<unsigned char>(image[at + 32]);
        std::u16string id;
        // The one-byte identifiers of the self and parent entries give no pair, hence an empty id.
        for (size_t k = 0; k + 1 < idLength; k += 2) {
            id.push_back(static_cast<char16_t>((static_cast<unsigned char>(image[at + 33 + k]) << 8) |
                                               static_cast<unsigned char>(image[at + 34 + k])));
        }
        if (id == name) return at;
        at += length;
    }
    ADD_FAILURE() << "no such record in the Joliet root";
    return 0;
}

std::string ucs2(const std::string &ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> out;
    // A final newline adds no empty line, but inner blank lines stay: "a\n\nb\n" gives "a", "",
    // "b".
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

void storeBoth32(std::string &bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        // The little-endian half runs forward and the big-endian half is its mirror: 0x01020304
        // becomes 04 03 02 01 01 02 03 04.
        bytes[offset + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
        bytes[offset + 7 - static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

size_t renameInJoliet(std::string &image, const std::string &from, const std::string &to) {
    // Equal lengths keep every later offset and record length in the image valid.
    EXPECT_EQ(from.size(), to.size());
    const auto utf16 = [](const std::string &ascii) {
        std::string out;
        for (const char c : ascii) out += std::string{'\0', c};
        return out;
    };
    const std::string before = utf16(from), after = utf16(to);
    size_t count = 0;
    // Resuming after the replaced text ensures progress even when from equals to. The search spans
    // the whole image, so matching file data or part of a longer name changes too.
    for (size_t at = image.find(before); at != std::string::npos; at = image.find(before, at + after.size()), ++count) {
        image.replace(at, after.size(), after);
    }
    return count;
}

}  // namespace tooltest
