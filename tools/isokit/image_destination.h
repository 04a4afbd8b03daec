// image_destination.h -- where `isokit build` puts its image, without ever harming what was there.
//
// A regular file (or a new name) is written as a temporary in the same directory and renamed over
// the target only once the image is complete; a symbolic link is followed, so its target is
// replaced and the link stays. The image is put on disk (fsync) before it replaces an existing
// file, whose old contents are lost once the rename is done, and when it goes to a block device;
// a new file is not, as a crash can then only lose what isokit created. --sync and --no-sync
// override that. A block device is written in place, once it is known to
// be large enough. "-" is standard output, fed from a temporary file once the image is complete.
// Anything else is refused before a byte is written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "temp_files.h"

namespace isokit::tool {

class ImageDestination {
public:
    // Looks at what `out` names (following links) and refuses what cannot take an image.
    explicit ImageDestination(const std::string &out);
    ~ImageDestination();  // removes the temporary unless commit() got through
    ImageDestination(const ImageDestination &) = delete;
    ImageDestination &operator=(const ImageDestination &) = delete;

    // The file that will hold the image, when one exists already (for leaving it out of the tree).
    bool targetExists() const { return targetExists_; }
    dev_t targetDevice() const { return targetDevice_; }
    ino_t targetInode() const { return targetInode_; }

    // Warns about the temporaries of earlier builds of the same OUT that did not finish.
    void warnAboutEarlierTemporaries() const;

    // Throws when the image's bytes do not fit where it goes; written: how much of it is on disk.
    void checkRoom(uint64_t imageBytes, uint64_t written) const;

    // Creates the temporary (or opens the device) and returns a descriptor for reading and writing.
    // The descriptor stays owned by the caller.
    int open();
    // The image is complete at fd up to dataEnd: pads it with zeros to imageBytes, puts it on disk
    // where that is wanted (sync: --sync or --no-sync; none: where it replaces something) and in
    // place. Throws on failure.
    void commit(int fd, uint64_t dataEnd, uint64_t imageBytes, std::optional<bool> sync);

    // For messages: what the user asked for.
    const std::string &label() const { return out_; }

private:
    enum class Kind { File, BlockDevice, Stdout };

    std::string out_;
    Kind kind_ = Kind::File;
    std::string target_;     // the path the image replaces or creates (links resolved)
    std::string directory_;  // target_'s directory
    std::string shownDirectory_;  // the same for messages ("" when OUT named none)
    std::string targetName_;
    bool targetExists_ = false;
    dev_t targetDevice_ = 0;
    ino_t targetInode_ = 0;
    mode_t targetMode_ = 0;
    uid_t targetOwner_ = 0;
    gid_t targetGroup_ = 0;
    uint64_t deviceBytes_ = 0;
    int dirFd_ = -1;
    InflightFile temporary_;  // the image's temporary name in directory_, until it is in place
};

}  // namespace isokit::tool
