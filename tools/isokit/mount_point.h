// mount_point.h -- what `isokit mount` and `isokit umount` check about a directory and the machine
// before they mount or unmount, each failure with a message that says what to do.
#pragma once

#include <optional>
#include <string>

namespace isokit::tool {

// The directory dir as an absolute path without links, once it is known to exist, to be a
// directory, to be empty and to be no mount point already; throws ToolError otherwise.
std::string checkMountPoint(const std::string &dir);

// Throws ToolError unless /dev/fuse can be opened.
void checkFuseDevice();

// fusermount3's path, or "" when it is not installed.
std::string findFusermount();

// Throws ToolError when this user may not mount on mountPoint: without root, fusermount3 must be
// installed setuid root and the user must be able to write to the directory.
void checkMountPermission(const std::string &mountPoint, const std::string &fusermount);

struct MountEntryInfo {
    std::string fsType;  // "fuse.isokit" for the mounts isokit makes
    std::string source;
};
// What is mounted at absolutePath itself (the last mount there), if anything.
std::optional<MountEntryInfo> mountAt(const std::string &absolutePath);

// The name of the file system type of the mounts isokit makes.
constexpr const char *kMountType = "fuse.isokit";

}  // namespace isokit::tool
