// passed_directories.cc -- which passed subdirectories may hold entries of other kinds, and their search.
#include "passed_directories.h"

#include <algorithm>
#include <limits>
#include <span>

#include "messages.h"
#include "record_tree.h"

namespace isokit::tool {

namespace {

constexpr uint32_t kSearched = std::numeric_limits<uint32_t>::max();  // read by the search itself

}  // namespace

void PassedDirectories::sectorsRead(uint32_t sector, uint32_t count, bool ok, const void *bytes) {
    // The walk reads directories one sector at a time; longer reads are file data.
    if (!ok || count != 1 || bytes == nullptr || sector >= imageSectors_) return;
    if (gapOfSector_.empty()) gapOfSector_.assign(static_cast<size_t>(imageSectors_), 0);
    gapOfSector_[sector] = gap_;
    const std::span<const unsigned char> sectorBytes(static_cast<const unsigned char *>(bytes), ISO_SECTOR_SIZE);
    if (directoryStart(sector, sectorBytes) == DirectoryStart::Holds) ++holdingStarts_;
}

void PassedDirectories::passed(std::vector<std::string> names, std::string shown) {
    passed_.push_back(Passed{std::move(names), std::move(shown), gap_});
}

void PassedDirectories::directoryBegun() { closeGap(true); }

void PassedDirectories::walkEnded() { closeGap(false); }

// The directory shown next, when there is one, holds something itself (it has an entry to show):
// one of the holding starts of the gap is its own.
void PassedDirectories::closeGap(bool directoryShown) {
    if (gapMayHold_.size() <= gap_) gapMayHold_.resize(gap_ + 1, false);
    gapMayHold_[gap_] = holdingStarts_ > (directoryShown ? 1u : 0u);
    ++gap_;
    holdingStarts_ = 0;
}

bool PassedDirectories::allow(uint32_t sector, uint32_t count) {
    searchReads_ += count;
    if (searchReads_ > imageSectors_) searchStopped_ = true;
    if (searchStopped_) return false;
    if (searchGap_ == 0) return true;  // on the way to a directory, or back
    // The directory itself: only sectors the walk read in the same gap, and each once.
    if (sector >= gapOfSector_.size() || count > gapOfSector_.size() - sector) return false;
    const auto first = gapOfSector_.begin() + sector;
    if (!std::all_of(first, first + count, [&](uint32_t gap) { return gap == searchGap_; })) return false;
    std::fill(first, first + count, kSearched);
    return true;
}

void PassedDirectories::search(ReadSession &session, const std::function<void(const std::vector<EntryView> &, const std::string &)> &report) {
    uint64_t notSearched = 0;
    session.setReadGate(this);
    for (const Passed &dir : passed_) {
        if (dir.gap >= gapMayHold_.size() || !gapMayHold_[dir.gap]) continue;  // holds nothing
        if (searchStopped_) {
            ++notSearched;
            continue;
        }
        const std::vector<std::string> parent(dir.names.begin(), dir.names.end() - 1);
        bool searched = false;  // entered, or found to hold nothing, before the bound was reached
        session.visitBelow(parent, [&](IsoStatus status, size_t) {
            if (status != ISO_OK) {
                searched = !searchStopped_;
                return;
            }
            searchGap_ = dir.gap;
            status = IsoEnterDirectory(session.handle(), dir.names.back().c_str());
            searchGap_ = 0;
            searched = !searchStopped_;
            if (status == ISO_OK) report(session.listCurrent(), dir.shown);
        });
        if (!searched) ++notSearched;
    }
    session.setReadGate(nullptr);
    passed_.clear();
    if (notSearched > 0) {
        const std::string which = notSearched == 1 ? std::string("1 directory that shows nothing was")
                                                   : fmt::format("{} directories that show nothing were", notSearched);
        reportWarning(fmt::format("{} not searched for entries that are neither files nor directories: the search stopped after "
                                  "reading as many sectors as the image holds (isokit check reports every such entry)",
                                  which));
    }
}

}  // namespace isokit::tool
