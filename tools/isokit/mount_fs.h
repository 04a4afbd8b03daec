// mount_fs.h -- a MountTree as a read-only FUSE 3 file system: the kernel's requests and their answers.
//
// Files are 0444 and directories 0555, owned by the user who mounts; every request that would change
// something gets EROFS. The kernel is told to keep what it learns (entries, attributes, directory
// listings, file pages) since the image cannot change under the mount: if the image file changes
// anyway, the mount notices, fails every request from then on with EIO and drops the pages the
// kernel holds. Open and close reach the file system no more than once: a read learns where a file
// lies the first time, and is a pread of the image made without the tree's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace isokit::tool {

class MountTree;

struct FuseMountSettings {
    std::string mountPoint;    // an existing empty directory, absolute
    std::string imageName;     // shown as the mount's source
    std::string extraOptions;  // the user's -o options, comma-separated; may be empty
    // Unmounted should the server end without doing so: by fusermount3 (auto_unmount), or as root by
    // a guard of the tool's own (MountGuard), since root mounts without fusermount3.
    bool autoUnmount = false;
};

class FuseMount {
public:
    // Mounts tree at settings.mountPoint; throws ToolError saying why it could not.
    FuseMount(MountTree &tree, const FuseMountSettings &settings);
    // Unmounts, if the loop has not already.
    ~FuseMount();
    FuseMount(const FuseMount &) = delete;
    FuseMount &operator=(const FuseMount &) = delete;

    // Called once the mount serves (its signals are caught and its first request, which the
    // kernel holds every use of the mount back for, is about to be read): the mount is ready.
    void onReady(std::function<void()> ready);
    // Makes the kernel drop the pages it holds of these files (the image changed under them).
    void dropFilePages(const std::vector<uint64_t> &inos);
    // Serves requests on several threads until the mount is unmounted or SIGINT, SIGTERM or SIGHUP
    // arrives, then unmounts; 0, or 1 when serving failed.
    int serve();

private:
    struct State;
    // Owned here so that a constructor that throws part-way still frees it.
    std::unique_ptr<State> state_;
};

}  // namespace isokit::tool
