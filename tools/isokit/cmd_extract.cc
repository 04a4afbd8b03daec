// cmd_extract.cc -- `isokit extract`: files and subtrees of an image into a directory on disk.
//
// The library's extract walk hands over every directory (announced while its parent is scanned)
// and every file in chunks, which the file writer (file_writer.h) puts on disk. Directories and
// files are opened relative to a descriptor of their directory, so path length never matters and
// no name is resolved twice.
//
// Which directory each entry lies in comes from the walk tracker (walk_tracker.h, its rule on
// names holding a backslash included); a directory whose choice is ambiguous is written into only
// after the walk, read again by its own names.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "commands.h"
#include "file_writer.h"
#include "image_file.h"
#include "messages.h"
#include "passed_directories.h"
#include "progress.h"
#include "session.h"
#include "temp_files.h"
#include "text.h"
#include "walk_tracker.h"
#include "writer_pool.h"

namespace isokit::tool {

namespace {

struct ExtractOptions {
    std::string image;
    std::vector<std::string> paths;  // files and directories inside the image; none: everything
    std::string dest;
    bool force = false;
    bool quiet = false;
    unsigned jobs = 0;  // threads writing files; 0: jobsWanted's default
    bool isoNames = false;  // the ISO 9660 tree, also where there is a Joliet one
};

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
    // walk: the extraction is a walk of the current directory (not of one entry of it). jobs: the
    // threads that write the files (1: this one).
    Extractor(ReadSession &session, int destFd, const std::string &destPath, bool force, unsigned jobs, Progress &progress, bool walk)
        : session_(session), pool_(jobs, session.image(), force), file_(pool_, progress),
          passed_(session.image().sizeBytes() / ISO_SECTOR_SIZE), tracker_(walk ? session.handle() : 0, this) {
        levels_.push_back(Level{});
        levels_[0].fd = destFd;
        levels_[0].dir = pool_.openDirectory(destFd, false, false, timespec{}, destPath);
        // With writer threads they read every file's bytes themselves.
        session.image().deferSingleSectors(pool_.threaded());
        levels_[0].shown = destPath;
    }

    ~Extractor() override {
        file_.abandon();  // before its directory is let go
        for (const Level &level : levels_) {
            if (level.dir != nullptr) pool_.leaveDirectory(level.dir);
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
        if (!continued && !openFile(name)) return ISO_DATA_SKIP_REST;
        return file_.isOpen() ? file_.write(*info, data, length, readOk, last) : ISO_DATA_SKIP_REST;
    }

    void sectorsRead(uint32_t sector, uint32_t count, bool ok, const void *bytes) override {
        passed_.sectorsRead(sector, count, ok, bytes);
    }

    // Entries of the start directory that are neither files nor directories; the walk shows none.
    void reportOthersHere() { reportOthers(session_.listCurrent(), levels_.back().shown, true); }

    // Once the walk has returned: dates of the directories still open and of those never entered,
    // once every file is written. Throws ToolError for a failure that ends the extraction.
    void finish() {
        file_.abandon();
        tracker_.finish();
        passed_.walkEnded();
        pool_.drain();
    }

    // A directory to extract again after the walk, by its names from the walk's start.
    struct Again {
        std::vector<std::string> parts;
        std::string shown;
        timespec time;
    };
    std::vector<Again> takeAgain() { return std::move(again_); }

    // Once the walk has returned: a directory it never entered holds nothing the walk shows, which
    // leaves entries of kind other, if any, to report (passed_directories.h says which are looked into).
    void reportOthersNotEntered() {
        passed_.search(session_, [&](const std::vector<EntryView> &entries, const std::string &shown) { reportOthers(entries, shown, true); });
    }

    const WalkTracker &tracker() const { return tracker_; }
    bool failed() const { return failed_ || file_.failed() || pool_.failed(); }
    uint64_t written() const { return pool_.written(); }

private:
    struct Subdirectory {
        std::string name;
        bool created = false;
        bool ambiguous = false;  // one of the candidates of an ambiguous choice
        bool extracted = false;  // entered by the walk and written into
        bool existed = false;    // there before: it may hold temporaries of an earlier extraction
        timespec time{};
    };
    // A directory on the walk's current path, the destination first: the tracker's levels.
    struct Level {
        std::string shown;  // where it is on disk, for messages
        int fd = -1;        // -1: not there, its subtree is skipped
        ExtractDirectory *dir = nullptr;  // fd's, for the files written into it; closed by the pool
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
            problem(neitherFileNorDirectory(joinPath(where, entry.name)) + "; not extracted");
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
        passed_.passed(tracker_.namesAt(place), joinPath(level.shown, sub.name));
    }

    // The walk is done with the deepest directory: everything in it is written, so it gets its
    // date; its subdirectories that were not written because their choice was ambiguous are
    // noted to be extracted again.
    void leaving(size_t depth) override {
        file_.abandon();
        Level &level = levels_.back();
        if (level.fd >= 0) {
            for (size_t i = 0; i < level.announced.size(); ++i) {
                const Subdirectory &sub = level.announced[i];
                if (!sub.ambiguous || sub.extracted || !sub.created) continue;
                again_.push_back(Again{tracker_.namesAt(WalkTracker::Place{depth, i}), joinPath(level.shown, sub.name), sub.time});
            }
        }
        // Dated and closed once its last file is written.
        if (level.dir != nullptr) pool_.leaveDirectory(level.dir);
        level.dir = nullptr;
        levels_.pop_back();
    }

    // The walk began one of the subdirectories announced on the current path.
    void entered(const std::vector<WalkTracker::Place> &candidates, bool ambiguous) override {
        file_.abandon();
        passed_.directoryBegun();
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
            if (child.fd >= 0) {
                child.dir = pool_.openDirectory(child.fd, true, child.hasTime, child.time, child.shown);
                child.dir->fresh = !sub.existed;
            }
            sub.extracted = child.fd >= 0;
            if (child.fd >= 0 && sub.existed) warnAboutStaleTemporaries(child.fd, child.shown);
        }
        reportOthers(tracker_.directoryEntries(), child.shown, child.fd >= 0);
        levels_.push_back(std::move(child));
    }

    // Not a directory the walk announced: nothing of it is written anywhere.
    void enteredUnannounced(const std::string &libraryPath) override {
        file_.abandon();
        passed_.directoryBegun();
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
                problem(fmt::format("skipping directory with unsafe name {}", quote(joinPath(level.shown, escapeName(name)))));
            } else if (::mkdirat(level.fd, sub.name.c_str(), 0755) == 0) {
                sub.created = true;
            } else {
                const int err = errno;
                struct stat st {};
                if (err == EEXIST && ::fstatat(level.fd, sub.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                    sub.created = true;
                    sub.existed = true;
                } else {
                    problem(fmt::format("cannot create directory {}: {}", quote(shown),
                                        err == EEXIST ? std::string("something else exists there") : systemError(err)));
                }
            }
        }
        level.announced.push_back(std::move(sub));
    }

    bool openFile(std::string_view name) {
        file_.abandon();
        const Level &level = levels_.back();
        if (level.fd < 0) {
            if (!level.deferred) failed_ = true;  // reported with its directory
            return false;
        }
        return file_.open(level.dir, name);
    }

    ReadSession &session_;
    WriterPool pool_;  // before the file writer that hands it steps, and after it goes
    FileWriter file_;
    PassedDirectories passed_;
    bool failed_ = false;
    std::vector<Level> levels_;  // the tracker's levels
    std::vector<Again> again_;
    WalkTracker tracker_;
};

// The extractor hears the session's callbacks while it lives, also when they throw.
class Listening {
public:
    Listening(ReadSession &session, Extractor &extractor) : session_(session) { session.setHandler(&extractor); }
    ~Listening() {
        session_.setHandler(nullptr);
        session_.image().deferReadsInto(nullptr);
    }
    Listening(const Listening &) = delete;
    Listening &operator=(const Listening &) = delete;

private:
    ReadSession &session_;
};

// Walks the current directory into the extractor's destination; the walk's status.
IsoStatus walkInto(ReadSession &session, Extractor &extractor) {
    extractor.reportOthersHere();
    IsoStatus status = ISO_OK;
    {
        const Listening listening(session, extractor);
        status = session.walk(ISO_WALK_EXTRACT, nullptr);
    }
    extractor.finish();
    return status;
}

// A failure that ends the extraction (a full disk, a failing device) came while writing: it is
// reported, and with it how much was not written. files: how many the extraction was to write.
[[noreturn]] void stoppedThere(const ToolError &error, uint64_t written, uint64_t files) {
    reportError(error.what());
    fail("the extraction stopped there, with {} of {} not written", files > written ? files - written : 0, plural(files, "file"));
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
bool extractAgain(ReadSession &session, std::vector<Extractor::Again> list, int destFd, bool force, unsigned jobs) {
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
                Extractor extractor(session, fd, dir.shown, force, jobs, quiet, true);
                status = walkInto(session, extractor);
                extractor.reportOthersNotEntered();
                if (!extractAgain(session, extractor.takeAgain(), fd, force, jobs) || extractor.failed()) ok = false;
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
    // One file: nothing for a pool of writers to do beside it.
    Extractor extractor(session, destFd, destLabel, options.force, 1, progress, false);
    IsoStatus status = ISO_OK;
    try {
        const Listening listening(session, extractor);
        status = session.extractEntry(position, name, true);
    } catch (const ToolError &error) {
        progress.finish();
        stoppedThere(error, 0, 1);
    }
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
            reportError(neitherFileNorDirectory(shown) + "; not extracted");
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
    const unsigned jobs = jobsWanted(options.jobs);
    Extractor extractor(session, destFd, destLabel, options.force, jobs, progress, true);
    IsoStatus status = ISO_OK;
    try {
        status = walkInto(session, extractor);
    } catch (const ToolError &error) {
        progress.finish();
        // The walk is over and its start directory current again: its files can be counted.
        if (!showProgress && session.walk(ISO_WALK_TOTALS, &totals) != ISO_OK) totals = IsoTreeTotals{};
        stoppedThere(error, extractor.written(), totals.fileCount);
    }
    progress.finish();
    if (status != ISO_OK) session.failWalk(status, &extractor.tracker());
    extractor.reportOthersNotEntered();
    const bool againOk = extractAgain(session, extractor.takeAgain(), destFd, options.force, jobs);
    return !extractor.failed() && againOk;
}


int runExtract(const ExtractOptions &options) {
    if (options.dest.empty()) return reportUsage("extract", "extract needs a destination: -C DEST, the directory to extract into");
    // One session for every PATH: an image from standard input can be read only once.
    ReadSession session(options.image, nullptr, options.isoNames);
    session.noteRockRidge();
    warnIfShorterThanDeclared(session.image(), session.descriptors());
    const std::vector<std::string> paths = options.paths.empty() ? std::vector<std::string>{""} : options.paths;
    // A single directory that is not there gets no destination made for it.
    if (paths.size() == 1 && !splitImagePath(paths[0]).empty()) {
        const EntryView *found = session.findEntry(paths[0]);
        if (found == nullptr) fail("no such file or directory {} in the image", quote(paths[0]));
    }

    // A valid image of nothing: nothing to extract, and nothing is created.
    if (session.empty()) {
        for (const std::string &path : paths) {
            if (!splitImagePath(path).empty()) fail("no such file or directory {} in the image", quote(path));
        }
        return 0;
    }

    struct stat before {};
    const bool destExisted = ::stat(options.dest.c_str(), &before) == 0;
    makeDirectories(options.dest);
    const int destFd = ::open(options.dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (destFd < 0) fail("cannot open {}: {}", quote(options.dest), systemError(errno));
    const FdCloser destCloser{destFd};
    std::string destLabel = options.dest;
    while (destLabel.size() > 1 && destLabel.back() == '/') destLabel.pop_back();
    // A directory made just now holds none; one that was there may hold some of an extraction
    // that was killed (the others are found as the walk enters them).
    if (destExisted) warnAboutStaleTemporaries(destFd, destLabel);

    removeTemporaryOnSignal();
    // With several paths, one that fails does not stop the others.
    const bool ok = forEachOperand(paths, [&](const std::string &path) { return extractPath(session, options, path, destFd, destLabel); });
    return ok ? 0 : 1;
}

}  // namespace

Subcommand addExtract(CLI::App &app) {
    auto [subcommand, command, options] =
        newSubcommand<ExtractOptions>(app, "extract", "Extract files and directories' subtrees (default: everything) into DEST.", runExtract);
    command.add_option("IMAGE", options.image, kImageOperandHelp)->required();
    command.add_option("PATH", options.paths, "Files or directories inside the image, '/'-separated");
    command.add_option("-C,--directory", options.dest, "Destination directory (created when missing); required");
    command.add_flag("-f,--force", options.force, "Replace files that exist already");
    command.add_flag("-q,--quiet", options.quiet, "No progress bar");
    addJobsOption(command, options.jobs, "Threads writing the files");
    addIsoNamesFlag(command, options.isoNames);
    command.footer(
        "A directory's contents go into DEST, a file goes into DEST under its name. Files get their recorded\n"
        "dates, directories theirs once their files are written. Existing files are left alone (exit 1)\n"
        "unless --force is given, which writes the new file under a temporary name and puts it in place once\n"
        "complete. A file that cannot be finished is removed, and so is every file in progress on Ctrl-C.\n\n" +
        examples({"isokit extract photos.iso -C restored", "isokit extract photos.iso 2024 notes/README.txt -C restored",
                  "isokit extract photos.iso 2024 -C restored --force"}));
    return subcommand;
}

}  // namespace isokit::tool
