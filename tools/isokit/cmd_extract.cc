// cmd_extract.cc -- `isokit extract`: a subtree of an image into a directory on disk.
//
// The library's extract walk hands over every directory (announced before its contents) and every
// file in chunks. Each chunk goes straight into the open output file; files are opened relative to
// a descriptor of their directory, so path length never matters and no name is resolved twice.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "commands.h"
#include "image_file.h"
#include "messages.h"
#include "progress.h"
#include "session.h"
#include "status_text.h"

namespace isokit::tool {

namespace {

// A name the image offers that must not become a path on disk: it would climb out of the
// destination or stand for more than one component.
bool isUnsafeName(std::string_view name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
           name.find('\\') != std::string_view::npos;
}

// The recording date as a time on disk. The image records it as UTC.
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

void makeDirectories(const std::string &path) {
    std::string partial;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        partial = path.substr(0, end);
        begin = end + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            fail("cannot create directory {}: {}", quote(partial), systemError(errno));
        }
    }
}

class Extractor : public ReadHandler {
public:
    Extractor(int destFd, std::string destPath, bool force, Progress &progress)
        : destPath_(std::move(destPath)), force_(force), progress_(progress) {
        dirFds_.push_back(destFd);
    }

    ~Extractor() override {
        run_ = Run{};  // unwinding: what was not written stays unwritten, nothing may throw here
        closeFile();
        for (size_t i = 1; i < dirFds_.size(); ++i) {
            if (dirFds_[i] >= 0) ::close(dirFds_[i]);
        }
    }

    uint8_t receive(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length, uint8_t readOk,
                    uint8_t continued, uint8_t last) override {
        frontier.note(path, info);
        if (rawPath_ != path) switchDirectory(path);
        const std::string_view name(IsoEntryName(info));
        if (data == nullptr && info->kind == ISO_KIND_DIRECTORY) {
            makeDirectory(name, *info);
            return 0;
        }
        if (!continued) {
            if (!openFile(name)) return 3;  // skip the rest of this entry
        } else if (fileFd_ < 0) {
            return 3;
        }
        uint64_t imageOffset = 0;
        ImageFile *image = activeImage();
        if (image != nullptr && length > 0 && image->takeDeferred(data, imageOffset)) {
            deferChunk(imageOffset, length);
        } else if (readOk || length == 0) {
            flushRun();
            writeChunk(static_cast<const char *>(data), length);
            if (image != nullptr && data != nullptr && length > 0) image->deferReadsInto(data);
        } else {
            // Unreadable sectors: keep the file's length, leave a hole of zeros.
            flushRun();
            damaged_ = true;
            if (::lseek(fileFd_, static_cast<off_t>(length), SEEK_CUR) < 0) fail("seeking in {}: {}", quote(fileLabel_), systemError(errno));
        }
        fileBytes_ += length;
        progress_.advance(length);
        if (last) finishFile(*info);
        return 0;
    }

    // Called once the walk has returned: dates of the directories it did not enter (empty ones).
    void finish() {
        closeFile();
        finishDirectory();
        for (const auto &[raw, time] : directoryTimes_) {
            const std::string relative = slashPath(raw.c_str());
            const timespec times[2] = {time, time};
            (void)::utimensat(dirFds_[0], relative.c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
        directoryTimes_.clear();
    }

    bool failed() const { return failed_; }
    WalkFrontier frontier;

private:
    std::string diskPath(std::string_view name) const {
        std::string out = destPath_;
        if (!rawPath_.empty()) out += "/" + slashPath(rawPath_.c_str());
        out += "/";
        out.append(name);
        return out;
    }

    void problem(const std::string &text) {
        reportError(text);
        failed_ = true;
    }

    bool underBrokenDirectory(const std::string &raw) const {
        for (size_t cut = raw.size();; cut = raw.rfind('\\', cut - 1)) {
            if (brokenDirs_.count(raw.substr(0, cut)) != 0) return true;
            if (cut == 0 || cut == std::string::npos) return false;
        }
    }

    // The walk has moved on to the directory path: the one it left is complete, so its date can be
    // set; then the descriptors along the new path are opened.
    void switchDirectory(const char *path) {
        closeFile();
        finishDirectory();
        rawPath_ = path;
        std::vector<std::string> parts;
        size_t begin = 0;
        while (!rawPath_.empty() && begin <= rawPath_.size()) {
            size_t end = rawPath_.find('\\', begin);
            if (end == std::string::npos) end = rawPath_.size();
            parts.push_back(rawPath_.substr(begin, end - begin));
            begin = end + 1;
        }
        size_t common = 0;
        while (common < parts.size() && common < dirNames_.size() && parts[common] == dirNames_[common] && dirFds_[common + 1] >= 0) ++common;
        while (dirNames_.size() > common) {
            if (dirFds_.back() >= 0) ::close(dirFds_.back());
            dirFds_.pop_back();
            dirNames_.pop_back();
        }
        currentBroken_ = false;
        for (size_t i = common; i < parts.size(); ++i) {
            int fd = -1;
            if (!isUnsafeName(parts[i]) && dirFds_.back() >= 0) {
                fd = ::openat(dirFds_.back(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            dirNames_.push_back(parts[i]);
            dirFds_.push_back(fd);
            if (fd < 0) {
                currentBroken_ = true;
                if (!underBrokenDirectory(rawPath_)) {
                    problem(fmt::format("cannot open directory {}: {}", quote(destPath_ + "/" + slashPath(rawPath_.c_str())),
                                        systemError(errno)));
                    brokenDirs_.insert(rawPath_);
                }
            }
        }
    }

    void finishDirectory() {
        if (rawPath_.empty() || currentBroken_) return;
        const auto found = directoryTimes_.find(rawPath_);
        if (found == directoryTimes_.end()) return;
        const timespec times[2] = {found->second, found->second};
        (void)::futimens(dirFds_.back(), times);
        directoryTimes_.erase(found);
    }

    std::string childRaw(std::string_view name) const {
        std::string raw = rawPath_;
        if (!raw.empty()) raw += '\\';
        raw.append(name);
        return raw;
    }

    void makeDirectory(std::string_view name, const IsoEntryInfo &info) {
        const std::string raw = childRaw(name);
        if (currentBroken_) {
            brokenDirs_.insert(raw);
            return;
        }
        if (isUnsafeName(name)) {
            problem(fmt::format("skipping directory with unsafe name {}", quote(diskPath(name))));
            brokenDirs_.insert(raw);
            return;
        }
        const std::string nameText(name);
        if (::mkdirat(dirFds_.back(), nameText.c_str(), 0755) != 0) {
            const int err = errno;
            struct stat st {};
            if (err != EEXIST || ::fstatat(dirFds_.back(), nameText.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
                problem(fmt::format("cannot create directory {}: {}", quote(diskPath(name)),
                                    err == EEXIST ? std::string("something else exists there") : systemError(err)));
                brokenDirs_.insert(raw);
                return;
            }
        }
        directoryTimes_[raw] = recordedTime(info);
    }

    bool openFile(std::string_view name) {
        closeFile();
        if (currentBroken_) {
            failed_ = true;  // reported with its directory
            return false;
        }
        fileLabel_ = diskPath(name);
        if (isUnsafeName(name)) {
            problem(fmt::format("skipping file with unsafe name {}", quote(fileLabel_)));
            return false;
        }
        const std::string nameText(name);
        const int dirFd = dirFds_.back();
        if (force_ && ::unlinkat(dirFd, nameText.c_str(), 0) != 0 && errno != ENOENT) {
            problem(fmt::format("cannot replace {}: {}", quote(fileLabel_), systemError(errno)));
            return false;
        }
        fileFd_ = ::openat(dirFd, nameText.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fileFd_ < 0) {
            if (errno == EEXIST) {
                problem(fmt::format("{} exists; not overwritten (use --force to replace it)", quote(fileLabel_)));
            } else {
                problem(fmt::format("cannot create {}: {}", quote(fileLabel_), systemError(errno)));
            }
            return false;
        }
        fileBytes_ = 0;
        damaged_ = false;
        return true;
    }

    void writeChunk(const char *bytes, size_t left) {
        while (left > 0) {
            const ssize_t n = ::write(fileFd_, bytes, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                // A full disk or a failing device ends the whole extraction.
                fail("writing {}: {}", quote(fileLabel_), systemError(errno));
            }
            bytes += n;
            left -= static_cast<size_t>(n);
        }
    }

    // A chunk whose read was deferred: it joins the run of chunks of this file that lie back to
    // back in the image, and the run goes to the file in one kernel copy when it ends.
    void deferChunk(uint64_t offset, uint32_t length) {
        if (run_.bytes > 0 && (offset != run_.imageOffset + run_.bytes || run_.bytes % run_.chunkBytes != 0)) flushRun();
        if (run_.bytes == 0) {
            run_.imageOffset = offset;
            run_.chunkBytes = length;
        }
        run_.bytes += length;
    }

    void flushRun() {
        if (run_.bytes == 0) return;
        const Run run = run_;
        run_ = Run{};
        ImageFile *image = activeImage();
        uint64_t moved = 0;
        loff_t from = static_cast<loff_t>(run.imageOffset);
        while (moved < run.bytes && kernelCopy_) {
            const ssize_t n = ::copy_file_range(image->fd(), &from, fileFd_, nullptr, static_cast<size_t>(run.bytes - moved), 0);
            if (n > 0) {
                moved += static_cast<uint64_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // 0: the image ends inside the run; an error: no kernel copy between these files
                // (then not tried again) or a failing read, which the plain reads below report.
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) kernelCopy_ = false;
                break;
            }
        }
        if (moved == run.bytes) return;
        // Not all of it moved: go over the run chunk by chunk, doing exactly what a plain read of
        // each chunk would have done, so that a damaged file comes out the same either way.
        if (::lseek(fileFd_, -static_cast<off_t>(moved), SEEK_CUR) < 0) fail("seeking in {}: {}", quote(fileLabel_), systemError(errno));
        const void *saved = image->deferBuffer();
        image->deferReadsInto(nullptr);
        for (uint64_t at = 0; at < run.bytes; at += run.chunkBytes) {
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(run.chunkBytes, run.bytes - at));
            const uint32_t count = static_cast<uint32_t>((uint64_t{length} + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE);
            bounce_.resize(static_cast<size_t>(count) * ISO_SECTOR_SIZE);
            if (image->readSectors(static_cast<uint32_t>((run.imageOffset + at) / ISO_SECTOR_SIZE), count, bounce_.data())) {
                writeChunk(bounce_.data(), length);
            } else {
                damaged_ = true;
                // Zeros, also over whatever the kernel copy had already moved here.
                std::fill(bounce_.begin(), bounce_.begin() + length, '\0');
                writeChunk(bounce_.data(), length);
            }
        }
        image->deferReadsInto(saved);
    }

    void finishFile(const IsoEntryInfo &info) {
        flushRun();
        if (damaged_) {
            if (::ftruncate(fileFd_, static_cast<off_t>(fileBytes_)) != 0) fail("writing {}: {}", quote(fileLabel_), systemError(errno));
            problem(fmt::format("{} is damaged: sectors that could not be read were replaced by zeros{}", quote(fileLabel_),
                                activeImage() != nullptr && activeImage()->anyFailure() ? " (" + activeImage()->lastFailure() + ")" : ""));
        }
        const timespec time = recordedTime(info);
        const timespec times[2] = {time, time};
        if (::futimens(fileFd_, times) != 0) problem(fmt::format("cannot set the time of {}: {}", quote(fileLabel_), systemError(errno)));
        closeFile();
    }

    void closeFile() {
        if (fileFd_ < 0) return;
        flushRun();
        if (::close(fileFd_) != 0) problem(fmt::format("writing {}: {}", quote(fileLabel_), systemError(errno)));
        fileFd_ = -1;
    }

    std::string destPath_;
    bool force_;
    Progress &progress_;
    bool failed_ = false;

    std::string rawPath_;                // the library's path of the directory being scanned
    std::vector<std::string> dirNames_;  // its parts
    std::vector<int> dirFds_;            // [0] the destination, then one per part (-1: unusable)
    bool currentBroken_ = false;
    std::unordered_set<std::string> brokenDirs_;  // raw paths not created or not opened
    // Directories created but not yet complete, with the times to give them once they are.
    std::unordered_map<std::string, timespec> directoryTimes_;

    int fileFd_ = -1;
    // Chunks of the open file not yet written: imageOffset.. in the image, whole chunks of
    // chunkBytes but maybe the last.
    struct Run {
        uint64_t imageOffset = 0;
        uint64_t bytes = 0;
        uint32_t chunkBytes = 0;
    } run_;
    bool kernelCopy_ = true;
    std::vector<char> bounce_;  // for what the kernel copy could not move
    std::string fileLabel_;
    uint64_t fileBytes_ = 0;
    bool damaged_ = false;
};

}  // namespace

int runExtract(const ExtractOptions &options) {
    ReadSession session(options.image, nullptr);
    session.noteRockRidge();
    session.enterDirectory(options.dir);

    makeDirectories(options.dest);
    const int destFd = ::open(options.dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) fail("cannot open {}: {}", quote(options.dest), systemError(errno));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } destCloser{destFd};
    if (session.currentIsEmpty()) return 0;

    const bool showProgress = Progress::wanted(options.quiet);
    IsoTreeTotals totals{};
    if (showProgress && session.walk(ISO_WALK_TOTALS, &totals) != ISO_OK) totals = IsoTreeTotals{};
    Progress progress(showProgress, totals.byteCount, "extracting");

    session.image().adviseSequential();
    std::string destLabel = options.dest;
    while (destLabel.size() > 1 && destLabel.back() == '/') destLabel.pop_back();
    Extractor extractor(destFd, destLabel, options.force, progress);
    session.setHandler(&extractor);
    const IsoStatus status = session.walk(ISO_WALK_EXTRACT, nullptr);
    session.setHandler(nullptr);
    session.image().deferReadsInto(nullptr);
    extractor.finish();
    progress.finish();
    if (status != ISO_OK) session.failWalk(status, &extractor.frontier);
    return extractor.failed() ? 1 : 0;
}

}  // namespace isokit::tool
