// cmd_extract.cc -- `isokit extract`: files and subtrees of an image into a directory on disk.
//
// The library's extract walk hands over every directory (announced while its parent is scanned)
// and every file in chunks. Each file is written under a temporary name in its directory and
// renamed to its own name once its last byte is there, so an interrupted or failed extraction never
// leaves a partial file that looks complete. Files are opened relative to a descriptor of their
// directory, so path length never matters and no name is resolved twice.
//
// Which directory each entry lies in comes from the walk tracker (walk_tracker.h, its rule on
// names holding a backslash included); a directory whose choice is ambiguous is written into only
// after the walk, read again by its own names.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "commands.h"
#include "image_file.h"
#include "messages.h"
#include "progress.h"
#include "session.h"
#include "system_io.h"
#include "temp_files.h"
#include "text.h"
#include "walk_tracker.h"

namespace isokit::tool {

namespace {

struct ExtractOptions {
    std::string image;
    std::vector<std::string> paths;  // files and directories inside the image; none: everything
    std::string dest;
    bool force = false;
    bool quiet = false;
};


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

// Closes a descriptor when it goes.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

class Extractor : public ReadHandler, private WalkTracker::Observer {
public:
    // walk: the extraction is a walk of the current directory (not of one entry of it).
    Extractor(ReadSession &session, int destFd, const std::string &destPath, bool force, Progress &progress, bool walk)
        : session_(session), force_(force), progress_(progress), tracker_(walk ? session.handle() : 0, this) {
        levels_.push_back(Level{});
        levels_[0].fd = destFd;
        levels_[0].shown = destPath;
    }

    ~Extractor() override {
        run_ = Run{};  // unwinding: what was not written stays unwritten, nothing may throw here
        abandonFile();
        for (size_t i = 1; i < levels_.size(); ++i) {
            if (levels_[i].fd >= 0) ::close(levels_[i].fd);
        }
    }

    uint8_t receive(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length, uint8_t readOk,
                    uint8_t continued, uint8_t last) override {
        if (!continued || data == nullptr) tracker_.note(path, info);  // announcements come marked continued
        const std::string_view name = viewEntry(info).name;
        if (data == nullptr && info->kind == ISO_KIND_DIRECTORY) {
            announceDirectory(name, *info);
            return ISO_DATA_GO_ON;
        }
        if (!continued) {
            if (!openFile(name)) return ISO_DATA_SKIP_REST;
        } else if (fileFd_ < 0) {
            return ISO_DATA_SKIP_REST;
        }
        ImageFile *image = activeImage();
        uint64_t imageOffset = 0;
        bool deferred = false;
        if (image != nullptr && length > 0) {
            deferred = image->takeDeferred(data, imageOffset);
            if (!deferred) imageOffset = image->lastReadOffset();
            if (imageOffset + length > image->sizeBytes()) {
                stopAtImageEnd(*image, imageOffset, length, viewEntry(info).size);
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
            if (::lseek(fileFd_, static_cast<off_t>(length), SEEK_CUR) < 0) fail("seeking in {}: {}", quote(fileLabel_), systemError(errno));
        }
        fileBytes_ += length;
        progress_.advance(length);
        if (last) finishFile(info);
        return ISO_DATA_GO_ON;
    }

    // Entries of the start directory that are neither files nor directories; the walk shows none.
    void reportOthersHere() { reportOthers(session_.listCurrent(), levels_.back().shown, true); }

    // Once the walk has returned: dates of the directories still open and of those never entered.
    void finish() {
        abandonFile();
        tracker_.finish();
    }

    // A directory to extract again after the walk, by its names from the walk's start.
    struct Again {
        std::vector<std::string> parts;
        std::string shown;
        timespec time;
    };
    std::vector<Again> takeAgain() { return std::move(again_); }

    // Once the walk has returned: a directory it never entered holds nothing the walk shows, which
    // leaves entries of kind other, if any, to report. Each is entered from the start directory by
    // its names.
    void reportOthersNotEntered() {
        for (const auto &[parts, shown] : notEntered_) {
            session_.visitBelow(parts, [&](IsoStatus status, size_t) {
                if (status == ISO_OK) reportOthers(session_.listCurrent(), shown, true);
            });
        }
        notEntered_.clear();
    }

    const WalkTracker &tracker() const { return tracker_; }
    bool failed() const { return failed_; }

private:
    struct Subdirectory {
        std::string name;
        bool created = false;
        bool ambiguous = false;  // one of the candidates of an ambiguous choice
        bool extracted = false;  // entered by the walk and written into
        timespec time{};
    };
    // A directory on the walk's current path, the destination first: the tracker's levels.
    struct Level {
        std::string shown;  // where it is on disk, for messages
        int fd = -1;        // -1: not there, its subtree is skipped
        bool deferred = false;  // skipped for now, extracted again after the walk
        bool hasTime = false;
        timespec time{};
        std::vector<Subdirectory> announced;  // in the order the walk enters them
    };

    void problem(const std::string &text) {
        reportError(text);
        failed_ = true;
    }

    // Reports the entries of kind other (the walk shows none of them).
    void reportOthers(const std::vector<EntryView> &entries, const std::string &where, bool report) {
        if (!report) return;
        for (const EntryView &entry : entries) {
            if (entry.kind != ISO_KIND_OTHER) continue;
            problem(fmt::format("{} is neither a file nor a directory in the image (its record is of an unknown "
                                "kind); not extracted",
                                quote(joinPath(where, entry.name))));
        }
    }

    // A subdirectory the walk did not enter (an empty one, one it had met before, one holding only
    // entries it does not show) is complete: it gets its date.
    void passed(WalkTracker::Place place) override {
        const Level &level = levels_[place.depth];
        const Subdirectory &sub = level.announced[place.index];
        if (!sub.created || level.fd < 0) return;
        const timespec times[2] = {sub.time, sub.time};
        (void)::utimensat(level.fd, sub.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
        if (sub.ambiguous) return;  // read again as a whole
        notEntered_.emplace_back(tracker_.namesAt(place), joinPath(level.shown, sub.name));
    }

    // The walk is done with the deepest directory: everything in it is written, so it gets its
    // date; its subdirectories that were not written because their choice was ambiguous are
    // noted to be extracted again.
    void leaving(size_t depth) override {
        abandonFile();
        Level &level = levels_.back();
        if (level.fd >= 0) {
            for (size_t i = 0; i < level.announced.size(); ++i) {
                const Subdirectory &sub = level.announced[i];
                if (!sub.ambiguous || sub.extracted || !sub.created) continue;
                again_.push_back(Again{tracker_.namesAt(WalkTracker::Place{depth, i}), joinPath(level.shown, sub.name), sub.time});
            }
        }
        if (depth > 0 && level.fd >= 0) {
            if (level.hasTime) {
                const timespec times[2] = {level.time, level.time};
                (void)::futimens(level.fd, times);
            }
            ::close(level.fd);
        }
        levels_.pop_back();
    }

    // The walk began one of the subdirectories announced on the current path.
    void entered(const std::vector<WalkTracker::Place> &candidates, bool ambiguous) override {
        abandonFile();
        // Which of the candidates the walk has entered cannot be told: each of them is read again
        // by its own names after the walk, unless the walk writes it first.
        if (ambiguous) {
            for (const WalkTracker::Place &place : candidates) levels_[place.depth].announced[place.index].ambiguous = true;
        }
        Level &parent = levels_.back();
        Subdirectory &sub = parent.announced[candidates.front().index];
        Level child;
        child.shown = joinPath(parent.shown, sub.name);
        child.hasTime = true;
        child.time = sub.time;
        child.deferred = parent.deferred || ambiguous;
        if (sub.created && parent.fd >= 0 && !ambiguous) {
            child.fd = ::openat(parent.fd, sub.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child.fd < 0) problem(fmt::format("cannot open directory {}: {}", quote(child.shown), systemError(errno)));
            sub.extracted = child.fd >= 0;
        }
        reportOthers(tracker_.directoryEntries(), child.shown, child.fd >= 0);
        levels_.push_back(std::move(child));
    }

    // Not a directory the walk announced: nothing of it is written anywhere.
    void enteredUnannounced(const std::string &libraryPath) override {
        abandonFile();
        problem(fmt::format("skipping directory {} of the image: it was never announced", quote(slashPath(libraryPath))));
        Level skipped;
        skipped.shown = joinPath(levels_.back().shown, slashPath(libraryPath));
        levels_.push_back(std::move(skipped));
    }

    void announceDirectory(std::string_view name, const IsoEntryInfo &info) {
        Level &level = levels_.back();
        Subdirectory sub;
        sub.name = std::string(name);
        sub.time = recordedTime(info);
        if (level.fd >= 0) {
            const std::string shown = joinPath(level.shown, sub.name);
            if (isUnsafeName(name)) {
                problem(fmt::format("skipping directory with unsafe name {}", quote(shown)));
            } else if (::mkdirat(level.fd, sub.name.c_str(), 0755) == 0) {
                sub.created = true;
            } else {
                const int err = errno;
                struct stat st {};
                if (err == EEXIST && ::fstatat(level.fd, sub.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                    sub.created = true;
                } else {
                    problem(fmt::format("cannot create directory {}: {}", quote(shown),
                                        err == EEXIST ? std::string("something else exists there") : systemError(err)));
                }
            }
        }
        level.announced.push_back(std::move(sub));
    }

    bool openFile(std::string_view name) {
        abandonFile();
        const Level &level = levels_.back();
        if (level.fd < 0) {
            if (!level.deferred) failed_ = true;  // reported with its directory
            return false;
        }
        fileLabel_ = joinPath(level.shown, name);
        if (isUnsafeName(name)) {
            problem(fmt::format("skipping file with unsafe name {}", quote(fileLabel_)));
            return false;
        }
        fileName_ = std::string(name);
        struct stat st {};
        if (::fstatat(level.fd, fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!force_) {
                problem(fmt::format("{} exists; not overwritten (use --force to replace it)", quote(fileLabel_)));
                return false;
            }
            if (S_ISDIR(st.st_mode)) {
                problem(fmt::format("cannot replace {}: {}", quote(fileLabel_), systemError(EISDIR)));
                return false;
            }
        }
        fileFd_ = createTemporary(level.fd, ".isokit", 0644, temporary_);
        if (fileFd_ < 0) {
            problem(fmt::format("cannot create {}: {}", quote(fileLabel_), systemError(errno)));
            return false;
        }
        fileDirFd_ = level.fd;
        fileBytes_ = 0;
        damaged_ = false;
        return true;
    }

    // The image ends inside this chunk: what it holds is written, the rest of the file is not
    // there, and the file stops at the image's end.
    void stopAtImageEnd(ImageFile &image, uint64_t offset, uint32_t length, uint64_t entrySize) {
        flushRun();
        const uint64_t held = offset < image.sizeBytes() ? std::min<uint64_t>(length, image.sizeBytes() - offset) : 0;
        bounce_.resize(static_cast<size_t>(held));
        const int64_t got = held > 0 ? image.readBytes(offset, held, bounce_.data()) : 0;
        if (got < 0) damaged_ = true;
        if (got > 0) writeChunk(bounce_.data(), static_cast<size_t>(got));
        fileBytes_ += got > 0 ? static_cast<uint64_t>(got) : 0;
        problem(fmt::format("{}: {} bytes past the end of the image; written up to it ({} of {} bytes)", quote(fileLabel_),
                            entrySize - fileBytes_, fileBytes_, entrySize));
        finishFile(nullptr);
    }

    void writeChunk(const char *bytes, size_t length) {
        // A full disk or a failing device ends the whole extraction.
        if (!writeAll(fileFd_, bytes, length)) fail("writing {}: {}", quote(fileLabel_), systemError(errno));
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

    // The file's last byte is written (info: its record, for the date; nullptr for none): it takes
    // its own name. A damaged or cut file is kept, but without the recorded date, so that it never
    // looks like a good copy.
    void finishFile(const IsoEntryInfo *info) {
        flushRun();
        if (damaged_) {
            if (::ftruncate(fileFd_, static_cast<off_t>(fileBytes_)) != 0) fail("writing {}: {}", quote(fileLabel_), systemError(errno));
            problem(fmt::format("{} is damaged: sectors that could not be read were replaced by zeros{}", quote(fileLabel_),
                                activeImage() != nullptr && activeImage()->anyFailure() ? " (" + activeImage()->lastFailure() + ")" : ""));
        }
        if (info != nullptr && !damaged_) {
            const timespec time = recordedTime(*info);
            const timespec times[2] = {time, time};
            if (::futimens(fileFd_, times) != 0) problem(fmt::format("cannot set the time of {}: {}", quote(fileLabel_), systemError(errno)));
        }
        const int fd = fileFd_;
        fileFd_ = -1;
        if (::close(fd) != 0) {
            problem(fmt::format("writing {}: {}", quote(fileLabel_), systemError(errno)));
            discardTemporary(fileDirFd_, temporary_);
            return;
        }
        if (commitTemporary(fileDirFd_, temporary_, fileName_, !force_) != 0) {
            const int err = errno;
            discardTemporary(fileDirFd_, temporary_);
            if (err == EEXIST) {
                problem(fmt::format("{} exists; not overwritten (use --force to replace it)", quote(fileLabel_)));
            } else {
                problem(fmt::format("cannot create {}: {}", quote(fileLabel_), systemError(err)));
            }
        }
    }

    // A file the walk left before its last piece (or an extraction that ends early): what was
    // written of it is removed.
    void abandonFile() {
        if (fileFd_ < 0) return;
        run_ = Run{};
        ::close(fileFd_);
        fileFd_ = -1;
        discardTemporary(fileDirFd_, temporary_);
    }

    ReadSession &session_;
    bool force_;
    Progress &progress_;
    bool failed_ = false;
    std::vector<Level> levels_;  // the tracker's levels
    std::vector<std::pair<std::vector<std::string>, std::string>> notEntered_;  // names, where on disk
    std::vector<Again> again_;

    int fileFd_ = -1;
    int fileDirFd_ = -1;
    std::string temporary_;  // the open file's name until it is complete
    std::string fileName_;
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
    WalkTracker tracker_;
};

// Walks the current directory into the extractor's destination; the walk's status.
IsoStatus walkInto(ReadSession &session, Extractor &extractor) {
    extractor.reportOthersHere();
    session.setHandler(&extractor);
    const IsoStatus status = session.walk(ISO_WALK_EXTRACT, nullptr);
    session.setHandler(nullptr);
    session.image().deferReadsInto(nullptr);
    extractor.finish();
    return status;
}

// A descriptor of the directory at names below the directory at fd; -1 with errno on failure.
int openDirectoryBelow(int fd, const std::vector<std::string> &names) {
    int at = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    for (const std::string &name : names) {
        const int next = at < 0 ? -1 : ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (at >= 0) ::close(at);
        at = next;
    }
    return at;
}

// Extracts the directories the walk could not tell apart, each entered by its own names from the
// current directory and walked on its own into its directory on disk; false when something failed.
bool extractAgain(ReadSession &session, std::vector<Extractor::Again> list, int destFd, bool force) {
    bool ok = true;
    for (const Extractor::Again &dir : list) {
        const int fd = openDirectoryBelow(destFd, dir.parts);
        if (fd < 0) {
            reportError(fmt::format("cannot open directory {}: {}", quote(dir.shown), systemError(errno)));
            ok = false;
            continue;
        }
        const FdCloser closer{fd};
        const bool told = session.visitBelow(dir.parts, [&](IsoStatus status, size_t) {
            if (status == ISO_OK) {
                Progress quiet(false, 0, "");
                Extractor extractor(session, fd, dir.shown, force, quiet, true);
                status = walkInto(session, extractor);
                extractor.reportOthersNotEntered();
                if (!extractAgain(session, extractor.takeAgain(), fd, force) || extractor.failed()) ok = false;
            }
            if (status != ISO_OK && status != ISO_NO_ENTRIES) {
                reportError(fmt::format("{} extracting directory {}", statusText(status), quote(dir.shown)));
                ok = false;
            }
        });
        if (!told) return false;
        const timespec times[2] = {dir.time, dir.time};
        (void)::futimens(fd, times);
    }
    return ok;
}

// Extracts one file, the entry found in the current directory, into dest; false when something failed.
bool extractFile(ReadSession &session, const EntryView &found, const std::string &shown, const ExtractOptions &options,
                 int destFd, const std::string &destLabel) {
    const size_t position = static_cast<size_t>(&found - session.listing().data()) + 1;
    const std::string name(found.name);
    Progress progress(Progress::wanted(options.quiet), found.size, "extracting");
    Extractor extractor(session, destFd, destLabel, options.force, progress, false);
    session.setHandler(&extractor);
    const IsoStatus status = session.extractEntry(position, name, true);
    session.setHandler(nullptr);
    session.image().deferReadsInto(nullptr);
    extractor.finish();
    progress.finish();
    if (status != ISO_OK) {
        reportError(fmt::format("{} extracting {}", statusText(status), quote(shown)));
        return false;
    }
    return !extractor.failed();
}

// Extracts one PATH of the image (empty: the root) into dest; false when something failed.
bool extractPath(ReadSession &session, const ExtractOptions &options, const std::string &path, int destFd,
                 const std::string &destLabel) {
    const std::vector<std::string> parts = splitImagePath(path);
    const bool showProgress = Progress::wanted(options.quiet);
    session.enterRoot();
    if (!parts.empty()) {
        const std::string shown = joinNames(parts);
        const EntryView *found = session.findEntry(path);  // its directory is current now
        if (found == nullptr) {
            reportError(fmt::format("no such file or directory {} in the image", quote(shown)));
            return false;
        }
        if (found->kind == ISO_KIND_OTHER) {
            reportError(fmt::format("{} is neither a file nor a directory in the image (its record is of an unknown kind); "
                                    "not extracted",
                                    quote(shown)));
            return false;
        }
        if (found->kind != ISO_KIND_DIRECTORY) return extractFile(session, *found, shown, options, destFd, destLabel);
        const IsoStatus status = session.enterNames(parts);
        if (status == ISO_NO_ENTRIES) return true;  // an empty directory: nothing to write
        if (status != ISO_OK) {
            reportError(fmt::format("{} reading directory {}", statusText(status), quote(shown)));
            return false;
        }
    }

    IsoTreeTotals totals{};
    if (showProgress && session.walk(ISO_WALK_TOTALS, &totals) != ISO_OK) totals = IsoTreeTotals{};
    Progress progress(showProgress, totals.byteCount, "extracting");
    session.image().adviseSequential();
    Extractor extractor(session, destFd, destLabel, options.force, progress, true);
    const IsoStatus status = walkInto(session, extractor);
    progress.finish();
    if (status != ISO_OK) session.failWalk(status, &extractor.tracker());
    extractor.reportOthersNotEntered();
    const bool againOk = extractAgain(session, extractor.takeAgain(), destFd, options.force);
    return !extractor.failed() && againOk;
}


int runExtract(const ExtractOptions &options) {
    // One session for every PATH: an image from standard input can be read only once.
    ReadSession session(options.image, nullptr);
    session.noteRockRidge();
    warnIfShorterThanDeclared(session.image(), session.descriptors());
    const std::vector<std::string> paths = options.paths.empty() ? std::vector<std::string>{""} : options.paths;
    // A single directory that is not there gets no destination made for it.
    if (paths.size() == 1 && !splitImagePath(paths[0]).empty()) {
        const EntryView *found = session.findEntry(paths[0]);
        if (found == nullptr) fail("no such file or directory {} in the image", quote(paths[0]));
    }

    makeDirectories(options.dest);
    const int destFd = ::open(options.dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) fail("cannot open {}: {}", quote(options.dest), systemError(errno));
    const FdCloser destCloser{destFd};
    std::string destLabel = options.dest;
    while (destLabel.size() > 1 && destLabel.back() == '/') destLabel.pop_back();

    removeTemporaryOnSignal();
    bool ok = true;
    for (const std::string &path : paths) {
        try {
            if (!extractPath(session, options, path, destFd, destLabel)) ok = false;
        } catch (const ToolError &error) {
            // With several paths, one that fails does not stop the others.
            if (paths.size() == 1) throw;
            reportError(error.what());
            ok = false;
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

Subcommand addExtract(CLI::App &app) {
    auto options = std::make_shared<ExtractOptions>();
    CLI::App *command = app.add_subcommand("extract", "Extract files and directories' subtrees (default: everything) into DEST.");
    command->add_option("IMAGE", options->image, "The image file")->required();
    command->add_option("PATH", options->paths, "Files or directories inside the image, '/'-separated");
    command->add_option("-C,--directory", options->dest, "Destination directory (created when missing)")->required();
    command->add_flag("-f,--force", options->force, "Replace files that exist already");
    command->add_flag("-q,--quiet", options->quiet, "No progress bar");
    command->footer(
        "A directory's contents go into DEST, a file goes into DEST under its name. Files get their recorded\n"
        "dates; each is written under a temporary name and takes its own once complete. Existing files are\n"
        "left alone (exit 1) unless --force is given.\n\n" +
        examples({"isokit extract photos.iso -C restored", "isokit extract photos.iso 2024 notes/README.txt -C restored",
                  "isokit extract photos.iso 2024 -C restored --force"}));
    return {command, [options] { return runExtract(*options); }};
}

}  // namespace isokit::tool
