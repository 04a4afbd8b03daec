// image_destination.cc -- where the build's image goes: a temporary renamed into place, a device, or stdout.
#include "image_destination.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "messages.h"
#include "paths.h"
#include "system_io.h"
#include "temp_files.h"
#include "text.h"

namespace isokit::tool {

namespace {

// A bare name belongs to the current directory and a name right under the root keeps its slash:
// "a/b.iso" gives "a", "b.iso" gives ".", "/b.iso" gives "/".
std::string directoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char *refusal(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a directory";
    if (S_ISCHR(mode)) return "it is a character device, which cannot hold an image";
    if (S_ISFIFO(mode)) return "it is a FIFO; use -o - to write the image to standard output";
    if (S_ISSOCK(mode)) return "it is a socket";
    return "it is not a regular file or a block device";
}

// Writes [from, to) in pieces of at most 64 KiB: from 100000 to 200000 that is 65536 bytes, then
// 34464. When from is not below to, nothing is written.
void writeZeros(int fd, uint64_t from, uint64_t to, const std::string &label) {
    const std::vector<char> zeros(1 << 16, '\0');
    while (from < to) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(zeros.size(), to - from));
        if (!writeAllAt(fd, zeros.data(), want, from)) fail("writing {}: {}", quote(label), systemError(errno));
        from += want;
    }
}

}  // namespace

// Settles kind_ and the target's facts before anything is written; the other methods rely on them.
// For "-" only kind_ and directory_ are set, so dirFd_ stays -1.
ImageDestination::ImageDestination(const std::string &out) : out_(out) {
    if (out == "-") {
        kind_ = Kind::Stdout;
        if (::isatty(STDOUT_FILENO)) fail("not writing an image to a terminal; redirect standard output or give -o FILE");
        directory_ = temporaryDirectory();
        return;
    }
    // Follow symbolic links to the file they name: that file is replaced, the links stay.
    std::string path = out;
    struct stat st {};
    for (int hops = 0;; ++hops) {
        // Only a missing name may pass as a new file. For a link that leads nowhere, path is by
        // then the name the link holds, so the image is created there.
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) fail("cannot write the image to {}: {}", quote(out), systemError(errno));
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            targetExists_ = true;
            break;
        }
        // Forty links are followed and a forty-first is refused, so links that form a circle end
        // here instead of looping forever.
        if (hops == 40) fail("cannot write the image to {}: {}", quote(out), systemError(ELOOP));
        // One byte more than the link's reported length: a result that fills the whole buffer
        // means the link may have been cut off, and is refused below. Some file systems report a
        // length of 0 for links, hence the 4096 bytes then.
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) fail("cannot read the symbolic link {}", quote(path));
        const std::string next(link.data(), static_cast<size_t>(n));
        // A relative link counts from the directory that holds it, not from the current one:
        // out/latest.iso holding v2.iso leads to out/v2.iso.
        path = !next.empty() && next[0] == '/' ? next : joinPath(directoryOf(path), next);
    }
    target_ = path;
    directory_ = directoryOf(path);
    targetName_ = nameOf(path);
    if (targetExists_) {
        if (S_ISBLK(st.st_mode)) {
            kind_ = Kind::BlockDevice;
            // Its size now, so that a device too small is refused before a byte is written.
            const int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::ioctl(fd, BLKGETSIZE64, &deviceBytes_) != 0) {
                // Kept before close(), which may overwrite errno. After a failed open, fd is
                // negative and there is nothing to close.
                const int err = errno;
                if (fd >= 0) ::close(fd);
                fail("cannot write the image to {}: {}", quote(out), systemError(err));
            }
            ::close(fd);
        } else if (!S_ISREG(st.st_mode)) {
            fail("cannot write the image to {}: {}", quote(out), refusal(st.st_mode));
        }
        // Device and inode identify the target whatever path reaches it. Mode, owner and group are
        // for open() to copy to the replacement; the mask drops the file type and keeps the
        // permission, set-id and sticky bits.
        targetDevice_ = st.st_dev;
        targetInode_ = st.st_ino;
        targetMode_ = st.st_mode & 07777;
        targetOwner_ = st.st_uid;
        targetGroup_ = st.st_gid;
    } else if (targetName_.empty()) {
        fail("cannot write the image to {}: it names a directory", quote(out));
    }
    // Stays open for the object's life: the temporary is created through it, and commit() syncs
    // the directory through it after the rename.
    dirFd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) fail("cannot create {}: {}", quote(out), systemError(errno));
    shownDirectory_ = path.find('/') == std::string::npos ? "" : directory_;
}

// Only a regular file's build leaves a named temporary beside its target; a device is written in
// place and standard output uses an unnamed one.
void ImageDestination::warnAboutEarlierTemporaries() const {
    if (kind_ == Kind::File) warnAboutStaleTemporaries(dirFd_, shownDirectory_, targetName_);
}

ImageDestination::~ImageDestination() {
    // Must come before dirFd_ is closed, as the temporary was created relative to that descriptor.
    temporary_.discard();  // nothing once the image is in place
    if (dirFd_ >= 0) ::close(dirFd_);
}

void ImageDestination::checkRoom(uint64_t imageBytes, uint64_t written) const {
    // A device is overwritten from its start, so its whole size counts and written plays no part.
    if (kind_ == Kind::BlockDevice) {
        if (deviceBytes_ < imageBytes) {
            fail("{} is too small for the image: it holds {}, the image needs {}", quote(out_), humanBytes(deviceBytes_),
                 humanBytes(imageBytes));
        }
        return;
    }
    struct statvfs fs {};
    if (::statvfs(directory_.c_str(), &fs) != 0) return;  // nothing known; writing will tell
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize; blocks reserved for
    // root are left out.
    const uint64_t available = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // Bytes already written no longer show as free, so only the rest is asked for: 700 MB with 200
    // MB written needs 500 MB. The comparison keeps the unsigned subtraction from wrapping when
    // more than imageBytes is written.
    const uint64_t needed = imageBytes > written ? imageBytes - written : 0;
    if (needed > available) {
        fail("not enough room for the image in {}: it needs {} more, {} free", quote(directory_), humanBytes(needed),
             humanBytes(available));
    }
}

int ImageDestination::open() {
    if (kind_ == Kind::BlockDevice) {
        const int fd = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) fail("cannot open {}: {}", quote(out_), systemError(errno));
        return fd;
    }
    // Standard output: nothing to put in place later, the open descriptor is all that is needed.
    // Else a name beside the target, hidden and recognisable.
    std::string name;
    const int fd = kind_ == Kind::Stdout ? openUnnamedTemporary(directory_) : temporary_.createTemporary(dirFd_, targetName_, 0666, name);
    if (fd < 0) fail("cannot create a temporary file in {}: {}", quote(directory_), systemError(errno));
    // Owner before mode, since a change of owner can clear the set-id bits that fchmod then
    // restores. Both are best effort: a user who may not give files away still gets the image.
    if (kind_ != Kind::Stdout && targetExists_) {
        // The replacement keeps the replaced file's permissions (and owner, where allowed).
        (void)::fchown(fd, targetOwner_, targetGroup_);
        (void)::fchmod(fd, targetMode_);
    }
    return fd;
}

void ImageDestination::commit(int fd, uint64_t dataEnd, uint64_t imageBytes, std::optional<bool> sync) {
    // A device cannot be cut or extended and still holds its old bytes behind dataEnd, so real
    // zeros go over them. For a file, ftruncate sets the exact length and any bytes it adds read
    // as zeros; dataEnd is not needed there.
    if (kind_ == Kind::BlockDevice) {
        writeZeros(fd, dataEnd, imageBytes, out_);
    } else if (::ftruncate(fd, static_cast<off_t>(imageBytes)) != 0) {
        fail("writing {}: {}", quote(out_), systemError(errno));
    }
    if (kind_ == Kind::Stdout) {
        off_t offset = 0;
        while (static_cast<uint64_t>(offset) < imageBytes) {
            // With &offset, sendfile reads from that position and advances it by what it sent,
            // leaving fd's own position alone. A short transfer simply continues from there.
            const ssize_t n = ::sendfile(STDOUT_FILENO, fd, &offset, static_cast<size_t>(std::min<uint64_t>(imageBytes - offset, 1 << 30)));
            if (n < 0 && errno == EINTR) continue;
            // offset still marks the first unsent byte, so the fallback resumes there even if
            // earlier calls sent something. The loop below sends all the rest, hence the break
            // after it.
            if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                // Standard output that sendfile cannot write to: plain reads and writes.
                std::vector<char> buffer(1 << 20);
                while (static_cast<uint64_t>(offset) < imageBytes) {
                    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
                    if (got < 0 && errno == EINTR) continue;
                    // A result of 0 means the temporary ended before imageBytes. It sets no errno,
                    // so EIO stands in for it; going on would loop forever.
                    if (got <= 0) fail("reading the image back: {}", systemError(got < 0 ? errno : EIO));
                    if (!writeAll(STDOUT_FILENO, buffer.data(), static_cast<size_t>(got))) {
                        fail("writing standard output: {}", systemError(errno));
                    }
                    offset += got;
                }
                break;
            }
            if (n <= 0) fail("writing standard output: {}", systemError(n < 0 ? errno : EIO));
        }
        return;
    }
    // An explicit option wins; without one, a new file gives false, a replaced file or a device
    // true. Standard output has returned by now, so sync has no effect on it.
    const bool onDisk = sync.value_or(kind_ == Kind::BlockDevice || targetExists_);
    // Must precede the rename: otherwise a crash could leave the target's name on an image whose
    // data never reached the disk, with the old file already gone.
    if (onDisk && ::fsync(fd) != 0) fail("writing {}: {}", quote(out_), systemError(errno));
    if (kind_ == Kind::BlockDevice) {
        return;
    }
    if (temporary_.renameTo(targetName_) != 0) fail("cannot put the image in place at {}: {}", quote(target_), systemError(errno));
    // The result is ignored because the image is already in place under its name.
    if (onDisk) (void)::fsync(dirFd_);  // the rename itself on disk too
}

}  // namespace isokit::tool
