// source_tree.cc -- scanning the source tree of a build.
#include "source_tree.h"

#include <dirent.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <numeric>
#include <utility>

#include "iso_names.h"
#include "messages.h"
#include "paths.h"
#include "temp_files.h"
#include "text.h"

namespace isokit::tool {

// Bytes come from the newest block only. When its rest is too small, that rest is abandoned and a
// new block started: with 1,048,000 of 1,048,576 bytes used, a request for 600 finds 576 free and
// opens another. A request above kBlockBytes gets a block of exactly its own size. Earlier blocks
// stay where they are, so pointers already handed out remain valid until clear().
unsigned char *Arena::allocate(size_t bytes) {
    if (blocks_.empty() || capacity_ - used_ < bytes) {
        capacity_ = std::max(kBlockBytes, bytes);
        blocks_.push_back(std::make_unique<unsigned char[]>(capacity_));
        used_ = 0;
    }
    unsigned char *out = blocks_.back().get() + used_;
    used_ += bytes;
    return out;
}

// Frees every block, so all pointers from allocate() dangle afterwards; the release methods null
// theirs first. Equal used_ and capacity_ mean "nothing free", the state of a new Arena, so the
// arena can be used again.
void Arena::clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = capacity_ = kBlockBytes;
}

// The pointers are nulled before the arena goes, so that no directory is left with one into freed
// memory. The source names lie in arena_ and are not touched.
void SourceTree::releaseIsoNames() {
    for (SourceDirectory &dir : directories_) dir.isoNames = nullptr;
    isoNameArena_.clear();
}

void SourceTree::releaseJolietRecords() {
    for (SourceDirectory &dir : directories_) dir.jolietRecords = nullptr;
    jolietRecordArena_.clear();
}

SourceTree::~SourceTree() {
    for (const int fd : directoryFds_) {
        if (fd >= 0) ::close(fd);
    }
}

int SourceTree::takeDirectoryFd(uint32_t index) {
    if (index >= directoryFds_.size()) return -1;
    return std::exchange(directoryFds_[index], -1);
}

// A record is a header followed by its NUL-terminated name, and the next one starts right after
// the NUL. There is no end marker: callers count with SourceDirectory::count, and the result for
// the last record points past the array and must not be read.
const IsoBuildEntry *nextRecord(const IsoBuildEntry *record) {
    const char *name = IsoEntryName(record);
    return reinterpret_cast<const IsoBuildEntry *>(name + std::strlen(name) + 1);
}

// Climbs the parent links, which gathers the names deepest first, hence the reversal. The climb
// ends because a parent is recorded before its children and so has a smaller index; index 0, the
// root, adds no name.
std::string SourceTree::directoryPath(uint32_t index) const {
    std::vector<std::string> names;
    for (; index != 0; index = directories_[index].parent) names.emplace_back(directories_[index].name);
    std::reverse(names.begin(), names.end());
    return joinNames(names);
}

namespace {

// One entry of the directory being read; its name is in the scanner's name buffer, behind the
// names of the entries before it.
struct Candidate {
    uint64_t size;
    time_t mtime;
    uint32_t nameAt;
    uint16_t nameBytes;
    bool directory;
};

// The number of UTF-16 units name takes in the current character set; SIZE_MAX when it holds a
// byte sequence that is no character there. beyondUcs2: a character needs two units.
size_t utf16Units(std::string_view name, bool &beyondUcs2) {
    beyondUcs2 = false;
    // Plain ASCII is one unit a byte in every character set the tool runs in; most names are, and
    // the conversion below costs a call per character.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return name.size();
    std::mbstate_t state{};
    size_t units = 0;
    size_t at = 0;
    while (at < name.size()) {
        wchar_t wide = 0;
        const size_t used = std::mbrtowc(&wide, name.data() + at, name.size() - at, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) return SIZE_MAX;
        at += used;
        const bool pair = static_cast<uint32_t>(wide) > 0xFFFF;
        beyondUcs2 = beyondUcs2 || pair;
        units += pair ? 2 : 1;
    }
    return units;
}

// Recording dates are UTC; the format holds the years 1900 to 2155.
void storeDate(IsoBuildEntry &header, time_t seconds) {
    tm broken{};
    if (gmtime_r(&seconds, &broken) == nullptr || broken.tm_year < 0) {
        broken = tm{};
        broken.tm_mday = 1;
    } else if (broken.tm_year > 255) {
        broken.tm_year = 255, broken.tm_mon = 11, broken.tm_mday = 31;
        broken.tm_hour = 23, broken.tm_min = 59, broken.tm_sec = 59;
    }
    header.year = static_cast<uint16_t>(1900 + broken.tm_year);
    header.month = static_cast<uint8_t>(broken.tm_mon + 1);
    header.day = static_cast<uint8_t>(broken.tm_mday);
    header.hour = static_cast<uint8_t>(broken.tm_hour);
    header.minute = static_cast<uint8_t>(broken.tm_min);
    header.second = static_cast<uint8_t>(std::min(broken.tm_sec, 59));
}

}  // namespace

class TreeScanner {
public:
    TreeScanner(SourceTree &tree, const ScanSettings &settings)
        : tree_(tree), settings_(settings), excludeMatched_(settings.excludes.size(), false) {}

    void scanRoot() {
        const int fd = ::open(tree_.root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fail("cannot open source directory {}: {}", quote(tree_.root_), systemError(errno));
        if (!scanDirectory(fd, 0, "", 0)) ::close(fd);
    }

    int noFollowFlag() const { return settings_.followSymlinks ? 0 : O_NOFOLLOW; }

    void finish() {
        // A pattern that left nothing out is most likely mistyped (or written for another tree).
        for (size_t i = 0; i < settings_.excludes.size(); ++i) {
            if (!excludeMatched_[i]) reportWarning(fmt::format("--exclude {} matched nothing in {}", quote(settings_.excludes[i]), quote(tree_.root_)));
        }
        if (problems_ > kShownProblems) reportError(fmt::format("... and {} more", plural(problems_ - kShownProblems, "problem")));
        if (problems_ > 0) fail("nothing written: the source tree holds {} listed above", plural(problems_, "problem"));
        if (tree_.directories_.empty() || tree_.directories_[0].count == 0) {
            fail("{} is empty: an image needs at least one file or directory", quote(tree_.root_));
        }
    }

private:
    static constexpr uint64_t kShownProblems = 50;

    // The path of name in the directory relativeDir for messages; a directory's own ends in '/'.
    std::string pathOf(const std::string &relativeDir, const std::string &name) const {
        return joinPath(joinPath(tree_.root_, relativeDir), name);
    }

    // Counts past the limit too, because finish() needs the full number; only the printing stops
    // after kShownProblems.
    void problem(const std::string &text) {
        if (++problems_ <= kShownProblems) reportError(text);
    }

    // Reads one directory, checks its entries against the library's limits, records it and then
    // its subdirectories, each with its whole subtree (pre-order). True when the tree keeps fd for
    // the copy; else the caller closes it.
    bool scanDirectory(int fd, uint32_t depth, const char *ownName, uint32_t parent) {
        struct AncestorPop {
            std::vector<std::pair<dev_t, ino_t>> &list;
            size_t size;
            ~AncestorPop() { list.resize(size); }
        } popAncestor{ancestors_, ancestors_.size()};
        // Only a followed link can lead back to a directory above.
        struct stat here {};
        if (settings_.followSymlinks && ::fstat(fd, &here) == 0) ancestors_.emplace_back(here.st_dev, here.st_ino);
        std::vector<Candidate> candidates = readCandidates(fd);
        if (tree_.directories_.size() >= kMaxDirectories) {
            if (!tooManyReported_) problem(fmt::format("the source tree holds more than {} directories, more than an image can hold", kMaxDirectories));
            tooManyReported_ = true;
            return false;
        }
        const uint32_t index = static_cast<uint32_t>(tree_.directories_.size());
        recordDirectory(candidates, ownName, depth, parent);
        candidates.clear();
        candidates.shrink_to_fit();
        // The subdirectories' scans reuse the buffer; a large one is not kept for small ones.
        if (names_.capacity() > kKeptNameBytes) names_ = std::string();
        names_.clear();

        const SourceDirectory self = tree_.directories_[index];
        const IsoBuildEntry *record = reinterpret_cast<const IsoBuildEntry *>(self.records);
        for (uint32_t i = 0; i < self.count; ++i, record = nextRecord(record)) {
            if (record->kind != ISO_KIND_DIRECTORY) continue;
            pushPath(IsoEntryName(record));
            if (depth + 1 > kMaxDepth) {
                problem(fmt::format("{}: the tree is too deep: directories can lie at most {} levels below the root",
                                    quote(pathOf("", relative_)), kMaxDepth));
            } else {
                const int child = ::openat(fd, IsoEntryName(record), O_RDONLY | O_DIRECTORY | noFollowFlag() | O_CLOEXEC);
                if (child < 0) {
                    problem(fmt::format("cannot open directory {}: {}", quote(pathOf("", relative_)), systemError(errno)));
                } else if (!scanDirectory(child, depth + 1, IsoEntryName(record), index)) {
                    ::close(child);
                }
            }
            popPath();
        }
        return keepForCopy(index, fd);
    }

    // Keeps the descriptor of a directory whose files the copy will read, so that the copy need
    // not open it again, while the descriptor limit leaves room. The reserve is for what else is
    // open at once: the directories on the path, and in the copy a file and a ring per thread.
    bool keepForCopy(uint32_t index, int fd) {
        const SourceDirectory &dir = tree_.directories_[index];
        const IsoBuildEntry *record = reinterpret_cast<const IsoBuildEntry *>(dir.records);
        bool anyData = false;
        for (uint32_t i = 0; i < dir.count && !anyData; ++i, record = nextRecord(record)) {
            anyData = record->kind != ISO_KIND_DIRECTORY && recordSize(record) > 0;
        }
        if (!anyData || keptFds_ >= fdBudget()) return false;
        if (tree_.directoryFds_.size() <= index) tree_.directoryFds_.resize(index + 1, -1);
        tree_.directoryFds_[index] = fd;
        ++keptFds_;
        return true;
    }

    // How many directory descriptors may stay open: the soft limit (raised towards the hard one
    // as far as the largest tree could use) less the reserve.
    uint64_t fdBudget() {
        if (fdBudget_ != UINT64_MAX) return fdBudget_;
        static constexpr uint64_t kReservedFds = 512;
        fdBudget_ = 0;
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fdBudget_;
        const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMaxDirectories + kReservedFds);
        if (limit.rlim_cur < wanted) {
            const rlimit raised{wanted, limit.rlim_max};
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = wanted;
        }
        fdBudget_ = limit.rlim_cur > kReservedFds ? std::min<uint64_t>(limit.rlim_cur - kReservedFds, kMaxDirectories) : 0;
        return fdBudget_;
    }

    void pushPath(const char *name) { relative_ = joinPath(relative_, name); }

    // Undoes one pushPath. A directory entry's name cannot contain '/', so cutting at the last one
    // removes exactly one name: "a/b" becomes "a", and "a" becomes "".
    void popPath() {
        const size_t slash = relative_.rfind('/');
        relative_.resize(slash == std::string::npos ? 0 : slash);
    }

    // The directory's entries straight from getdents64 into one buffer: no second descriptor and
    // no directory stream, whose setup costs three system calls a directory.
    std::vector<Candidate> readCandidates(int fd) {
        std::vector<Candidate> candidates;
        names_.clear();
        if (entryBuffer_.empty()) entryBuffer_.resize(kEntryBufferBytes);
        for (;;) {
            const ssize_t got = ::getdents64(fd, entryBuffer_.data(), entryBuffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                problem(fmt::format("cannot read directory {}: {}", quote(pathOf(relative_, "")), systemError(errno)));
                break;
            }
            if (got == 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto *item = reinterpret_cast<const dirent64 *>(entryBuffer_.data() + at);
                at += item->d_reclen;
                considerEntry(fd, item->d_name, candidates);
            }
        }
        return candidates;
    }

    void considerEntry(int fd, const char *name, std::vector<Candidate> &candidates) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
        if (excluded(name)) return;
        if (isTemporaryName(name)) {
            // Never stored: it may be a whole image, or half of one.
            warnAboutStaleTemporary(fd, name, pathOf(relative_, name), true);
            return;
        }
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            problem(fmt::format("cannot read {}: {}", quote(pathOf(relative_, name)), systemError(errno)));
            return;
        }
        if (S_ISLNK(st.st_mode) && settings_.followSymlinks && !followLink(fd, name, st)) return;
        if (settings_.haveOutput && st.st_dev == settings_.outputDevice && st.st_ino == settings_.outputInode) {
            const std::string path = pathOf(relative_, name);
            if (settings_.outputIsStdout) {
                reportWarning(fmt::format("skipping {}: standard output goes there, it is the image being written", quote(path)));
            } else {
                problem(fmt::format("cannot write the image to {}: it is one of the source files; write the image outside "
                                    "{}, or leave the file out with --exclude {}",
                                    quote(path), quote(tree_.root_), quote(joinPath(relative_, name))));
            }
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            reportWarning(fmt::format("skipping symbolic link {}", quote(pathOf(relative_, name))));
            return;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            reportWarning(fmt::format("skipping special file {}", quote(pathOf(relative_, name))));
            return;
        }
        if (S_ISREG(st.st_mode) && st.st_size > 0 && !mayRead(fd, name, st)) {
            problem(fmt::format("cannot open {}: {}", quote(pathOf(relative_, name)), systemError(EACCES)));
            return;
        }
        const size_t nameBytes = std::strlen(name);
        if (names_.size() + nameBytes >= UINT32_MAX) fail("the names of directory {} take more than 4 GiB", quote(pathOf(relative_, "")));
        candidates.push_back(Candidate{S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0, st.st_mtim.tv_sec,
                                       static_cast<uint32_t>(names_.size()), static_cast<uint16_t>(nameBytes), S_ISDIR(st.st_mode)});
        names_.append(name, nameBytes + 1);
    }

    // The candidate's name, NUL-terminated in names_.
    std::string_view nameOf(const Candidate &candidate) const { return {names_.data() + candidate.nameAt, candidate.nameBytes}; }
    std::string shownPath(const Candidate &candidate) const { return pathOf(relative_, std::string(nameOf(candidate))); }

    // Whether the file's permission bits let this process read it. Only where they seem not to is
    // the kernel asked (faccessat), which also knows of capabilities and access lists: one call for
    // such a file, none for the others. A file the bits allow and the kernel still refuses fails
    // the build when it is opened for the copy.
    bool mayRead(int fd, const char *name, const struct stat &st) {
        // The process's identity is fetched once, at the first file that needs it. The effective
        // group is added separately because getgroups need not include it; a duplicate does no
        // harm to the search.
        if (!identityKnown_) {
            identityKnown_ = true;
            user_ = ::geteuid();
            groups_.push_back(::getegid());
            const int count = ::getgroups(0, nullptr);
            if (count > 0) {
                std::vector<gid_t> more(static_cast<size_t>(count));
                if (::getgroups(count, more.data()) == count) groups_.insert(groups_.end(), more.begin(), more.end());
            }
        }
        // Just one class of bits counts, as in the kernel: owner, else group, else others. For
        // mode 0604 and a file of one of our groups, the clear group bit decides, although others
        // may read, and the kernel is asked.
        mode_t bit = S_IROTH;
        if (st.st_uid == user_) {
            bit = S_IRUSR;
        } else if (std::find(groups_.begin(), groups_.end(), st.st_gid) != groups_.end()) {
            bit = S_IRGRP;
        }
        if ((st.st_mode & bit) != 0) return true;
        // AT_EACCESS asks for the effective ids, the ones the bits were compared with; without it
        // faccessat would judge the real ones.
        return ::faccessat(fd, name, R_OK, AT_EACCESS | (settings_.followSymlinks ? 0 : AT_SYMLINK_NOFOLLOW)) == 0;
    }

    // True when a pattern leaves out the entry name of the directory being read.
    bool excluded(const char *name) {
        if (settings_.excludes.empty()) return false;
        const std::string path = joinPath(relative_, name);
        bool any = false;
        // Every pattern is tried, so that each one that matches counts as used.
        for (size_t i = 0; i < settings_.excludes.size(); ++i) {
            const std::string &pattern = settings_.excludes[i];
            if (::fnmatch(pattern.c_str(), path.c_str(), FNM_PATHNAME) == 0 ||
                (pattern.find('/') == std::string::npos && ::fnmatch(pattern.c_str(), name, FNM_PATHNAME) == 0)) {
                excludeMatched_[i] = true;
                any = true;
            }
        }
        return any;
    }

    // Replaces st, the link's own, with what the link at name points at; false (with a warning)
    // for a link that leads nowhere or back to a directory above it, which would never end.
    bool followLink(int fd, const char *name, struct stat &st) {
        // Filled apart from st, so that the caller's data stays as it was when the link is
        // refused.
        struct stat target {};
        if (::fstatat(fd, name, &target, 0) != 0) {
            reportWarning(fmt::format("skipping symbolic link {}: {}", quote(pathOf(relative_, name)), systemError(errno)));
            return false;
        }
        // The list includes the directory being read, so a link to "." is caught as well. Only
        // directories above are compared: one reached by two links elsewhere in the tree is taken
        // twice.
        for (const auto &[device, inode] : ancestors_) {
            if (S_ISDIR(target.st_mode) && target.st_dev == device && target.st_ino == inode) {
                reportWarning(fmt::format("skipping symbolic link {}: it leads back to a directory above it", quote(pathOf(relative_, name))));
                return false;
            }
        }
        st = target;
        return true;
    }

    void checkLimits(const Candidate &candidate) {
        if (!candidate.directory && candidate.size > kMaxFileBytes) {
            problem(fmt::format("{} is too large: {} bytes; files in an image must be smaller than 4 GiB",
                                quote(shownPath(candidate)), candidate.size));
        }
        if (!settings_.joliet) return;
        bool beyondUcs2 = false;
        const size_t units = utf16Units(nameOf(candidate), beyondUcs2);
        if (units == SIZE_MAX) {
            problem(fmt::format("the name of {} is not valid in the current character set, so it cannot be recorded",
                                quote(shownPath(candidate))));
            return;
        }
        if (units > kJolietNameMax) {
            problem(fmt::format("the name of {} is too long: {} UTF-16 units; Joliet names hold at most {}",
                                quote(shownPath(candidate)), units, kJolietNameMax));
            return;
        }
        if (units > kJolietNameCommonMax) {
            // Readers that cut such names can turn two of them into one file, or cut a character
            // in half and lose the entry.
            nameWarning(fmt::format("the name of {} is {} UTF-16 units long; some readers cut Joliet names after {}",
                                    quote(shownPath(candidate)), units, kJolietNameCommonMax));
        }
        if (beyondUcs2) {
            // Joliet names are UCS-2: such a character is stored as a UTF-16 pair, which most
            // readers take, and some warn about.
            reportWarning(fmt::format("the name of {} has characters beyond U+FFFF; its Joliet name holds them as UTF-16 pairs",
                                      quote(shownPath(candidate))));
        }
    }

    // A warning about a name that readers may not show as it is; a problem with --strict-names.
    void nameWarning(const std::string &text) {
        if (settings_.strictNames) {
            problem(text + " (refused with --strict-names)");
        } else {
            reportWarning(text);
        }
    }

    // Reports each Joliet name (names, in candidate order) that differs from its source name;
    // false when none does.
    bool reportJolietNames(const std::vector<Candidate> &candidates, const NameList &names) {
        bool anyChanged = false;
        // names is empty without a Joliet tree; only a name that had to change is given one.
        for (size_t i = 0; i < names.size(); ++i) {
            if (!names.given(i)) continue;
            anyChanged = true;
            nameWarning(fmt::format("{} is recorded as {} in the Joliet tree, whose names hold no '*', '/', ':', ';', '?', "
                                    "'\\' or control characters",
                                    quote(shownPath(candidates[i])), quote(names[i])));
        }
        return anyChanged;
    }

    // The directory's records (count of them, in order) again, each under its Joliet name: what
    // the Joliet tree is laid out from, made once here so that the layout copies nothing.
    const unsigned char *recordJolietRecords(const std::vector<Candidate> &candidates, const NameList &names,
                                             const std::vector<uint32_t> &order, const unsigned char *records) {
        auto jolietName = [&](size_t i) { return names.given(i) ? names[i] : nameOf(candidates[i]); };
        size_t bytes = 0;
        for (size_t i = 0; i < candidates.size(); ++i) bytes += sizeof(IsoBuildEntry) + jolietName(i).size() + 1;
        unsigned char *out = tree_.jolietRecordArena_.allocate(bytes);
        unsigned char *at = out;
        const auto *record = reinterpret_cast<const IsoBuildEntry *>(records);
        for (const uint32_t i : order) {
            const std::string_view name = jolietName(i);
            std::memcpy(at, record, sizeof(IsoBuildEntry));
            std::memcpy(at + sizeof(IsoBuildEntry), name.data(), name.size());
            at[sizeof(IsoBuildEntry) + name.size()] = '\0';
            at += sizeof(IsoBuildEntry) + name.size() + 1;
            record = nextRecord(record);
        }
        return out;
    }

    void recordDirectory(std::vector<Candidate> &candidates, const char *ownName, uint32_t depth, uint32_t parent) {
        for (const Candidate &candidate : candidates) checkLimits(candidate);

        std::vector<IsoNameRequest> requests;
        requests.reserve(candidates.size());
        for (const Candidate &candidate : candidates) requests.push_back(IsoNameRequest{nameOf(candidate), candidate.directory});
        const NameList isoNames = assignIsoNameList(requests);
        std::vector<uint32_t> order(candidates.size());
        std::iota(order.begin(), order.end(), uint32_t{0});
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return isoNameLess(isoNames[a], isoNames[b]); });
        NameList jolietNames = settings_.joliet ? assignJolietNameList(requests) : NameList();
        if (!reportJolietNames(candidates, jolietNames)) jolietNames = NameList();
        requests = std::vector<IsoNameRequest>();

        size_t recordBytes = 0, isoNameBytes = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            recordBytes += sizeof(IsoBuildEntry) + candidates[i].nameBytes + 1;
            isoNameBytes += isoNames[i].size() + 1;
        }
        unsigned char *records = tree_.arena_.allocate(recordBytes);
        char *names = reinterpret_cast<char *>(tree_.isoNameArena_.allocate(isoNameBytes));
        unsigned char *recordAt = records;
        char *nameAt = names;
        for (const uint32_t i : order) {
            const Candidate &candidate = candidates[i];
            IsoBuildEntry header{};
            const uint64_t size = std::min(candidate.size, kMaxFileBytes);
            header.sizeLow = static_cast<uint32_t>(size);
            header.sizeHigh = 0;
            header.kind = candidate.directory ? ISO_KIND_DIRECTORY : ISO_KIND_FILE;
            storeDate(header, candidate.mtime);
            recordAt += IsoPackBuildEntry(recordAt, static_cast<size_t>(records + recordBytes - recordAt), &header,
                                          names_.data() + candidate.nameAt);
            const std::string_view isoName = isoNames[i];
            std::memcpy(nameAt, isoName.data(), isoName.size());
            nameAt[isoName.size()] = '\0';
            nameAt += isoName.size() + 1;
            if (!candidate.directory) {
                tree_.fileCount_ += 1;
                tree_.fileBytes_ += size;
                tree_.fileSectors_ += (size + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE;
            }
        }
        const unsigned char *jolietRecords = jolietNames.size() == 0 ? nullptr : recordJolietRecords(candidates, jolietNames, order, records);
        tree_.directories_.push_back(SourceDirectory{records, names, jolietRecords, ownName, static_cast<uint32_t>(recordBytes),
                                                     static_cast<uint32_t>(isoNameBytes), static_cast<uint32_t>(candidates.size()),
                                                     parent, depth});
    }

    SourceTree &tree_;
    const ScanSettings &settings_;
    std::string relative_;
    uint64_t problems_ = 0;
    std::vector<bool> excludeMatched_;  // per pattern of settings_.excludes
    bool tooManyReported_ = false;
    std::vector<std::pair<dev_t, ino_t>> ancestors_;  // the directories on the path being scanned
    static constexpr size_t kEntryBufferBytes = 256 << 10;
    std::vector<char> entryBuffer_;
    uint64_t keptFds_ = 0;
    uint64_t fdBudget_ = UINT64_MAX;  // UINT64_MAX: not worked out yet
    // The names of the directory being read, each behind the one before with its NUL.
    std::string names_;
    static constexpr size_t kKeptNameBytes = 1 << 20;
    bool identityKnown_ = false;
    uid_t user_ = 0;
    std::vector<gid_t> groups_;
};

// The root path must be set before the scanner runs, which opens it and names it in messages. If
// the scan throws, the unique_ptr frees the half-built tree, so callers only ever receive a
// complete one.
std::unique_ptr<SourceTree> SourceTree::scan(const std::string &root, const ScanSettings &settings) {
    auto tree = std::unique_ptr<SourceTree>(new SourceTree());
    tree->root_ = root;
    TreeScanner scanner(*tree, settings);
    tree->noFollowFlag_ = scanner.noFollowFlag();
    scanner.scanRoot();
    scanner.finish();
    return tree;
}

}  // namespace isokit::tool
