// mount_tree.cc -- the tree `isokit mount` serves, built from one walk and read again on demand.
#include "mount_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "paths.h"
#include "image_file.h"
#include "messages.h"
#include "text.h"
#include "walk_tracker.h"

namespace isokit::tool {

namespace {

// No directory record is shorter than 34 bytes, so a sector holds at most 60 entries: an image
// that shows more entries than that per sector repeats itself (a loop the walk could not see, as
// between walks of two parts of a damaged tree), and is not followed further.
constexpr uint64_t kEntriesPerSector = 61;

// The files learnt ahead of a first read: the next ones of its directory of at most
// kFollowingFileBytes each, up to kFollowingFiles of them and kFollowingBytes in all.
constexpr size_t kFollowingFiles = 64;
constexpr uint64_t kFollowingFileBytes = 64 * 1024;
constexpr uint64_t kFollowingBytes = 2 * 1024 * 1024;

// Gives the root's time: the volume's modification time if it is valid, else its creation time.
// With no descriptor, or neither time valid, it is 0, the start of the epoch.
int64_t volumeTime(const DescriptorSet &set) {
    const Descriptor *used = set.used;
    if (used == nullptr) return 0;
    if (used->modified.valid) return used->modified.utcSeconds;
    if (used->created.valid) return used->created.utcSeconds;
    return 0;
}

// Tells a directory that really holds something from one that is empty or holds only entries of
// unknown kind. ensureListing refuses a passed-over directory on this answer.
bool holdsFilesOrDirectories(const std::vector<EntryView> &views) {
    return std::any_of(views.begin(), views.end(), [](const EntryView &view) { return view.kind != ISO_KIND_OTHER; });
}

}  // namespace

// Binary search over byName, which showEachNameOnce fills in strcmp order with the shown entries
// alone, so a hidden duplicate cannot be found by name. The comparison here must keep agreeing
// with that order, since both compare bytes as unsigned. The result points into entries, and
// lookup subtracts the start of the vector from it to get the index.
const MountEntry *MountListing::find(std::string_view wanted) const {
    auto at = std::lower_bound(byName.begin(), byName.end(), wanted,
                               [&](uint32_t index, std::string_view name) { return std::string_view(this->name(entries[index])) < name; });
    if (at == byName.end() || std::string_view(name(entries[*at])) != wanted) return nullptr;
    return &entries[*at];
}

// Counts capacities rather than sizes, since that is the memory the vectors and the string
// actually hold.
size_t MountListing::bytes() const {
    return sizeof(*this) + entries.capacity() * sizeof(MountEntry) + names.capacity() + byName.capacity() * sizeof(uint32_t);
}

// Builds the listings of the directories a walk shows, as it shows them. The walk tracker says
// which directory each one is, by its names from the walk's start.
class MountTree::WalkBuilder : public ReadHandler {
public:
    // start is the index of the directory the walk begins in; the tracker's names are relative to
    // it, so resolve must begin there and not at the root.
    WalkBuilder(MountTree &tree, uint32_t start) : tree_(tree), start_(start), frontier_(tree.session_.handle()) {}

    // Every entry goes to the tracker first; only when that shows that a directory's entries have
    // begun is there something to build. This works because a walk shows a directory before it
    // enters its subdirectories: build makes their records, and resolve then finds them by name.
    void visit(const char *path, const IsoEntryInfo *info) override {
        frontier_.note(path, info);
        if (!frontier_.startedDirectory()) return;
        const uint32_t dir = tree_.resolve(start_, frontier_.directoryNames());
        // A second directory of the same name (the library enters only the first), or one
        // listed already.
        if (dir == kNoDirectory || tree_.directories_[dir].state != State::Unwalked) return;
        tree_.build(dir, frontier_.directoryEntries());
    }

    const WalkTracker &frontier() const { return frontier_; }

private:
    MountTree &tree_;
    uint32_t start_;
    WalkTracker frontier_;
};

// Learns where a file's bytes start: the first sector the library reads to stream it.
class MountTree::DataProbe : public ReadHandler {
public:
    uint8_t receive(const char *, const IsoEntryInfo *, const void *, uint32_t, uint8_t, uint8_t, uint8_t) override {
        return ISO_DATA_SKIP_REST;
    }
    // Keeps the first sector only, as later ones just continue the file. The flag is separate from
    // the number so that no sector number has to mean "none seen".
    void sectorsRead(uint32_t sector, uint32_t, bool, const void *) override {
        if (seen) return;
        seen = true;
        firstSector = sector;
    }
    bool seen = false;
    uint32_t firstSector = 0;
};

MountTree::MountTree(const Options &options)
    : session_(options.image, nullptr, options.isoTreeNames), cache_(options.listingCacheBytes) {
    session_.noteRockRidge();
    warnIfShorterThanDeclared(session_.image(), session_.descriptors());
    const DescriptorSet &set = session_.descriptors();
    if (set.used != nullptr) volumeSectors_ = set.used->volumeSpaceSectors;
    // The primary descriptor's size wins over that of the descriptor in use whenever there is a
    // primary one.
    if (set.primary != nullptr) volumeSectors_ = set.primary->volumeSpaceSectors;
    // The extra sector covers a partial one at the end and keeps the limit above zero. With
    // sectors of 2048 bytes, an image of 2,048,000 bytes gives (1000 + 1) * 61 = 61,061 entries
    // for the whole tree.
    entryLimit_ = (session_.image().sizeBytes() / ISO_SECTOR_SIZE + 1) * kEntriesPerSector;

    // The root must be index 0: directoryPath and makeCurrent climb the parent links until they
    // reach that index.
    Directory root;
    root.ino = kRootIno;
    root.size = set.used != nullptr ? set.used->rootBytes : 0;
    root.mtime = volumeTime(set);
    directories_.push_back(std::move(root));
    directoryByIno_.emplace(kRootIno, 0);
    // libraryPath_ mirrors where the library stands, as directory indices from the root down. It
    // starts at the root and keeps at least that element, which makeCurrent relies on.
    libraryPath_.push_back(0);
    if (session_.empty()) {
        // A valid image of nothing, which the library does not open: an empty root.
        directories_[0].state = State::Listed;
        return;
    }
    // The walk reads the directory area front to back, mostly a sector at a time: from windows of
    // many sectors, one system call each. Later reads through the library (a directory read
    // again, where a file's data starts) come from them too.
    session_.image().adviseSequential();
    std::lock_guard<std::mutex> hold(mutex_);
    walkFrom(0);
}

MountTree::~MountTree() = default;

// Climbs from dir to the root collecting pointers to the shown names, then joins them in reverse.
// Nothing may be added to directories_ meanwhile, or the pointers would dangle. The root itself
// gives "/", which callers turn into an empty prefix where they join an entry's name to it.
std::string MountTree::directoryPath(uint32_t dir) const {
    std::vector<const std::string *> names;
    for (uint32_t at = dir; at != 0; at = directories_[at].parent) names.push_back(&directories_[at].shownName);
    std::string path;
    for (auto name = names.rbegin(); name != names.rend(); ++name) path = joinPath(path, **name);
    return path.empty() ? std::string("/") : path;
}

// Moves the library's single current directory to dir by the shortest way: up to the deepest
// shared ancestor, then down by name. With libraryPath_ {0, 3, 7} and a target chain of {0, 3, 9},
// two elements are shared, so it goes to level 1 and enters directory 9.
IsoStatus MountTree::makeCurrent(uint32_t dir) {
    std::vector<uint32_t> chain;
    for (uint32_t at = dir;; at = directories_[at].parent) {
        chain.push_back(at);
        if (at == 0) break;
    }
    std::reverse(chain.begin(), chain.end());
    size_t common = 0;
    while (common < chain.size() && common < libraryPath_.size() && chain[common] == libraryPath_[common]) ++common;
    // Already there: the library is not called, so nothing is read again.
    if (common == chain.size() && common == libraryPath_.size()) return ISO_OK;
    const uint32_t handle = session_.handle();
    if (common < libraryPath_.size()) {
        // Up to the deepest directory both paths share (the root at least), reading it again.
        const IsoStatus status = IsoSetLevel(handle, static_cast<uint32_t>(common - 1));
        if (status != ISO_OK) return status;
        libraryPath_.resize(common);
    }
    for (size_t i = common; i < chain.size(); ++i) {
        const IsoStatus status = IsoEnterDirectory(handle, directories_[chain[i]].libraryName.c_str());
        // ISO_NO_ENTRIES is passed on only for dir itself, where ensureListing takes it to mean an
        // empty directory. A directory on the way must have had entries, since it has a known
        // child, so the same answer there counts as a failed read. libraryPath_ grows only after a
        // successful step, to stay in line with the library.
        if (status != ISO_OK) return status == ISO_NO_ENTRIES && i + 1 < chain.size() ? ISO_READ_FAILED : status;
        libraryPath_.push_back(chain[i]);
    }
    return ISO_OK;
}

// Searches round the children, starting after the last match. With five children and nextChild at
// 2 the order is 2, 3, 4, 0, 1. nextChild may equal the count after a match on the last child; the
// modulo brings it back to 0. A directory without children never enters the loop, so there is no
// division by zero.
uint32_t MountTree::childNamed(uint32_t dir, const std::string &libraryName) {
    Directory &parent = directories_[dir];
    const size_t count = parent.children.size();
    // A walk enters the subdirectories in their order: the next one is almost always the one.
    for (size_t step = 0; step < count; ++step) {
        const size_t at = (parent.nextChild + step) % count;
        const uint32_t child = parent.children[at];
        if (directories_[child].libraryName != libraryName) continue;
        parent.nextChild = static_cast<uint32_t>(at + 1);
        return child;
    }
    return kNoDirectory;
}

// Follows the names down from start. Children exist only once build has listed their parent, so a
// step through an unlisted directory ends the search. With no names the answer is start itself,
// whatever its state.
uint32_t MountTree::resolve(uint32_t start, const std::vector<std::string> &names) {
    uint32_t dir = start;
    for (const std::string &name : names) {
        if (directories_[dir].state != State::Listed) return kNoDirectory;
        dir = childNamed(dir, name);
        if (dir == kNoDirectory) return kNoDirectory;
    }
    return dir;
}

namespace {

// The shown name differs from the image's where that cannot be a file name here: (in the image, shown).
using MappedNames = std::vector<std::pair<std::string, std::string>>;
// The names that stand more than once in a directory, with how often.
using DuplicateNames = std::vector<std::pair<std::string, size_t>>;

// The listing's entries and names in the library's order, all shown for now.
void fillEntries(MountListing &listing, const std::vector<EntryView> &views, MappedNames &mapped) {
    listing.entries.reserve(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        const EntryView &view = views[i];
        MountEntry entry{};
        entry.size = view.size;
        entry.mtime = recordedTime(*view.info).tv_sec;
        entry.kind = view.kind;
        entry.shown = true;
        entry.directory = kNoDirectory;
        // Names are kept as offsets, not pointers, because the string moves as it grows.
        entry.nameOffset = static_cast<uint32_t>(listing.names.size());
        if (needsStandIn(view.name)) {
            const std::string shown = fileNameFor(view.name, i + 1);
            mapped.emplace_back(std::string(view.name), shown);
            listing.names.append(shown).push_back('\0');
        } else {
            listing.names.append(view.name).push_back('\0');
        }
        // The name the library knows is kept beside the shown one, because entering a directory or
        // extracting a file needs it. When both are equal they share one copy. If "readme.txt" is
        // shown for the library's "README.TXT" in a fresh listing, the offsets are 0 and 11: ten
        // characters and a terminator.
        const char *libraryName = IsoEntryName(view.info);
        if (std::strcmp(listing.names.data() + entry.nameOffset, libraryName) == 0) {
            entry.libraryNameOffset = entry.nameOffset;
        } else {
            entry.libraryNameOffset = static_cast<uint32_t>(listing.names.size());
            listing.names.append(libraryName).push_back('\0');
        }
        listing.entries.push_back(entry);
    }
}

// Entries of the same name are shown once: a directory before other kinds, else the first. Fills
// byName with the shown ones in name order and returns the names that stand more than once.
DuplicateNames showEachNameOnce(MountListing &listing) {
    // Sorts indices and leaves the entries where they are, since an entry's inode number is
    // firstIno plus its position. For the same reason hidden duplicates stay in the list, merely
    // marked.
    std::vector<uint32_t> order(listing.entries.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const MountListing &l = listing;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int compared = std::strcmp(l.name(l.entries[a]), l.name(l.entries[b]));
        // Equal names are ordered by position, which makes the first of a run the first in the
        // image even though std::sort is not stable.
        return compared != 0 ? compared < 0 : a < b;
    });
    DuplicateNames duplicates;
    for (size_t begin = 0; begin < order.size();) {
        size_t end = begin + 1;
        while (end < order.size() && std::strcmp(l.name(l.entries[order[begin]]), l.name(l.entries[order[end]])) == 0) ++end;
        // For a file "B", a file "A" and a directory "B" at positions 0, 1 and 2, the sorted order
        // is 1, 0, 2. The run of "B" is {0, 2} and the directory at 2 wins, so byName becomes {1,
        // 2}, entry 0 is hidden and "B" is returned with a count of 2.
        uint32_t winner = order[begin];
        for (size_t i = begin; i < end; ++i) {
            if (l.entries[order[i]].kind == ISO_KIND_DIRECTORY) {
                winner = order[i];
                break;
            }
        }
        for (size_t i = begin; i < end; ++i) listing.entries[order[i]].shown = order[i] == winner;
        listing.byName.push_back(winner);
        if (end - begin > 1) duplicates.emplace_back(l.name(l.entries[winner]), end - begin);
        begin = end;
    }
    return duplicates;
}

}  // namespace

void MountTree::reportNames(uint32_t dir, const MappedNames &mapped, const DuplicateNames &duplicates) {
    Directory &d = directories_[dir];
    if (d.namesReported) return;
    d.namesReported = true;
    const std::string where = directoryPath(dir);
    // An empty prefix stands for the root here, as in entryPath.
    const std::string prefix = where == "/" ? std::string() : where;
    for (const auto &[original, shown] : mapped) {
        reportWarning(fmt::format("{} cannot be a file name here; it is shown as {}", quote(joinPath(prefix, original)), quote(shown)));
    }
    for (const auto &[name, count] : duplicates) {
        reportWarning(fmt::format("{} stands {} times in the image's directory; only the first is shown", quote(joinPath(prefix, name)), count));
    }
}

// On a later reading, the subdirectories are matched to their records purely by order, so the
// choice of shown entries must come out the same each time. Returns the number of shown
// subdirectories, which becomes part of the directory's link count.
uint32_t MountTree::linkSubdirectories(uint32_t dir, MountListing &listing, bool first) {
    // The shown subdirectories get their records the first time, and find them again after.
    size_t next = 0;
    uint32_t subdirectories = 0;
    for (size_t i = 0; i < listing.entries.size(); ++i) {
        MountEntry &entry = listing.entries[i];
        if (entry.kind != ISO_KIND_DIRECTORY || !entry.shown) continue;
        ++subdirectories;
        if (!first) {
            // If a later reading shows more subdirectories than there are records, the surplus
            // entries keep kNoDirectory.
            if (next < directories_[dir].children.size()) entry.directory = directories_[dir].children[next++];
            continue;
        }
        Directory child;
        // The record and the entry must carry the same inode number: attributes may answer for it
        // from either side.
        child.ino = listing.firstIno + i;
        child.parent = dir;
        child.depth = directories_[dir].depth + 1;
        child.libraryName = listing.libraryName(entry);
        child.shownName = listing.name(entry);
        child.size = entry.size;
        child.mtime = entry.mtime;
        const auto index = static_cast<uint32_t>(directories_.size());
        // This may move the whole vector, so directories_[dir] is looked up by index each time in
        // this loop; a reference held across it would dangle.
        directories_.push_back(std::move(child));
        directories_[dir].children.push_back(index);
        directoryByIno_.emplace(listing.firstIno + i, index);
        // Set only while walkFrom runs, which afterwards settles the state of those directories
        // that were found but not listed.
        if (createdByWalk_ != nullptr) createdByWalk_->push_back(index);
        entry.directory = index;
    }
    return subdirectories;
}

// Turns the library's entries into a listing, both the first time and when a directory is read
// again after its listing left the cache. Only the first time does it hand out inode numbers,
// create child records, report names and mark the directory Listed. Returns nullptr only when the
// entry limit is passed.
const MountListing *MountTree::build(uint32_t dir, const std::vector<EntryView> &views) {
    const bool first = directories_[dir].state != State::Listed;
    // nextIno_ grows with each directory listed, so this bounds the entries of the whole tree and
    // not of one directory. Reading a listed directory again adds nothing and is not checked.
    if (first && nextIno_ + views.size() > entryLimit_) {
        markUnreadable(dir, fmt::format("the image shows more entries than an image of {} bytes can hold, so its tree repeats "
                                        "itself; not followed further",
                                        session_.image().sizeBytes()));
        return nullptr;
    }
    auto listing = std::make_unique<MountListing>();
    // A directory read again keeps its first number, so inode numbers already given to the kernel
    // go on meaning the same entries.
    listing->firstIno = first ? nextIno_ : directories_[dir].firstIno;
    MappedNames mapped;
    fillEntries(*listing, views, mapped);
    const DuplicateNames duplicates = showEachNameOnce(*listing);
    if (first) reportNames(dir, mapped, duplicates);
    const uint32_t subdirectories = linkSubdirectories(dir, *listing, first);
    if (first) {
        // Taken only after linkSubdirectories, which may have moved directories_.
        Directory &owner = directories_[dir];
        owner.firstIno = listing->firstIno;
        owner.entryCount = static_cast<uint32_t>(listing->entries.size());
        owner.subdirectories = subdirectories;
        owner.state = State::Listed;
        // nextIno_ only grows, so ranges_ stays sorted by first number, as the binary search in
        // locateEntry needs. An empty directory gets no range: it would start at the same number
        // as the next one.
        if (!listing->entries.empty()) ranges_.emplace_back(listing->firstIno, dir);
        nextIno_ += listing->entries.size();
    }
    // Empty listings share one object and are not put in the cache; ensureListing recognises them
    // by an entryCount of 0.
    if (listing->entries.empty()) return &empty_;
    return cache_.insert(dir, std::move(listing));
}

// Unreadable and Refused are final: ensureListing answers EIO for them without trying the image
// again, and the early return keeps the message to one per directory.
void MountTree::markUnreadable(uint32_t dir, const std::string &why) {
    Directory &d = directories_[dir];
    if (d.state == State::Unreadable || d.state == State::Refused) return;
    d.state = State::Unreadable;
    reportError(fmt::format("directory {} of the image: {}; it reads as an I/O error", quote(directoryPath(dir)), why));
}

// Walks everything below dir and settles the state of each directory found. The library must
// already stand at dir: the constructor calls this at the root, ensureListing after makeCurrent.
void MountTree::walkFrom(uint32_t dir) {
    std::vector<uint32_t> created;
    createdByWalk_ = &created;
    WalkBuilder builder(*this, dir);
    IsoTreeTotals totals{};
    session_.setHandler(&builder);
    IsoStatus status = ISO_OK;
    // Both the handler and createdByWalk_ point at locals of this function, so they must be
    // cleared on an exception as well as on a normal end.
    try {
        status = session_.walk(ISO_WALK_VISIT, &totals);
    } catch (...) {
        session_.setHandler(nullptr);
        createdByWalk_ = nullptr;
        throw;
    }
    session_.setHandler(nullptr);
    createdByWalk_ = nullptr;
    // Those the walk had still to enter when it stopped are walked on their own when first used;
    // every other one it went past is empty or belongs to a directory it listed.
    std::unordered_set<uint32_t> unreached;
    if (status != ISO_OK) {
        // The pending directories are given by names relative to dir. One that cannot be found in
        // the records is left out.
        for (const std::vector<std::string> &names : builder.frontier().pendingNames()) {
            uint32_t at = dir;
            for (const std::string &name : names) {
                at = at == kNoDirectory ? at : childNamed(at, name);
            }
            if (at != kNoDirectory) unreached.insert(at);
        }
        reportWarning(fmt::format("the walk of the image's tree below {} stopped: {}; the directories it did not reach are read "
                                  "when they are first used",
                                  quote(directoryPath(dir)), statusText(status)));
    }
    // If a stopped walk created 4, 5 and 6, listed 4 and still had 5 to enter, then 5 stays
    // Unwalked for a later walk and 6 becomes PassedOver. After a complete walk unreached is
    // empty, so every directory created but still Unwalked becomes PassedOver.
    for (const uint32_t child : created) {
        if (directories_[child].state == State::Unwalked && unreached.count(child) == 0) directories_[child].state = State::PassedOver;
    }
    // The starting directory is not in created and is settled here. It stays Unwalked if the walk
    // failed before listing it.
    if (directories_[dir].state == State::Unwalked) directories_[dir].state = status == ISO_OK ? State::PassedOver : State::Unwalked;
}

// The one way to a directory's entries: from the cache, or read from the image again, or by a
// first walk. A nullptr always comes with error set to EIO. Since it can move the library's
// current directory and change cache and records, a caller should not count on an earlier listing
// pointer after calling it again.
const MountListing *MountTree::ensureListing(uint32_t dir, int &error) {
    error = 0;
    if (MountListing *kept = cache_.find(dir)) return kept;
    const State state = directories_[dir].state;
    if (state == State::Refused || state == State::Unreadable) {
        error = EIO;
        return nullptr;
    }
    // A known empty directory is not in the cache, so it is answered here before the library is
    // moved.
    if (state == State::Listed && directories_[dir].entryCount == 0) return &empty_;
    const IsoStatus status = makeCurrent(dir);
    if (status == ISO_NO_ENTRIES) {
        // Building from no entries records the directory as Listed and empty, so the next call
        // ends at the check above.
        if (state != State::Listed) build(dir, {});
        return &empty_;
    }
    if (status != ISO_OK) {
        markUnreadable(dir, fmt::format("{} {} it", statusText(status), status == ISO_READ_FAILED ? "reading" : "entering"));
        error = EIO;
        return nullptr;
    }
    if (state == State::Unwalked) {
        walkFrom(dir);
        // The state is looked up anew because the walk changes it; the copy taken above is from
        // before. The new listing may already have left the cache when a large subtree followed
        // it, in which case the library is brought back to dir to read it once more.
        if (directories_[dir].state == State::Listed) {
            if (MountListing *kept = cache_.find(dir)) return kept;
            if (directories_[dir].entryCount == 0) return &empty_;
            if (makeCurrent(dir) != ISO_OK) {
                error = EIO;
                return nullptr;
            }
        }
    }
    // Reached for a listed directory whose listing is no longer kept, for one that a walk passed
    // over, and for one whose own walk stopped before listing it.
    const std::vector<EntryView> &views = session_.listCurrent();
    if (directories_[dir].state == State::PassedOver && holdsFilesOrDirectories(views)) {
        // The walk went past it although it holds entries: its sectors are another directory's.
        directories_[dir].state = State::Refused;
        reportError(fmt::format("directory {} of the image is stored where another directory of it is (a loop, or a subtree "
                                "shown twice); it reads as an I/O error",
                                quote(directoryPath(dir))));
        error = EIO;
        return nullptr;
    }
    const MountListing *listing = build(dir, views);
    if (listing == nullptr) error = EIO;
    return listing;
}

// Also kNoDirectory for files and for directories hidden behind another of the same name, which
// have no record of their own.
uint32_t MountTree::directoryOf(uint64_t ino) const {
    auto found = directoryByIno_.find(ino);
    return found == directoryByIno_.end() ? kNoDirectory : found->second;
}

// Finds the last range starting at or below ino, then checks that ino lies within it. With ranges
// starting at 2 (8 entries) and 10 (5 entries), 12 is entry 2 of the second directory, while 15 is
// 5 past its start and belongs to none.
bool MountTree::locateEntry(uint64_t ino, uint32_t &dir, size_t &index) const {
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), ino,
                                  [](uint64_t value, const std::pair<uint64_t, uint32_t> &range) { return value < range.first; });
    if (after == ranges_.begin()) return false;
    const auto &[firstIno, owner] = *(after - 1);
    if (ino - firstIno >= directories_[owner].entryCount) return false;
    dir = owner;
    index = static_cast<size_t>(ino - firstIno);
    return true;
}

NodeAttributes MountTree::entryAttributes(const MountListing &listing, size_t index) const {
    const MountEntry &entry = listing.entries[index];
    NodeAttributes out;
    out.ino = listing.firstIno + index;
    out.size = entry.size;
    out.mtime = entry.mtime;
    out.directory = entry.kind == ISO_KIND_DIRECTORY;
    // The usual Unix count: a directory's name, its own "." and the ".." of each subdirectory. A
    // directory not listed yet counts no subdirectories, so its number may rise later.
    out.links = out.directory ? 2 + (entry.directory == kNoDirectory ? 0 : directories_[entry.directory].subdirectories) : 1;
    return out;
}

int MountTree::attributes(uint64_t ino, NodeAttributes &out) {
    if (stale()) return EIO;
    const uint32_t dir = directoryOf(ino);
    if (dir != kNoDirectory) {
        // Answered from the record alone, so asking about a known directory reads nothing from the
        // image.
        const Directory &d = directories_[dir];
        out = NodeAttributes{};
        out.ino = ino;
        out.directory = true;
        out.size = d.size;
        out.mtime = d.mtime;
        out.links = 2 + d.subdirectories;
        return 0;
    }
    uint32_t owner = 0;
    size_t index = 0;
    if (!locateEntry(ino, owner, index)) return ENOENT;
    int error = 0;
    const MountListing *listing = ensureListing(owner, error);
    if (listing == nullptr) return error;
    // entryCount dates from the first reading; a later one may have found fewer entries.
    if (index >= listing->entries.size()) return EIO;
    if (listing->entries[index].kind == ISO_KIND_OTHER) return otherKind(ino);
    out = entryAttributes(*listing, index);
    return 0;
}

int MountTree::otherKind(uint64_t ino) {
    reportReadFailure(ino, "it is neither a file nor a directory in the image (its record is of an unknown kind, or its parts do "
                           "not lie back to back); it reads as an I/O error");
    return EIO;
}

int MountTree::lookup(uint64_t parentIno, std::string_view name, NodeAttributes &out) {
    if (stale()) return EIO;
    const uint32_t dir = directoryOf(parentIno);
    if (dir == kNoDirectory) return ENOTDIR;
    int error = 0;
    const MountListing *listing = ensureListing(dir, error);
    if (listing == nullptr) return error;
    const MountEntry *entry = listing->find(name);
    if (entry == nullptr) return ENOENT;
    const auto index = static_cast<size_t>(entry - listing->entries.data());
    if (entry->kind == ISO_KIND_OTHER) return otherKind(listing->firstIno + index);
    out = entryAttributes(*listing, index);
    return 0;
}

int MountTree::listing(uint64_t ino, const MountListing *&out, uint64_t &parentIno) {
    if (stale()) return EIO;
    const uint32_t dir = directoryOf(ino);
    if (dir == kNoDirectory) return ENOTDIR;
    int error = 0;
    out = ensureListing(dir, error);
    if (out == nullptr) return error;
    parentIno = directories_[directories_[dir].parent].ino;
    return 0;
}

// Used for messages, so it gives something even when the name cannot be had: the inode number, or
// the directory and the entry's position counted from 1.
std::string MountTree::entryPath(uint64_t ino) {
    uint32_t dir = 0;
    size_t index = 0;
    if (!locateEntry(ino, dir, index)) return fmt::format("inode {}", ino);
    const std::string where = directoryPath(dir);
    int error = 0;
    const MountListing *listing = ensureListing(dir, error);
    if (listing == nullptr || index >= listing->entries.size()) return joinPath(where, fmt::format("entry {}", index + 1));
    return joinPath(where == "/" ? std::string() : where, listing->name(listing->entries[index]));
}

// Works out where a file's bytes lie and remembers it in data_. A non-zero return means there is
// no such file and nothing is stored; a file that exists but cannot be read returns 0 with
// run.error set, so later reads fail at once without probing again. An empty file needs no probe,
// as no read of it gets as far as its offset.
int MountTree::learnData(uint64_t ino, DataRun &run) {
    uint32_t dir = 0;
    size_t index = 0;
    if (directoryOf(ino) != kNoDirectory) return EISDIR;
    if (!locateEntry(ino, dir, index)) return ENOENT;
    int error = 0;
    const MountListing *listing = ensureListing(dir, error);
    if (listing == nullptr) return error;
    if (index >= listing->entries.size()) return EIO;
    const MountEntry entry = listing->entries[index];
    run = DataRun{};
    run.size = entry.size;
    if (entry.kind == ISO_KIND_DIRECTORY) return EISDIR;
    if (entry.kind == ISO_KIND_OTHER) {
        run.error = otherKind(ino);
    } else if (entry.size > 0) {
        // A copy of its own, since IsoExtract is given the address of these characters and they
        // must stay put until it returns.
        const std::string libraryName = listing->libraryName(entry);
        const IsoStatus status = makeCurrent(dir);
        DataProbe probe;
        if (status == ISO_OK) {
            // Set only once makeCurrent is done, so that no sector read for a directory can be
            // taken for the start of the file.
            session_.setHandler(&probe);
            // A selector above 65535 is the address of the name: the first entry so called,
            // which is the one shown.
            (void)IsoExtract(session_.handle(), reinterpret_cast<uintptr_t>(libraryName.c_str()), 0, 0);
            session_.setHandler(nullptr);
        }
        if (probe.seen) {
            // Widened before multiplying: with sectors of 2048 bytes, sector 3,000,000 lies at
            // byte 6,144,000,000, more than 32 bits hold.
            run.imageOffset = uint64_t{probe.firstSector} * ISO_SECTOR_SIZE;
        } else {
            run.error = EIO;
            reportReadFailure(ino, status == ISO_OK ? "its data lies at no sector a device can have; reading it fails"
                                                    : fmt::format("{} reading its directory; reading it fails", statusText(status)));
        }
    }
    // place holds mutex_ when it gets here, so the order is mutex_ first, then dataMutex_. Waiting
    // for mutex_ while holding dataMutex_ could deadlock, which is why place and checkRead let go
    // of the one before they take the other.
    std::unique_lock<std::shared_mutex> hold(dataMutex_);
    data_[ino] = run;
    return 0;
}

void MountTree::reportReadFailure(uint64_t ino, const std::string &why) {
    // The number is entered before the message is made, so each inode is reported once, whatever
    // its first failure was.
    if (!readFailuresReported_.insert(ino).second) return;
    reportError(fmt::format("{}: {}", quote(entryPath(ino)), why));
}

void MountTree::learnFollowing(uint64_t ino, std::vector<FileRun> &following) {
    uint32_t dir = 0;
    size_t index = 0;
    if (locateEntry(ino, dir, index)) learnFiles(dir, index + 1, following, kFollowingFiles);
}

void MountTree::filesToHandOver(uint64_t directoryIno, std::vector<FileRun> &files, size_t most) {
    const uint32_t dir = directoryOf(directoryIno);
    if (dir != kNoDirectory && !stale()) learnFiles(dir, 0, files, most);
}

// Learns small files of one directory from position from on and appends those that can be read.
// Failures are not returned: this work is done ahead of need, and the files can still be asked for
// singly.
void MountTree::learnFiles(uint32_t dir, size_t from, std::vector<FileRun> &following, size_t most) {
    int error = 0;
    const MountListing *listing = ensureListing(dir, error);
    if (listing == nullptr) return;
    const uint64_t firstIno = listing->firstIno;
    const size_t count = listing->entries.size();
    uint64_t bytes = 0;
    most = std::min(most, kFollowingFiles);
    // The byte limit is tested before a file is added, so the total can pass 2 MiB by less than
    // one file of 64 KiB. Entries already in following count towards most.
    for (size_t i = from; i < count && following.size() < most && bytes < kFollowingBytes; ++i) {
        // learnData may read the listing again: take the entry afresh each time.
        int again = 0;
        const MountListing *current = ensureListing(dir, again);
        // With another number of entries the position i could mean a different file, so the rest
        // is given up.
        if (current == nullptr || current->entries.size() != count) return;
        const MountEntry &entry = current->entries[i];
        if (!entry.shown || entry.kind == ISO_KIND_DIRECTORY || entry.kind == ISO_KIND_OTHER || entry.size == 0 ||
            entry.size > kFollowingFileBytes) {
            continue;
        }
        const uint64_t next = firstIno + i;
        {
            std::shared_lock<std::shared_mutex> hold(dataMutex_);
            // Already learnt, by a read or an earlier call: it is not offered again and uses up
            // none of the limits.
            if (data_.count(next) != 0) continue;
        }
        DataRun run;
        if (learnData(next, run) != 0 || run.error != 0) continue;
        following.push_back(FileRun{next, run.size});
        bytes += run.size;
    }
}

// Translates a read of a file into a range of the image. Once a file is known this takes only the
// shared lock, so reads of known files do not wait for the tree. following is filled only by the
// call that learns the file, and imageOffset is set only when wanted ends above 0 or size is 0.
int MountTree::place(uint64_t ino, uint64_t offset, size_t size, uint64_t &imageOffset, size_t &wanted,
                     std::vector<FileRun> *following) {
    wanted = 0;
    if (stale()) return EIO;
    DataRun run;
    bool known = false;
    {
        std::shared_lock<std::shared_mutex> hold(dataMutex_);
        auto found = data_.find(ino);
        if (found != data_.end()) {
            run = found->second;
            known = true;
        }
    }
    // Two threads can both find the file unknown; the second then learns it again once it gets
    // mutex_ and stores the run anew.
    if (!known) {
        std::lock_guard<std::mutex> hold(mutex_);
        const int error = learnData(ino, run);
        if (error != 0) return error;
        if (following != nullptr && run.error == 0) learnFollowing(ino, *following);
    }
    if (run.error != 0) return run.error;
    // At or past the end, success with wanted 0 means end of file.
    if (offset >= run.size) return 0;
    // One offset is enough because a file's parts lie back to back; other entries are
    // ISO_KIND_OTHER and have run.error set. Of a file of 5000 bytes, a read of 4096 at offset
    // 4096 is cut to 904.
    imageOffset = run.imageOffset + offset;
    wanted = static_cast<size_t>(std::min<uint64_t>(size, run.size - offset));
    return 0;
}

// Judges the read made after place: read is the byte count or negative, and err its error number
// in that case. Staleness is checked again even after a full read, and a short read is an error
// because place had already cut wanted to the file's size.
int MountTree::checkRead(uint64_t ino, int64_t read, size_t wanted, int err) {
    if (read >= 0 && static_cast<uint64_t>(read) >= wanted) {
        // The image may have changed while it was read: then these bytes may be another file's.
        return stale() ? EIO : 0;
    }
    DataRun run;
    {
        std::shared_lock<std::shared_mutex> hold(dataMutex_);
        auto found = data_.find(ino);
        if (found != data_.end()) run = found->second;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (read < 0) {
        reportReadFailure(ino, fmt::format("reading {}: {}", quote(session_.image().path()), systemError(err)));
    } else {
        struct stat st {};
        const uint64_t fileBytes = ::fstat(session_.image().fd(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        // Both ends are inclusive: 5000 bytes from offset 61440 are 61440..66439. If the size of
        // the image cannot be asked for, it is given as 0.
        reportReadFailure(ino, fmt::format("its bytes {}..{} of the image lie past the end of {} ({} bytes); reading there fails",
                                           run.imageOffset, run.imageOffset + run.size - 1, quote(session_.image().path()), fileBytes));
    }
    return EIO;
}

void MountTree::markStale(std::string_view reason) {
    // Set before the message is written, so other threads start failing at once. The exchange lets
    // only one caller report, even when several notice the change together.
    stale_.store(true, std::memory_order_release);
    if (staleReported_.exchange(true)) return;
    reportError(fmt::format("{} {}; from now on every read of the mount fails with an I/O error (unmount it and mount the "
                            "image again)",
                            quote(session_.image().path()), reason));
}

// Covers every file in data_, so also those learnt ahead and those whose reading failed. The
// numbers are copied out under the lock, and the caller can work through them without holding it.
std::vector<uint64_t> MountTree::filesRead() {
    std::shared_lock<std::shared_mutex> hold(dataMutex_);
    std::vector<uint64_t> inos;
    inos.reserve(data_.size());
    for (const auto &[ino, run] : data_) inos.push_back(ino);
    return inos;
}

}  // namespace isokit::tool
