// mount_tree.h -- an image's tree as `isokit mount` serves it: inode numbers, attributes,
// listings, and where each file's bytes lie.
//
// One walk of the library over the whole tree, when the tree is made, lists every directory the
// walk can reach soundly: its listings go into a cache with a bound on their memory, and what the
// tree keeps for good is one small record per directory (its names, dates, subdirectories and the
// inode numbers of its entries). A listing the cache let go is read again through the library.
// The walk never enters a directory whose sectors another directory of the walk was read from (a
// loop or a shared subtree); such a directory reads as an I/O error once it turns out to hold
// anything. Entry i of a directory has inode firstIno + i, for as long as the tree lives.
//
// A file's bytes lie in one run of the image: the first sector the library reads when it streams
// the file is where the run starts (a file stored in several extents that do not lie back to back
// is of kind other). The run is learnt once per file, and every read after that is one pread of the
// image, made without the lock.
//
// Threads: every call but place and checkRead must be made under mutex(), which is also the lock
// around every library call. Those two take it themselves when they have to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mount_cache.h"
#include "paths.h"
#include "session.h"

namespace isokit::tool {

constexpr uint64_t kRootIno = 1;
constexpr uint32_t kNoDirectory = UINT32_MAX;
constexpr size_t kDefaultListingCacheBytes = size_t{16} << 20;

struct NodeAttributes {
    uint64_t ino = 0;
    bool directory = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds since 1970, UTC
    uint32_t links = 1;
};

// One entry of a directory as the mount shows it.
struct MountEntry {
    uint64_t size;
    int64_t mtime;
    uint32_t nameOffset;         // the shown name, NUL-terminated, in MountListing::names
    uint32_t libraryNameOffset;  // the library's name (the same offset when the two are equal)
    uint32_t directory;          // the directory record of a shown directory, else kNoDirectory
    uint8_t kind;                // ISO_KIND_*
    bool shown;                  // false: an earlier entry of this directory has the same name
};

struct MountListing {
    uint64_t firstIno = 0;
    std::vector<MountEntry> entries;  // in the library's order
    std::string names;
    std::vector<uint32_t> byName;  // the shown entries, ordered by name

    const char *name(const MountEntry &entry) const { return names.data() + entry.nameOffset; }
    const char *libraryName(const MountEntry &entry) const { return names.data() + entry.libraryNameOffset; }
    // The shown entry called name; nullptr when there is none.
    const MountEntry *find(std::string_view name) const;
    size_t bytes() const;
};

class MountTree {
public:
    struct Options {
        std::string image;
        bool isoTreeNames = false;
        size_t listingCacheBytes = kDefaultListingCacheBytes;
    };

    // Opens the image and walks its tree; throws ToolError when it is no image the library reads.
    // What the walk finds odd (names that cannot be file names, duplicates) is reported now, once.
    explicit MountTree(const Options &options);
    ~MountTree();
    MountTree(const MountTree &) = delete;
    MountTree &operator=(const MountTree &) = delete;

    std::mutex &mutex() { return mutex_; }

    // The results are 0 or an errno value (ENOENT, ENOTDIR, EIO).
    int lookup(uint64_t parentIno, std::string_view name, NodeAttributes &out);
    int attributes(uint64_t ino, NodeAttributes &out);
    // The listing of directory ino and the inode of its parent; the listing stays valid until the
    // next call of this tree.
    int listing(uint64_t ino, const MountListing *&out, uint64_t &parentIno);
    NodeAttributes entryAttributes(const MountListing &listing, size_t index) const;

    // Where up to size bytes at offset of file ino lie in the image: imageOffset, and wanted, how
    // many (fewer only at the file's end, 0 past it). EIO when the file is of kind other or the
    // image file changed; EISDIR for a directory. The caller reads the image itself (into memory,
    // or a pipe) and hands what it got to checkRead: 0, or EIO (bytes past the image's end, a
    // failed read with err when read < 0, an image that changed meanwhile), reported once. Both
    // callable without the lock, from several threads at once.
    //
    // A read that is the file's first one (the one that learns where it lies) also learns where
    // the small files after it in its directory lie and gives them in following: a reader that
    // goes through a directory, as tar or cp -r do, reads them next, and the mount can hand their
    // bytes to the kernel before it asks, one request for a whole run of small files.
    struct FileRun {
        uint64_t ino;
        uint64_t size;
    };
    int place(uint64_t ino, uint64_t offset, size_t size, uint64_t &imageOffset, size_t &wanted,
              std::vector<FileRun> *following = nullptr);
    int checkRead(uint64_t ino, int64_t read, size_t wanted, int err);
    // The small files of directory ino that a reader going through it reads first, at most `most`
    // of them, learnt as a first read learns the ones after it (within the same bounds) and
    // leaving out those whose places were known already; under the lock.
    void filesToHandOver(uint64_t directoryIno, std::vector<FileRun> &files, size_t most);

    uint64_t volumeSectors() const { return volumeSectors_; }
    uint64_t inodeCount() const { return nextIno_ - 1; }
    const BoundedCache<MountListing> &cache() const { return cache_; }
    ReadSession &session() { return session_; }

    // The image file was changed or replaced: from now on every request fails with EIO. Reported
    // once on standard error. Callable without the lock.
    void markStale(std::string_view reason);
    bool stale() const { return stale_.load(std::memory_order_acquire); }
    // The files whose bytes were read (the kernel may hold them); under the lock.
    std::vector<uint64_t> filesRead();

private:
    enum class State : uint8_t {
        Unwalked,    // no walk has shown it yet: the next use walks it
        PassedOver,  // a complete walk went past it: empty, or its sectors were another directory's
        Listed,      // listed; the listing may have left the cache
        Refused,     // shares its sectors with a directory the walk listed: an I/O error
        Unreadable,  // could not be read or entered: an I/O error
    };
    struct Directory {
        uint64_t ino = 0;
        uint32_t parent = 0;
        uint32_t depth = 0;
        std::string libraryName;  // what the library enters it by
        std::string shownName;
        uint64_t size = 0;
        int64_t mtime = 0;
        uint64_t firstIno = 0;  // its entries' inodes start here once it is listed
        uint32_t entryCount = 0;
        uint32_t subdirectories = 0;
        std::vector<uint32_t> children;  // the shown subdirectories, in the library's order
        uint32_t nextChild = 0;          // where a walk's next subdirectory is looked for first
        State state = State::Unwalked;
        bool namesReported = false;
    };
    struct DataRun {
        uint64_t imageOffset = 0;
        uint64_t size = 0;
        int error = 0;
    };
    class WalkBuilder;
    class DataProbe;

    // The directory record of ino, or kNoDirectory.
    uint32_t directoryOf(uint64_t ino) const;
    // The directory holding the entry of inode ino and the entry's position; false for none.
    bool locateEntry(uint64_t ino, uint32_t &dir, size_t &index) const;
    const MountListing *ensureListing(uint32_t dir, int &error);
    const MountListing *build(uint32_t dir, const std::vector<EntryView> &views);
    // Says once, the first time dir is listed, which names are shown changed and which stand twice.
    void reportNames(uint32_t dir, const std::vector<std::pair<std::string, std::string>> &mapped,
                     const std::vector<std::pair<std::string, size_t>> &duplicates);
    // Links the listing's shown subdirectories to their records (made the first time); their count.
    uint32_t linkSubdirectories(uint32_t dir, MountListing &listing, bool first);
    void walkFrom(uint32_t dir);
    void markUnreadable(uint32_t dir, const std::string &why);
    // Makes dir the library's current directory: ISO_OK, ISO_NO_ENTRIES when it is empty (the
    // library then stays in its parent) or the status of the step that failed.
    IsoStatus makeCurrent(uint32_t dir);
    // The child of dir the library would enter by libraryName; kNoDirectory for none.
    uint32_t childNamed(uint32_t dir, const std::string &libraryName);
    uint32_t resolve(uint32_t start, const std::vector<std::string> &names);
    std::string directoryPath(uint32_t dir) const;
    std::string entryPath(uint64_t ino);
    int learnData(uint64_t ino, DataRun &run);
    void learnFollowing(uint64_t ino, std::vector<FileRun> &following);
    // The small files of dir from its entry from on whose places are not known yet, learnt (at
    // most `most`).
    void learnFiles(uint32_t dir, size_t from, std::vector<FileRun> &following, size_t most);
    void reportReadFailure(uint64_t ino, const std::string &why);
    // An entry of kind other: listed by name, but every look at it is an I/O error (reported once).
    int otherKind(uint64_t ino);

    std::mutex mutex_;
    ReadSession session_;
    std::vector<Directory> directories_;
    std::unordered_map<uint64_t, uint32_t> directoryByIno_;
    std::vector<std::pair<uint64_t, uint32_t>> ranges_;  // (firstIno, directory), firstIno rising
    BoundedCache<MountListing> cache_;
    MountListing empty_;
    uint64_t nextIno_ = kRootIno + 1;
    uint64_t entryLimit_ = 0;
    uint64_t volumeSectors_ = 0;
    std::vector<uint32_t> libraryPath_;  // the library's current directory and its ancestors
    std::vector<uint32_t> *createdByWalk_ = nullptr;

    std::shared_mutex dataMutex_;
    std::unordered_map<uint64_t, DataRun> data_;
    std::unordered_set<uint64_t> readFailuresReported_;
    std::atomic<bool> stale_{false};
    std::atomic<bool> staleReported_{false};
};

}  // namespace isokit::tool
