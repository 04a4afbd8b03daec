// cmd_extract.cc -- `isokit extract`: files and subtrees of an image into a directory on disk.
//
// The library's extract walk hands over every directory (announced while its parent is scanned)
// and every file in chunks. Each file is written under a temporary name in its directory and
// renamed to its own name once its last byte is there, so an interrupted or failed extraction never
// leaves a partial file that looks complete. Files are opened relative to a descriptor of their
// directory, so path length never matters and no name is resolved twice.
//
// The walk names a directory by its path with components joined by '\\', which a Joliet name may
// hold itself. The path is never split again: it is matched against the subdirectories announced
// so far, in the order the walk enters them, so every directory is known by its own components.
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
#include "entry_text.h"
#include "file_names.h"
#include "image_file.h"
#include "messages.h"
#include "progress.h"
#include "session.h"
#include "signals.h"
#include "status_text.h"

namespace isokit::tool {

namespace {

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

// The library's path text of name inside the directory whose path text is parent.
std::string childRaw(const std::string &parent, std::string_view name) {
    std::string raw = parent;
    if (!raw.empty()) raw += '\\';
    raw.append(name);
    return raw;
}

class Extractor : public ReadHandler {
public:
    Extractor(ReadSession &session, int destFd, const std::string &destPath, bool force, Progress &progress)
        : session_(session), force_(force), progress_(progress) {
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
        frontier.note(path, info);
        const bool newEntry = !continued || data == nullptr;  // announcements come marked continued
        // The same path text again after every entry of the directory was seen: another directory
        // whose path text is the same (only possible where a name holds a backslash).
        if (levels_.back().raw != path || (newEntry && levels_.back().seen >= levels_.back().expected)) enterPath(path);
        if (newEntry) ++levels_.back().seen;
        const std::string_view name = viewEntry(info).name;
        if (data == nullptr && info->kind == ISO_KIND_DIRECTORY) {
            announceDirectory(name, *info);
            return 0;
        }
        if (!continued) {
            if (!openFile(name)) return 3;  // skip the rest of this entry
        } else if (fileFd_ < 0) {
            return 3;
        }
        ImageFile *image = activeImage();
        uint64_t imageOffset = 0;
        bool deferred = false;
        if (image != nullptr && length > 0) {
            deferred = image->takeDeferred(data, imageOffset);
            if (!deferred) imageOffset = image->lastReadOffset();
            if (imageOffset + length > image->sizeBytes()) {
                stopAtImageEnd(*image, imageOffset, length, viewEntry(info).size);
                return 3;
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
        return 0;
    }

    // Entries of the start directory that are neither files nor directories; the walk shows none.
    void reportOthersHere() { reportOthers(session_.listCurrent(), levels_.back().shown, true); }

    // Once the walk has returned: dates of the directories still open and of those never entered.
    void finish() {
        abandonFile();
        while (levels_.size() > 1) leaveLevel();
        passOver(levels_[0], 0);
        collectAmbiguous(levels_[0]);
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
    // its components.
    void reportOthersNotEntered() {
        int32_t start = 0;
        if (IsoGetLevel(session_.handle(), &start) != ISO_OK) return;
        for (const auto &[parts, shown] : notEntered_) {
            IsoStatus status = ISO_OK;
            for (const std::string &part : parts) {
                status = IsoEnterDirectory(session_.handle(), part.c_str());
                if (status != ISO_OK) break;
            }
            if (status == ISO_OK) reportOthers(session_.listCurrent(), shown, true);
            (void)IsoSetLevel(session_.handle(), static_cast<uint32_t>(start));
        }
        notEntered_.clear();
    }

    bool failed() const { return failed_; }
    WalkFrontier frontier;

private:
    struct Subdirectory {
        std::string name;
        bool created = false;
        bool ambiguous = false;  // its path text was another's too when the walk entered one of them
        bool extracted = false;  // entered by the walk and written into
        timespec time{};
    };
    // A directory on the walk's current path, the destination first.
    struct Level {
        std::string raw;    // the library's path text ("" for the start)
        std::string shown;  // where it is on disk, for messages
        std::vector<std::string> parts;  // its names from the start on
        int fd = -1;        // -1: not there, its subtree is skipped
        bool deferred = false;  // skipped for now, extracted again after the walk
        bool hasTime = false;
        timespec time{};
        std::vector<Subdirectory> announced;  // in the order the walk enters them
        size_t next = 0;                      // first of announced not yet entered or passed
        size_t expected = SIZE_MAX;           // entries the walk will show of it
        size_t seen = 0;                      // entries it has shown
    };

    void problem(const std::string &text) {
        reportError(text);
        failed_ = true;
    }

    // Reports the entries of kind other (the walk shows none of them); returns how many others
    // there are.
    size_t reportOthers(const std::vector<EntryView> &entries, const std::string &where, bool report) {
        size_t shown = 0;
        for (const EntryView &entry : entries) {
            if (entry.kind != ISO_KIND_OTHER) {
                ++shown;
                continue;
            }
            if (!report) continue;
            problem(fmt::format("{} is neither a file nor a directory in the image (its record is of an unknown "
                                "kind); not extracted",
                                quote(where + "/" + std::string(entry.name))));
        }
        return shown;
    }

    // The announced subdirectories from..to that the walk did not enter (empty ones, ones it had
    // met before, ones holding only entries it does not show) are complete: they get their dates.
    void passOver(Level &level, size_t from, size_t to = SIZE_MAX) {
        for (size_t i = from; i < std::min(to, level.announced.size()); ++i) {
            const Subdirectory &sub = level.announced[i];
            if (!sub.created || level.fd < 0) continue;
            const timespec times[2] = {sub.time, sub.time};
            (void)::utimensat(level.fd, sub.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
            if (sub.ambiguous) continue;  // read again as a whole
            std::vector<std::string> parts = level.parts;
            parts.push_back(sub.name);
            notEntered_.emplace_back(std::move(parts), level.shown + "/" + sub.name);
        }
    }

    // The subdirectories of a level that the walk is done with and that were not written because
    // their path text was ambiguous.
    void collectAmbiguous(const Level &level) {
        if (level.fd < 0) return;
        for (const Subdirectory &sub : level.announced) {
            if (!sub.ambiguous || sub.extracted || !sub.created) continue;
            std::vector<std::string> parts = level.parts;
            parts.push_back(sub.name);
            again_.push_back(Again{std::move(parts), level.shown + "/" + sub.name, sub.time});
        }
    }

    // The walk is done with the deepest directory: everything in it is written, so it gets its date.
    void leaveLevel() {
        Level &level = levels_.back();
        passOver(level, level.next);
        collectAmbiguous(level);
        if (level.fd >= 0) {
            if (level.hasTime) {
                const timespec times[2] = {level.time, level.time};
                (void)::futimens(level.fd, times);
            }
            ::close(level.fd);
        }
        levels_.pop_back();
    }

    // The walk has moved on to the directory whose path text is raw: one of the subdirectories
    // announced on the current path, the next in walk order whose path text that is.
    void enterPath(const std::string &raw) {
        abandonFile();
        size_t foundLevel = 0, foundIndex = 0, matches = 0;
        for (size_t l = levels_.size(); l-- > 0;) {
            Level &level = levels_[l];
            for (size_t i = level.next; i < level.announced.size(); ++i) {
                if (childRaw(level.raw, level.announced[i].name) != raw) continue;
                if (matches++ == 0) {
                    foundLevel = l;
                    foundIndex = i;
                } else {
                    // Which of these the walk has entered cannot be told: each of them is read
                    // again by its own names after the walk, unless the walk writes it first.
                    level.announced[i].ambiguous = true;
                    levels_[foundLevel].announced[foundIndex].ambiguous = true;
                }
            }
        }
        if (matches == 0) {
            // Not a directory the walk announced: nothing of it is written anywhere.
            problem(fmt::format("skipping directory {} of the image: it was never announced", quote(slashPath(raw.c_str()))));
            Level skipped;
            skipped.raw = raw;
            skipped.shown = levels_.back().shown + "/" + slashPath(raw.c_str());
            levels_.push_back(std::move(skipped));
            return;
        }
        while (levels_.size() > foundLevel + 1) leaveLevel();
        Level &parent = levels_.back();
        // The ones passed over were empty, or entered before on another path: they are complete.
        passOver(parent, parent.next, foundIndex);
        const Subdirectory sub = parent.announced[foundIndex];
        parent.next = foundIndex + 1;

        Level child;
        child.raw = raw;
        child.shown = parent.shown + "/" + sub.name;
        child.parts = parent.parts;
        child.parts.push_back(sub.name);
        child.hasTime = true;
        child.time = sub.time;
        child.deferred = parent.deferred || matches > 1;
        if (sub.created && parent.fd >= 0 && matches == 1) {
            child.fd = ::openat(parent.fd, sub.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child.fd < 0) problem(fmt::format("cannot open directory {}: {}", quote(child.shown), systemError(errno)));
            parent.announced[foundIndex].extracted = child.fd >= 0;
        }
        child.expected = reportOthers(session_.listCurrent(), child.shown, child.fd >= 0);
        levels_.push_back(std::move(child));
    }

    void announceDirectory(std::string_view name, const IsoEntryInfo &info) {
        Level &level = levels_.back();
        Subdirectory sub;
        sub.name = std::string(name);
        sub.time = recordedTime(info);
        if (level.fd >= 0) {
            const std::string shown = level.shown + "/" + sub.name;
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
        fileLabel_ = level.shown + "/" + std::string(name);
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
        truncated_ = true;
        finishFile(nullptr);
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
        if (info != nullptr && !damaged_ && !truncated_) {
            const timespec time = recordedTime(*info);
            const timespec times[2] = {time, time};
            if (::futimens(fileFd_, times) != 0) problem(fmt::format("cannot set the time of {}: {}", quote(fileLabel_), systemError(errno)));
        }
        const int fd = fileFd_;
        fileFd_ = -1;
        truncated_ = false;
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
        truncated_ = false;
        discardTemporary(fileDirFd_, temporary_);
    }

    ReadSession &session_;
    bool force_;
    Progress &progress_;
    bool failed_ = false;
    std::vector<Level> levels_;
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
    bool truncated_ = false;
};

// Extracts the directories the walk could not tell apart, each entered by its own names from the
// current directory and walked on its own into its directory on disk; false when something failed.
bool extractAgain(ReadSession &session, std::vector<Extractor::Again> list, int destFd, bool force) {
    bool ok = true;
    int32_t start = 0;
    if (!list.empty() && IsoGetLevel(session.handle(), &start) != ISO_OK) return false;
    for (const Extractor::Again &dir : list) {
        int fd = ::fcntl(destFd, F_DUPFD_CLOEXEC, 0);
        for (const std::string &part : dir.parts) {
            const int next = fd < 0 ? -1 : ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            fd = next;
        }
        if (fd < 0) {
            reportError(fmt::format("cannot open directory {}: {}", quote(dir.shown), systemError(errno)));
            ok = false;
            continue;
        }
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        IsoStatus status = ISO_OK;
        for (const std::string &part : dir.parts) {
            status = IsoEnterDirectory(session.handle(), part.c_str());
            if (status != ISO_OK) break;
        }
        if (status == ISO_OK) {
            Progress quiet(false, 0, "");
            Extractor extractor(session, fd, dir.shown, force, quiet);
            extractor.reportOthersHere();
            session.setHandler(&extractor);
            status = session.walk(ISO_WALK_EXTRACT, nullptr);
            session.setHandler(nullptr);
            session.image().deferReadsInto(nullptr);
            extractor.finish();
            extractor.reportOthersNotEntered();
            if (!extractAgain(session, extractor.takeAgain(), fd, force) || extractor.failed()) ok = false;
        }
        if (status != ISO_OK && status != ISO_NO_ENTRIES) {
            reportError(fmt::format("{} extracting directory {}", statusText(status), quote(dir.shown)));
            ok = false;
        }
        const timespec times[2] = {dir.time, dir.time};
        (void)::futimens(fd, times);
        (void)IsoSetLevel(session.handle(), static_cast<uint32_t>(start));
    }
    return ok;
}

// Extracts one PATH of the image (empty: the root) into dest; false when something failed.
bool extractPath(ReadSession &session, const ExtractOptions &options, const std::string &path, int destFd,
                 const std::string &destLabel) {
    const std::vector<std::string> parts = splitImagePath(path);
    const bool showProgress = Progress::wanted(options.quiet);
    session.enterRoot();
    if (!parts.empty()) {
        std::string shown;
        for (const std::string &part : parts) shown = joinPath(shown, part);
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
        if (found->kind != ISO_KIND_DIRECTORY) {
            const size_t position = static_cast<size_t>(found - session.listing().data()) + 1;
            const std::string name(found->name);
            Progress progress(showProgress, found->size, "extracting");
            Extractor extractor(session, destFd, destLabel, options.force, progress);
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
    Extractor extractor(session, destFd, destLabel, options.force, progress);
    extractor.reportOthersHere();
    session.setHandler(&extractor);
    const IsoStatus status = session.walk(ISO_WALK_EXTRACT, nullptr);
    session.setHandler(nullptr);
    session.image().deferReadsInto(nullptr);
    extractor.finish();
    progress.finish();
    if (status != ISO_OK) session.failWalk(status, &extractor.frontier);
    extractor.reportOthersNotEntered();
    const bool againOk = extractAgain(session, extractor.takeAgain(), destFd, options.force);
    return !extractor.failed() && againOk;
}

}  // namespace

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
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } destCloser{destFd};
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

}  // namespace isokit::tool
