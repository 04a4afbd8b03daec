// walk_tracker.h -- which directory each entry of a library walk lies in, told from the walk's order.
//
// A walk (IsoWalkTree, depth first: a directory's entries, then each subdirectory with its whole
// subtree) names an entry's directory by one path only, its names from the walk's start joined by
// '\\'. A name may hold a backslash itself, so that path is never split again: the tracker follows
// the subdirectories each directory announces and knows every directory by its own names. Should
// the walk fail, it also knows which subdirectories were still to be entered. It holds the names
// pending on the current path only, as the walk itself does.
//
// The rule, stated here once:
// - The walk begins another directory when the path changes or, with a handle, when every entry of
//   the directory before was shown (two directories one after the other may have one path).
// - That directory is the first subdirectory still pending on the current path, deepest level
//   first, whose joined path is the walk's. The pending ones passed over on the way were empty or
//   entered before (the walk shows nothing of either) and are passed for good.
// - The choice is ambiguous when a pending subdirectory on another level has the same joined path
//   (only a name holding a backslash makes that possible): the walk shows nothing of an empty
//   directory, so either may be the one it shows. Two on one level share their names as well, and
//   are taken in their order.
// - What a command makes of an ambiguous choice is its own: extract writes into none of the
//   candidates and reads each again by its own names after the walk; a listing takes the first
//   and warns (ambiguous()) unless a later directory of the same path settled it, both of them
//   having been shown then, in walk order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "isokit.h"
#include "session.h"

namespace isokit::tool {

class WalkTracker {
public:
    // A subdirectory announced on the current path: its level (0: the walk's start) and its
    // position among that level's announced subdirectories.
    struct Place {
        size_t depth;
        size_t index;
    };

    // What a command that keeps state of its own per directory hears of the walk's moves, in the
    // order they happen: for every level left, deepest first, its subdirectories passed and then
    // leaving; then the ones passed on the level entered into; then entered.
    class Observer {
    public:
        virtual ~Observer() = default;
        // The walk went past the announced subdirectory at place without showing anything of it.
        virtual void passed(Place place) { (void)place; }
        // The walk is done with the deepest level, depth; it is dropped after this call.
        virtual void leaving(size_t depth) { (void)depth; }
        // The walk began candidates[0], now the deepest level. candidates: every pending
        // subdirectory with the walk's path, in the order of the search.
        virtual void entered(const std::vector<Place> &candidates, bool ambiguous) {
            (void)candidates;
            (void)ambiguous;
        }
        // The walk began a directory it never announced, now the deepest level, its names taken
        // from the path split at each '\\' (the one guess left).
        virtual void enteredUnannounced(const std::string &libraryPath) { (void)libraryPath; }
    };

    WalkTracker() = default;
    // With the handle, the end of each directory is known from its listing too.
    explicit WalkTracker(uint32_t handle, Observer *observer = nullptr) : handle_(handle), observer_(observer) {}

    // Call for every entry a walk shows, in order (with a handle: once per entry, not per chunk).
    void note(const char *libraryPath, const IsoEntryInfo *info);
    // The walk has ended: the observer hears of every level left and every subdirectory passed,
    // as though the walk went on past them all. The bookkeeping stays, for pendingNames().
    void finish();

    // The names of the directories from the walk's start down to the one holding the entry noted
    // last; empty for the start directory.
    const std::vector<std::string> &directoryNames() const { return levels_.back().names; }
    // True when the entry noted last is the first one shown of its directory.
    bool startedDirectory() const { return started_; }
    // With a handle: every record of that directory, entries of other kinds included, as listed
    // when the walk began showing it (already when the observer hears entered).
    const std::vector<EntryView> &directoryEntries() const { return entries_; }
    // The subdirectory at place: its own name, and its names from the walk's start.
    const std::string &nameAt(Place place) const { return levels_[place.depth].pending[place.index]; }
    std::vector<std::string> namesAt(Place place) const;
    // Subdirectories announced but not yet entered, deepest level first, in walk order, each as
    // its names from the walk's start.
    std::vector<std::vector<std::string>> pendingNames() const;
    // After the walk: true when an ambiguous choice was never settled by a later directory of the
    // same path, so that entries may have been placed in the wrong one of the candidates.
    bool ambiguous() const { return !unsettled_.empty(); }

private:
    struct Level {
        std::string libraryPath;           // the walk's path of it
        std::vector<std::string> names;    // its names from the walk's start
        std::vector<std::string> pending;  // announced subdirectory names
        size_t next = 0;                   // first of pending not yet entered or passed
        // The positions in pending of each name, ascending: the search for the walk's next
        // directory looks up one name per level instead of going over every pending one.
        std::unordered_map<std::string, std::vector<size_t>> positions;
    };
    void enter(const std::string &libraryPath);
    std::vector<Place> candidates(const std::string &libraryPath) const;
    void pass(size_t depth, size_t to);
    void leaveDeepest();
    void listDirectory();

    uint32_t handle_ = 0;
    Observer *observer_ = nullptr;
    std::string lastPath_;
    size_t left_ = 0;  // entries of the current directory the walk has still to show (with a handle)
    bool started_ = false;
    bool first_ = true;
    std::vector<Level> levels_{Level{}};
    std::vector<unsigned char> listingBytes_;
    std::vector<EntryView> entries_;
    std::set<std::string> unsettled_;  // paths of ambiguous choices no later directory settled
};

}  // namespace isokit::tool
