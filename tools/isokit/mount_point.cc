// mount_point.cc -- checks on mount points, the FUSE device and the right to mount.
#include "mount_point.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "messages.h"

namespace isokit::tool {

namespace {

// mountinfo writes space, tab, newline and backslash in a path as \040, \011, \012 and \134.
std::string unescapeMountField(const std::string &field) {
    // Turns each escape back into its character. A backslash that is not followed by three octal
    // digits is copied as it stands.
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // i + 3 is the last digit of an escape, so one that ends the field still counts: in
        // "a\040" the backslash is at 1 and 4 is below the size of 5.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                // Read as base 8: \040 is 4 * 8 = 32, a space. The check above keeps stoi from
                // throwing on other characters.
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// The caller must look at err first: when it is not 0 the directory could not be read through, and
// the result says nothing about its being empty.
bool isEmptyDirectory(const std::string &path, int &err) {
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        err = errno;
        return false;
    }
    bool empty = true;
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    // Taken before closedir, which may set errno itself.
    err = errno;
    ::closedir(dir);
    return empty;
}

}  // namespace

// Compares paths character by character, so absolutePath must already be resolved. The line "25 1
// 0:31 / /mnt/cd ro shared:7 - fuse.isokit disc.iso ro" matches "/mnt/cd" and gives type
// fuse.isokit and source disc.iso. If the table cannot be opened, the result is the same as for no
// mount.
std::optional<MountEntryInfo> mountAt(const std::string &absolutePath) {
    std::ifstream in("/proc/self/mountinfo");
    std::optional<MountEntryInfo> found;
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional fields] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        if (unescapeMountField(point) != absolutePath) continue;
        std::string word;
        // The number of optional fields varies from line to line, so the type is found by the lone
        // "-" before it and not by counting.
        while (fields >> word && word != "-") {
        }
        MountEntryInfo info;
        if (!(fields >> info.fsType)) continue;
        fields >> info.source;
        info.source = unescapeMountField(info.source);
        found = info;  // the last one listed is the one on top
    }
    return found;
}

std::string checkMountPoint(const std::string &dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // Kept at once, since building the message could change errno.
        const int err = errno;
        if (err == ENOENT) fail("cannot mount on {}: there is no such directory (create it first: mkdir {})", quote(dir), quote(dir));
        if (err == ENOTCONN) {
            fail("cannot mount on {}: a mount whose server has ended is still there; unmount it first (isokit umount {})", quote(dir),
                 quote(dir));
        }
        fail("cannot mount on {}: {}", quote(dir), systemError(err));
    }
    if (!S_ISDIR(st.st_mode)) fail("cannot mount on {}: it is not a directory", quote(dir));
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved) == nullptr) fail("cannot mount on {}: {}", quote(dir), systemError(errno));
    const std::string absolute = resolved;
    // Asked before the directory is read, so that a mounted one is reported by its mount and not
    // as merely not empty.
    if (const auto mounted = mountAt(absolute)) {
        fail("cannot mount on {}: {} is mounted there already{}", quote(dir), quote(mounted->source),
             mounted->fsType == kMountType ? fmt::format(" (isokit umount {} unmounts it)", quote(dir)) : std::string());
    }
    int err = 0;
    const bool empty = isEmptyDirectory(absolute, err);
    if (err != 0) fail("cannot mount on {}: {}", quote(dir), systemError(err));
    if (!empty) fail("cannot mount on {}: it is not empty, and a mount would hide what it holds (mount on an empty directory)", quote(dir));
    return absolute;
}

// Tries the real open, for reading and writing, because that also shows a missing driver or a
// refused permission; the descriptor is closed again at once.
void checkFuseDevice() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const int err = errno;
    if (err == ENOENT) {
        fail("cannot mount: there is no /dev/fuse (load the kernel's fuse module with 'modprobe fuse'; in a container, "
             "pass the device in, as with 'docker run --device /dev/fuse')");
    }
    if (err == EACCES || err == EPERM) {
        fail("cannot mount: not allowed to open /dev/fuse: {} (ask for access to it, or mount as root)", systemError(err));
    }
    fail("cannot mount: cannot open /dev/fuse: {}", systemError(err));
}

// The usual places come before those in PATH, and the first one this user may execute wins.
std::string findFusermount() {
    std::vector<std::string> places{"/usr/bin/fusermount3", "/bin/fusermount3", "/usr/local/bin/fusermount3"};
    if (const char *path = std::getenv("PATH")) {
        std::istringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            // An empty part of PATH stands for the current directory; it is left out.
            if (!dir.empty()) places.push_back(dir + "/fusermount3");
        }
    }
    for (const std::string &place : places) {
        if (::access(place.c_str(), X_OK) == 0) return place;
    }
    return {};
}

void checkMountPermission(const std::string &mountPoint, const std::string &fusermount) {
    if (::geteuid() == 0) return;
    struct stat st {};
    if (fusermount.empty() || ::stat(fusermount.c_str(), &st) != 0) {
        fail("cannot mount on {}: not allowed: without root, mounting needs fusermount3 (Debian's fuse3 package)", quote(mountPoint));
    }
    // Both are needed: the setuid bit runs the program as its owner, which gives the right to
    // mount only if that owner is root.
    if (st.st_uid != 0 || (st.st_mode & S_ISUID) == 0) {
        fail("cannot mount on {}: not allowed: {} is not setuid root, so only root may mount (reinstall the fuse3 package, or mount "
             "as root)",
             quote(mountPoint), quote(fusermount));
    }
    // access asks with the real user id, the user who started the program, not the effective one.
    if (::access(mountPoint.c_str(), W_OK) != 0) {
        fail("cannot mount on {}: not allowed: you cannot write to it, and only a directory you may write to can be mounted on "
             "without root (mount on a directory of your own)",
             quote(mountPoint));
    }
}

}  // namespace isokit::tool
