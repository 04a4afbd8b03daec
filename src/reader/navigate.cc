// navigate.cc -- moving the current directory down by name and back up by depth.
//
// Every step reads the directory again from the image: the library keeps no sector cache, only the
// start sector of each directory on the current path (levelSectors).
#include <cstring>

#include "frame/context.h"
#include "reader/reader.h"

namespace isokit::reader {

Status IsoEnterSubdirectory(const char *name) {
    IsoContext &ctx = context();
    const IsoEntry *found = ctx.read.entries;
    while (found != nullptr &&
           !(found->kind == static_cast<std::uint8_t>(EntryKind::Directory) && std::strcmp(found->name, name) == 0)) {
        found = found->next;
    }
    if (found == nullptr) return Status::NoEntries;
    // levelSectors has no slot below the deepest level.
    if (ctx.read.depth + 1 >= kLevelSlots) return Status::TooDeep;

    // The reader records the sector at the new depth. If it fails, or a callback throws through
    // it, the depth goes back: a failed step changes nothing.
    struct DepthRestore {
        std::int32_t &depth;
        bool keep = false;
        ~DepthRestore() {
            if (!keep) --depth;
        }
    } restore{ctx.read.depth};
    ++ctx.read.depth;
    const Status status = IsoReadDirectory(found->extent);
    restore.keep = status == Status::Ok;
    return status;
}

Status IsoGoToLevel(std::uint32_t level) {
    IsoContext &ctx = context();
    const std::int32_t target = static_cast<std::int32_t>(level & 0xFFu);
    if (target > ctx.read.depth) return badArgument();
    // Read while depth still names the level being left: the reader records the sector there, a
    // slot above the new depth that the next descent overwrites.
    const Status status = IsoReadDirectory(ctx.read.levelSectors[target]);
    if (status == Status::Ok) ctx.read.depth = target;
    return status;
}

Status getLevel(std::int32_t *depthOut) {
    if (depthOut == nullptr) return badArgument();
    *depthOut = context().read.depth;
    return Status::Ok;
}

Status enterDirectory(const char *name) {
    if (name == nullptr) return badArgument();
    return IsoEnterSubdirectory(name);
}

}  // namespace isokit::reader
