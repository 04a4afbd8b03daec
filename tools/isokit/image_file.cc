// image_file.cc -- positioned sector reads and writes on an image file.
#include "image_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "descriptors.h"
#include "messages.h"
#include "system_io.h"
#include "text.h"

namespace isokit::tool {

namespace {

// The sector callbacks get no image argument, so the image they serve is held here. It is not
// owned; the image's destructor clears it, so that no callback reaches a destroyed object.
ImageFile *gActiveImage = nullptr;
uint64_t gSectorsRead = 0;

// The last sector is computed in 64 bits: sector 4294967295 with a count of 2 ends at 4294967296,
// which 32 bits would wrap to 0.
std::string sectorRange(uint32_t sector, uint32_t count) {
    if (count == 1) return fmt::format("sector {}", sector);
    return fmt::format("sectors {}..{}", sector, static_cast<uint64_t>(sector) + count - 1);
}

}  // namespace

ImageFile::ImageFile(const std::string &path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open {}: {}", quote(path), systemError(errno));
    measure();
}

// Takes over fd: the destructor closes it, and so does measure() when it fails. Build mode makes
// reads past the end return zeros instead of failing.
ImageFile::ImageFile(int fd, const std::string &label, Mode mode)
    : path_(label), fd_(fd), zeroFillPastEnd_(mode == Mode::Build) {
    measure();
}

void ImageFile::measure() {
    struct stat st {};
    const bool known = ::fstat(fd_, &st) == 0;
    const int err = known ? (S_ISDIR(st.st_mode) ? EISDIR : 0) : errno;
    // This runs inside the constructors, and a constructor that throws gets no destructor call, so
    // the descriptor has to be closed here or it leaks.
    if (err != 0) {
        ::close(fd_);
        fd_ = -1;
        if (err == EISDIR) fail("cannot open {}: it is a directory", quote(path_));
        fail("cannot open {}: {}", quote(path_), systemError(err));
    }
    sizeBytes_ = static_cast<uint64_t>(st.st_size);
    // fstat gives no useful size for a block device, so the kernel is asked for it; if that fails,
    // st_size stands.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) == 0) sizeBytes_ = bytes;
    }
}

ImageFile::~ImageFile() {
    if (gActiveImage == this) gActiveImage = nullptr;
    if (fd_ >= 0) ::close(fd_);
}

// Tells a consumer that its chunk was never read and where in the image it lies. Each deferral is
// handed out once; on false, offset is left alone and data holds real bytes.
bool ImageFile::takeDeferred(const void *data, uint64_t &offset) {
    if (!deferredPending_ || data != deferBuffer_) return false;
    deferredPending_ = false;
    offset = deferredOffset_;
    return true;
}

// Tries three ways in turn: put the read off, serve it from a window, or read it directly.
// lastReadOffset_ is set for each request, even one that fails.
bool ImageFile::readSectors(uint32_t sector, uint32_t count, void *buffer) {
    const uint64_t offset = static_cast<uint64_t>(sector) * ISO_SECTOR_SIZE;
    lastReadOffset_ = offset;
    // Directory sectors are always read one at a time and into another buffer, so only file data
    // is ever deferred; a failure shows when the consumer copies it.
    deferredPending_ = buffer != nullptr && buffer == deferBuffer_ && count >= deferFromSectors_;
    // The flag is set afresh by each read, so a deferral nobody took is forgotten at the next one.
    // Here true means only that the request was noted: buffer is left unfilled.
    if (deferredPending_) {
        deferredOffset_ = offset;
        return true;
    }
    // Requests of half a window or more go straight to the file. A false from the window is no
    // failure yet: the direct read below decides that, pads where allowed and words the message.
    if (readAhead_ && count < kWindowSectors / 2 && readThroughWindow(offset, uint64_t{count} * ISO_SECTOR_SIZE, buffer)) return true;
    std::string failure;
    if (readSectorsAt(sector, count, buffer, failure)) return true;
    lastFailure_ = failure;
    return false;
}

// Changes no member and returns its message through failure, so lastFailure_ is left to the
// caller.
bool ImageFile::readSectorsAt(uint32_t sector, uint32_t count, void *buffer, std::string &failure) const {
    const uint64_t offset = static_cast<uint64_t>(sector) * ISO_SECTOR_SIZE;
    const uint64_t wanted = static_cast<uint64_t>(count) * ISO_SECTOR_SIZE;
    auto *out = static_cast<unsigned char *>(buffer);
    int err = 0;
    const int64_t read = readAll(offset, wanted, out, err);
    if (read < 0) {
        failure = fmt::format("reading {} of {}: {}", sectorRange(sector, count), quote(path_), systemError(err));
        return false;
    }
    const auto got = static_cast<uint64_t>(read);
    if (got == wanted) return true;
    // The end of the file came first. Complete a last sector the file holds only in part; a
    // builder reading back sectors not yet written gets zeros as well.
    const bool partialLastSector = got > 0 && wanted - got < ISO_SECTOR_SIZE && (offset + got) % ISO_SECTOR_SIZE != 0;
    // With 2048-byte sectors, three sectors of a 5000-byte file give 5000 of 6144 bytes; the
    // missing 1144 are less than a sector and the end is unaligned, so they become zeros. A
    // 4096-byte file lacks the whole third sector, and the read fails.
    if (zeroFillPastEnd_ || partialLastSector) {
        std::memset(out + got, 0, static_cast<size_t>(wanted - got));
        return true;
    }
    failure = fmt::format("{} of {} {} beyond its end ({})", sectorRange(sector, count), quote(path_),
                          count == 1 ? "lies" : "lie", plural(sizeBytes_, "byte"));
    return false;
}

// Copies the request from a window that holds it whole, else refills one window starting at
// offset, so that reads following closely behind it find their bytes there. False means too few
// bytes were obtained.
bool ImageFile::readThroughWindow(uint64_t offset, uint64_t wanted, void *buffer) {
    Window *oldest = &windows_[0];
    for (Window &window : std::span(windows_, windowCount_)) {
        // Compares distances rather than end positions, so no sum can wrap. A window at 4096 with
        // 8192 bytes serves 2048 bytes at 8192: the distance 4096 is within 8192 - 2048 = 6144.
        if (offset >= window.offset && wanted <= window.bytes && offset - window.offset <= window.bytes - wanted) {
            std::memcpy(buffer, window.data.get() + (offset - window.offset), static_cast<size_t>(wanted));
            window.used = ++useClock_;
            return true;
        }
        if (window.used < oldest->used) oldest = &window;
    }
    // The window used longest ago (one never used first) takes the new run.
    Window &window = *oldest;
    window.used = ++useClock_;
    constexpr uint64_t kWindowBytes = uint64_t{kWindowSectors} * ISO_SECTOR_SIZE;
    if (window.data == nullptr) window.data = std::make_unique<unsigned char[]>(kWindowBytes);
    int err = 0;
    const int64_t got = readAll(offset, kWindowBytes, window.data.get(), err);
    window.offset = offset;
    // After a failed read the buffer's contents are unknown, so the length becomes 0 and no later
    // request is served from it. A short read near the image's end keeps what it got.
    window.bytes = got > 0 ? static_cast<uint64_t>(got) : 0;
    if (window.bytes < wanted) return false;
    std::memcpy(buffer, window.data.get(), static_cast<size_t>(wanted));
    return true;
}

// Repeats pread until length bytes are in, so a count below length means the file ended there. An
// error returns -1 with its errno in err, even after some bytes were read. The descriptor's own
// position is not used.
int64_t ImageFile::readAll(uint64_t offset, uint64_t length, void *buffer, int &err) const {
    auto *out = static_cast<unsigned char *>(buffer);
    uint64_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd_, out + got, static_cast<size_t>(length - got), static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(got);
}

int64_t ImageFile::readBytes(uint64_t offset, uint64_t length, void *buffer) {
    int err = 0;
    const int64_t got = readAll(offset, length, buffer, err);
    if (got < 0) {
        lastFailure_ = fmt::format("reading {}: {}", quote(path_), systemError(err));
        // Building the message may have changed errno, so it is set again for callers that look at
        // it. A short count is not treated as a failure here.
        errno = err;
    }
    return got;
}

bool ImageFile::writeSectors(uint32_t sector, uint32_t count, const void *buffer) {
    const uint64_t offset = static_cast<uint64_t>(sector) * ISO_SECTOR_SIZE;
    const uint64_t wanted = static_cast<uint64_t>(count) * ISO_SECTOR_SIZE;
    if (!writeAllAt(fd_, buffer, static_cast<size_t>(wanted), offset)) {
        lastFailure_ = fmt::format("writing {} of {}: {}", sectorRange(sector, count), quote(path_), systemError(errno));
        return false;
    }
    // Keeps the size in step with a growing image, without another fstat. Overwriting earlier
    // sectors leaves it alone.
    if (offset + wanted > sizeBytes_) sizeBytes_ = offset + wanted;
    // Windows may hold the old bytes of these sectors; without this, a later read would return
    // them.
    if (readAhead_) updateWindows(offset, wanted, buffer);
    return true;
}

// Copies only the overlap. A write of 4096..8192 against a window of 6144..10240 takes the buffer
// from byte 2048 on, to the window's start. A window never filled has no bytes, so it is skipped
// before its null data is touched.
void ImageFile::updateWindows(uint64_t offset, uint64_t length, const void *buffer) {
    for (Window &window : std::span(windows_, windowCount_)) {
        const uint64_t from = std::max(offset, window.offset);
        const uint64_t to = std::min(offset + length, window.offset + window.bytes);
        if (from >= to) continue;
        std::memcpy(window.data.get() + (from - window.offset), static_cast<const unsigned char *>(buffer) + (from - offset),
                    static_cast<size_t>(to - from));
    }
}

// Works only for an image opened in build mode; for any other, even on = true turns the windows
// off.
void ImageFile::cacheReadBack(bool on) {
    readAhead_ = on && zeroFillPastEnd_;
    // The read-back runs front to back through the directory area: two windows follow it.
    windowCount_ = 2;
    // Writes made while the windows are off do not update them, so whatever they held is dropped
    // on each switch; this frees their buffers too.
    for (Window &window : windows_) {
        window = Window{};
    }
}

// Offset and length 0 cover the whole file. The advice is only a hint, so its result is ignored.
void ImageFile::adviseSequential() {
    (void)::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Only an image that nobody writes while it is read: a build reads back what it wrote.
    readAhead_ = !zeroFillPastEnd_;
    windowCount_ = kWindows;
}

void warnIfShorterThanDeclared(ImageFile &image, const DescriptorSet &set) {
    if (set.primary == nullptr) return;
    // Widened before multiplying: 3000000 sectors of 2048 bytes are 6144000000 bytes, more than 32
    // bits hold. A set without a primary descriptor declares nothing to compare with.
    const uint64_t declared = uint64_t{set.primary->volumeSpaceSectors} * ISO_SECTOR_SIZE;
    if (image.sizeBytes() < declared) {
        reportWarning(fmt::format("{} is shorter than its volume descriptor declares ({} of {}): it may be "
                                  "truncated, and files past its end cannot be read whole",
                                  quote(image.path()), image.sizeBytes(), plural(declared, "byte")));
    }
}

// Null is allowed: the callbacks then report failure.
void setActiveImage(ImageFile *image) { gActiveImage = image; }

ImageFile *activeImage() { return gActiveImage; }

uint64_t sectorsReadByTheLibrary() { return gSectorsRead; }

// Counts the sectors asked for, before the outcome is known, so failed and deferred reads are
// included. Returns 1 for success and 0 for failure.
uint8_t readSectorsCallback(uint32_t sector, uint32_t count, void *buffer) {
    gSectorsRead += count;
    return gActiveImage != nullptr && gActiveImage->readSectors(sector, count, buffer) ? 1 : 0;
}

uint8_t transferSectorsCallback(uint32_t sector, uint32_t count, void *buffer, uint8_t direction) {
    if (gActiveImage == nullptr) return 0;
    // Direction 1 writes; any other value reads. Reads made this way are not added to
    // gSectorsRead.
    const bool ok = direction == 1 ? gActiveImage->writeSectors(sector, count, buffer)
                                   : gActiveImage->readSectors(sector, count, buffer);
    return ok ? 1 : 0;
}

}  // namespace isokit::tool
