// walk_tracker.cc -- following a walk's directories by their own names (the rule: walk_tracker.h).
#include "walk_tracker.h"

#include <algorithm>

#include "paths.h"

namespace isokit::tool {

std::vector<WalkTracker::Place> WalkTracker::candidates(const std::string &libraryPath) const {
    std::vector<Place> found;
    for (size_t depth = levels_.size(); depth-- > 0;) {
        const Level &level = levels_[depth];
        // The name a subdirectory of this level needs for its joined path to be the walk's.
        const std::string prefix = libraryChildPath(level.libraryPath, "");
        if (libraryPath.size() < prefix.size() || libraryPath.compare(0, prefix.size(), prefix) != 0) continue;
        const auto at = level.positions.find(libraryPath.substr(prefix.size()));
        if (at == level.positions.end()) continue;
        const std::vector<size_t> &positions = at->second;
        for (auto i = std::lower_bound(positions.begin(), positions.end(), level.next); i != positions.end(); ++i) {
            found.push_back(Place{depth, *i});
        }
    }
    return found;
}

// The pending subdirectories of level depth from its next one up to to go by unentered.
void WalkTracker::pass(size_t depth, size_t to) {
    Level &level = levels_[depth];
    for (; level.next < to; ++level.next) {
        if (observer_ != nullptr) observer_->passed(Place{depth, level.next});
    }
}

void WalkTracker::leaveDeepest() {
    const size_t depth = levels_.size() - 1;
    pass(depth, levels_[depth].pending.size());
    if (observer_ != nullptr) observer_->leaving(depth);
    levels_.pop_back();
}

void WalkTracker::enter(const std::string &libraryPath) {
    const std::vector<Place> found = candidates(libraryPath);
    if (found.empty()) {
        Level guess{libraryPath, splitLibraryPath(libraryPath), {}, 0, {}};
        levels_.push_back(std::move(guess));
        if (observer_ != nullptr) observer_->enteredUnannounced(libraryPath);
        return;
    }
    const Place chosen = found.front();
    bool ambiguous = false;
    for (const Place &other : found) ambiguous = ambiguous || other.depth != chosen.depth;
    if (unsettled_.erase(libraryPath) == 0 && ambiguous) unsettled_.insert(libraryPath);
    while (levels_.size() > chosen.depth + 1) leaveDeepest();
    pass(chosen.depth, chosen.index);
    levels_[chosen.depth].next = chosen.index + 1;
    levels_.push_back(Level{libraryPath, namesAt(chosen), {}, 0, {}});
    if (observer_ != nullptr) observer_->entered(found, ambiguous);
}

// The callback may list the directory the walk is showing. The walk shows its files and
// directories, not entries of other kinds. Without a listing only a change of path tells.
void WalkTracker::listDirectory() {
    if (listEntries(handle_, listingBytes_, entries_) != ISO_OK) {
        left_ = SIZE_MAX;
        return;
    }
    left_ = 0;
    for (const EntryView &entry : entries_) left_ += entry.kind <= ISO_KIND_DIRECTORY ? 1 : 0;
}

void WalkTracker::note(const char *libraryPath, const IsoEntryInfo *info) {
    started_ = first_ || lastPath_ != libraryPath || (handle_ != 0 && left_ == 0);
    if (started_) {
        lastPath_ = libraryPath;
        if (handle_ != 0) listDirectory();
        // The walk shows its start directory first, under the empty path.
        if (!first_ || !lastPath_.empty()) enter(lastPath_);
        first_ = false;
    }
    if (left_ > 0) --left_;
    if (info->kind == ISO_KIND_DIRECTORY) {
        Level &level = levels_.back();
        level.positions[IsoEntryName(info)].push_back(level.pending.size());
        level.pending.emplace_back(IsoEntryName(info));
    }
}

void WalkTracker::finish() {
    if (observer_ == nullptr) return;
    for (size_t depth = levels_.size(); depth-- > 0;) {
        for (size_t i = levels_[depth].next; i < levels_[depth].pending.size(); ++i) observer_->passed(Place{depth, i});
        observer_->leaving(depth);
    }
}

std::vector<std::string> WalkTracker::namesAt(Place place) const {
    std::vector<std::string> names = levels_[place.depth].names;
    names.push_back(nameAt(place));
    return names;
}

std::vector<std::vector<std::string>> WalkTracker::pendingNames() const {
    std::vector<std::vector<std::string>> names;
    for (size_t depth = levels_.size(); depth-- > 0;) {
        for (size_t i = levels_[depth].next; i < levels_[depth].pending.size(); ++i) names.push_back(namesAt(Place{depth, i}));
    }
    return names;
}

}  // namespace isokit::tool
