// file_writer.cc -- one extracted file after the other: temporary name, kernel copies, holes, date.
#include "file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "image_file.h"
#include "messages.h"
#include "paths.h"
#include "progress.h"
#include "session.h"
#include "system_io.h"
#include "temp_files.h"

namespace isokit::tool {

timespec recordedTime(const IsoEntryInfo &info) {
    tm broken{};
    broken.tm_year = info.year - 1900;
    broken.tm_mon = info.month - 1;
    broken.tm_mday = info.day;
    broken.tm_hour = info.hour;
    broken.tm_min = info.minute;
    broken.tm_sec = info.second;
    return timespec{timegm(&broken), 0};
}

FileWriter::~FileWriter() {
    run_ = Run{};  // unwinding: what was not written stays unwritten
    abandon();
}

void FileWriter::problem(const std::string &text) {
    reportError(text);
    failed_ = true;
}

bool FileWriter::open(int dirFd, std::string_view name, const std::string &label) {
    abandon();
    label_ = label;
    if (isUnsafeName(name)) {
        problem(fmt::format("skipping file with unsafe name {}", quote(label_)));
        return false;
    }
    name_ = std::string(name);
    struct stat st {};
    if (::fstatat(dirFd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!force_) {
            problem(fmt::format("{} exists; not overwritten (use --force to replace it)", quote(label_)));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            problem(fmt::format("cannot replace {}: {}", quote(label_), systemError(EISDIR)));
            return false;
        }
    }
    fd_ = createTemporary(dirFd, ".isokit", 0644, temporary_);
    if (fd_ < 0) {
        problem(fmt::format("cannot create {}: {}", quote(label_), systemError(errno)));
        return false;
    }
    dirFd_ = dirFd;
    bytes_ = 0;
    damaged_ = false;
    return true;
}

uint8_t FileWriter::write(const IsoEntryInfo &info, const void *data, uint32_t length, uint8_t readOk, uint8_t last) {
    ImageFile *image = activeImage();
    uint64_t imageOffset = 0;
    bool deferred = false;
    if (image != nullptr && length > 0) {
        deferred = image->takeDeferred(data, imageOffset);
        if (!deferred) imageOffset = image->lastReadOffset();
        if (imageOffset + length > image->sizeBytes()) {
            stopAtImageEnd(imageOffset, length, viewEntry(&info).size);
            return ISO_DATA_SKIP_REST;
        }
    }
    if (deferred) {
        deferChunk(imageOffset, length);
    } else if (readOk || length == 0) {
        flushRun();
        writeChunk(static_cast<const char *>(data), length);
        if (image != nullptr && data != nullptr && length > 0) image->deferReadsInto(data);
    } else {
        // Unreadable sectors: keep the file's length, leave a hole of zeros.
        flushRun();
        damaged_ = true;
        if (::lseek(fd_, static_cast<off_t>(length), SEEK_CUR) < 0) fail("seeking in {}: {}", quote(label_), systemError(errno));
    }
    bytes_ += length;
    progress_.advance(length);
    if (last) finish(&info);
    return ISO_DATA_GO_ON;
}

// The image ends inside this chunk: what it holds is written, the rest of the file is not there,
// and the file stops at the image's end.
void FileWriter::stopAtImageEnd(uint64_t offset, uint32_t length, uint64_t entrySize) {
    flushRun();
    ImageFile &image = *activeImage();
    const uint64_t held = offset < image.sizeBytes() ? std::min<uint64_t>(length, image.sizeBytes() - offset) : 0;
    bounce_.resize(static_cast<size_t>(held));
    const int64_t got = held > 0 ? image.readBytes(offset, held, bounce_.data()) : 0;
    if (got < 0) damaged_ = true;
    if (got > 0) writeChunk(bounce_.data(), static_cast<size_t>(got));
    bytes_ += got > 0 ? static_cast<uint64_t>(got) : 0;
    problem(fmt::format("{}: {} bytes past the end of the image; written up to it ({} of {} bytes)", quote(label_), entrySize - bytes_,
                        bytes_, entrySize));
    finish(nullptr);
}

void FileWriter::writeChunk(const char *bytes, size_t length) {
    // A full disk or a failing device ends the whole extraction.
    if (!writeAll(fd_, bytes, length)) fail("writing {}: {}", quote(label_), systemError(errno));
}

// A chunk whose read was deferred: it joins the run of chunks of this file that lie back to back
// in the image, and the run goes to the file in one kernel copy when it ends.
void FileWriter::deferChunk(uint64_t offset, uint32_t length) {
    if (run_.bytes > 0 && (offset != run_.imageOffset + run_.bytes || run_.bytes % run_.chunkBytes != 0)) flushRun();
    if (run_.bytes == 0) {
        run_.imageOffset = offset;
        run_.chunkBytes = length;
    }
    run_.bytes += length;
}

void FileWriter::flushRun() {
    if (run_.bytes == 0) return;
    const int imageFd = activeImage()->fd();
    uint64_t moved = 0;
    loff_t from = static_cast<loff_t>(run_.imageOffset);
    while (moved < run_.bytes && kernelCopy_) {
        const ssize_t n = ::copy_file_range(imageFd, &from, fd_, nullptr, static_cast<size_t>(run_.bytes - moved), 0);
        if (n > 0) {
            moved += static_cast<uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // 0: the image ends inside the run; an error: no kernel copy between these files
            // (then not tried again) or a failing read, which the plain reads report.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) kernelCopy_ = false;
            break;
        }
    }
    if (moved < run_.bytes) rewriteRun(moved);
    run_ = Run{};
}

// Not all of the run moved: it is gone over chunk by chunk, doing exactly what a plain read of
// each chunk would have done, so that a damaged file comes out the same either way.
void FileWriter::rewriteRun(uint64_t moved) {
    const Run run = run_;
    run_ = Run{};
    if (::lseek(fd_, -static_cast<off_t>(moved), SEEK_CUR) < 0) fail("seeking in {}: {}", quote(label_), systemError(errno));
    ImageFile *image = activeImage();
    const void *saved = image->deferBuffer();
    image->deferReadsInto(nullptr);
    for (uint64_t at = 0; at < run.bytes; at += run.chunkBytes) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(run.chunkBytes, run.bytes - at));
        const uint32_t count = static_cast<uint32_t>((uint64_t{length} + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE);
        bounce_.resize(static_cast<size_t>(count) * ISO_SECTOR_SIZE);
        if (!image->readSectors(static_cast<uint32_t>((run.imageOffset + at) / ISO_SECTOR_SIZE), count, bounce_.data())) {
            damaged_ = true;
            // Zeros, also over whatever the kernel copy had already moved here.
            std::fill(bounce_.begin(), bounce_.begin() + length, '\0');
        }
        writeChunk(bounce_.data(), length);
    }
    image->deferReadsInto(saved);
}

// The file's last byte is written (info: its record, for the date; nullptr for none): it takes
// its own name. A damaged or cut file is kept, but without the recorded date, so that it never
// looks like a good copy.
void FileWriter::finish(const IsoEntryInfo *info) {
    flushRun();
    if (damaged_) {
        if (::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0) fail("writing {}: {}", quote(label_), systemError(errno));
        const ImageFile *image = activeImage();
        problem(fmt::format("{} is damaged: sectors that could not be read were replaced by zeros{}", quote(label_),
                            image != nullptr && image->anyFailure() ? " (" + image->lastFailure() + ")" : ""));
    }
    if (info != nullptr && !damaged_) {
        const timespec time = recordedTime(*info);
        const timespec times[2] = {time, time};
        if (::futimens(fd_, times) != 0) problem(fmt::format("cannot set the time of {}: {}", quote(label_), systemError(errno)));
    }
    commit();
}

void FileWriter::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        problem(fmt::format("writing {}: {}", quote(label_), systemError(errno)));
        discardTemporary(dirFd_, temporary_);
        return;
    }
    if (commitTemporary(dirFd_, temporary_, name_, !force_) == 0) return;
    const int err = errno;
    discardTemporary(dirFd_, temporary_);
    if (err == EEXIST) {
        problem(fmt::format("{} exists; not overwritten (use --force to replace it)", quote(label_)));
    } else {
        problem(fmt::format("cannot create {}: {}", quote(label_), systemError(err)));
    }
}

void FileWriter::abandon() {
    if (fd_ < 0) return;
    run_ = Run{};
    ::close(fd_);
    fd_ = -1;
    discardTemporary(dirFd_, temporary_);
}

}  // namespace isokit::tool
