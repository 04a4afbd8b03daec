// passed_directories.h -- the subdirectories a walk passes without showing anything of them, and
// the search of those that may hold entries of other kinds.
//
// The walk shows files and directories only. A subdirectory it shows nothing of is empty, was read
// before as (part of) another directory (a loop, a shared subtree, directories without "." records
// that overlap), or holds only entries of other kinds, which extract must report. Entering each
// such directory again costs a read of it and of the directories above it, for every one of them:
// quadratic in the image. So the search goes by what the walk already read. The walk reads a
// directory's sectors right before it shows the directory's first entry, one sector at a time, and
// reads nothing for one it had met before; so the reads between two directories' first entries are
// those of the directories passed in between and of the next one shown. Each read sector that
// begins a directory says whether that directory holds anything ("." and ".." alone, or more); when
// nothing but the next directory shown holds anything, the directories passed in between hold
// nothing, and are not entered. The others are, but only where the walk itself read them: a read of
// a sector read for another directory, or read already by the search, is refused, and the search as
// a whole reads at most as many sectors as the image holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace isokit::tool {

class PassedDirectories : private ReadGate {
public:
    // imageSectors: the size of the image file, which bounds the search.
    explicit PassedDirectories(uint64_t imageSectors) : imageSectors_(imageSectors) {}

    // During the walk, in the order they happen: every read the library makes (ReadHandler's
    // sectorsRead); each subdirectory the walk passes, by its names from the walk's start and its
    // place on disk; the walk beginning to show a directory; the walk's end.
    void sectorsRead(uint32_t sector, uint32_t count, bool ok, const void *bytes);
    void passed(std::vector<std::string> names, std::string shown);
    void directoryBegun();
    void walkEnded();

    // After the walk, its start directory current: enters the passed directories that may hold
    // something and gives report each one's entries and its place on disk. Warns when the search
    // stopped at its bound before the end.
    void search(ReadSession &session, const std::function<void(const std::vector<EntryView> &, const std::string &)> &report);

private:
    struct Passed {
        std::vector<std::string> names;
        std::string shown;
        uint32_t gap;  // the reads between two directories' first entries it was passed in
    };

    bool allow(uint32_t sector, uint32_t count) override;
    void closeGap(bool directoryShown);

    uint64_t imageSectors_;
    std::vector<uint32_t> gapOfSector_;  // by sector: the gap it was last read in, 0 for none
    uint32_t gap_ = 1;
    uint32_t holdingStarts_ = 0;      // sectors read in this gap that begin a directory holding something
    std::vector<bool> gapMayHold_;    // by gap: a directory passed in it may hold something
    std::vector<Passed> passed_;
    // The search: the gap of the directory being entered (0: reads pass, counted), and the reads.
    uint32_t searchGap_ = 0;
    uint64_t searchReads_ = 0;
    bool searchStopped_ = false;
};

}  // namespace isokit::tool
