// session.h -- one image opened in read mode: navigation, listings and walks through isokit.h.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.h"
#include "image_file.h"
#include "isokit.h"
#include "paths.h"
#include "tree_choice.h"

namespace isokit::tool {

class WalkTracker;

// What a command does with the entries and chunks the library hands over during a walk or an
// extraction. The callbacks must not throw; ReadSession catches what they do throw, makes the
// library stop where it can, and rethrows once the library has returned.
class ReadHandler {
public:
    virtual ~ReadHandler() = default;
    virtual uint8_t receive(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length,
                            uint8_t readOk, uint8_t continued, uint8_t last);
    virtual void visit(const char *path, const IsoEntryInfo *info);
    // Every sector read the library makes, after it is made: first sector, count, success, and
    // the bytes read (not yet there for a read the image file defers).
    virtual void sectorsRead(uint32_t sector, uint32_t count, bool ok, const void *bytes);
};

// Decides which of the library's reads are made at all: a read it refuses fails, and the library
// reports ISO_READ_FAILED, without the image file knowing of it.
class ReadGate {
public:
    virtual ~ReadGate() = default;
    virtual bool allow(uint32_t sector, uint32_t count) = 0;
};

// The fields of one IsoEntryInfo record, with its 40-bit size put together.
struct EntryView {
    std::string_view name;
    uint64_t size;
    uint8_t kind;
    const IsoEntryInfo *info;
};
EntryView viewEntry(const IsoEntryInfo *info);

// The current directory's records through a size query and a listing, packed into bytes as the
// library delivers them; entries view them. ISO_OK, or the status of the call that failed
// (ISO_NOT_READY: the library holds no entries for it).
IsoStatus listEntries(uint32_t handle, std::vector<unsigned char> &bytes, std::vector<EntryView> &entries);

class ReadSession {
public:
    // Opens the image file and the library in read mode; throws ToolError with the reason.
    // isoNames: read the ISO 9660 tree also where the image has a Joliet tree (the library is shown
    // the descriptor set without its Joliet descriptor). A valid image whose root holds nothing is
    // opened too, without the library, which refuses it: then empty() is true, the root is the
    // current directory and empty, and walks find nothing.
    ReadSession(const std::string &imagePath, ReadHandler *handler, bool isoNames = false);
    ~ReadSession();
    ReadSession(const ReadSession &) = delete;
    ReadSession &operator=(const ReadSession &) = delete;

    uint32_t handle() const { return handle_; }
    ImageFile &image() { return *image_; }
    // The image's volume descriptor set, read once when the session opened it; its used
    // descriptor is the one whose tree is read.
    const DescriptorSet &descriptors() const { return descriptors_; }
    // Which tree is read, and why.
    const TreeChoice &treeChoice() const { return choice_; }
    bool empty() const { return empty_; }
    void setHandler(ReadHandler *handler);
    // The gate every read passes from now on; nullptr: none.
    void setReadGate(ReadGate *gate);

    // Makes the directory at path (relative to the root, '/'-separated) current. Throws ToolError
    // when a part of it is missing, is no directory or cannot be read. An empty directory cannot
    // be entered in the library; then its parent stays current and currentIsEmpty() says so.
    void enterDirectory(std::string_view path);
    bool currentIsEmpty() const { return currentIsEmpty_; }
    // The current directory's path inside the image ("" for the root).
    const std::string &currentPath() const { return currentPath_; }

    // The records of the current directory (empty for an empty one), packed as the library
    // delivers them. The views stay valid until the next listing.
    const std::vector<EntryView> &listCurrent();
    // The records of the last listing, as listCurrent returned them.
    const std::vector<EntryView> &listing() const { return listing_; }

    // Runs IsoWalkTree over the current directory, rethrowing what a handler threw.
    IsoStatus walk(uint8_t mode, IsoTreeTotals *totals);
    // Runs IsoExtract of the entry at the 1-based position of the current listing, whose name is
    // given too (the library takes positions up to 65535 only), rethrowing what a handler threw.
    IsoStatus extractEntry(size_t position, const std::string &name, bool continueOnError);

    // Makes the root current again.
    void enterRoot();
    // Makes the directory at names (relative to the root, exact names) current, from the root.
    // The library's status: ISO_OK, ISO_NO_ENTRIES (empty: its parent stays current) or a failure.
    IsoStatus enterNames(const std::vector<std::string> &names);
    // Says once on standard error, for an image whose names come from an ISO 9660 tree that
    // carries Rock Ridge entries, that those are not read and the ISO 9660 names are shown.
    void noteRockRidge();
    // The entry at path (relative to the root, '/'-separated), its parent made current; a
    // directory of that name is preferred to another entry so called. nullptr when the parent has
    // no such entry; ToolError when the parent is missing. "" and "/" give nullptr too: the root
    // has no entry of its own. The view stays valid until the next listing.
    const EntryView *findEntry(std::string_view path);

    // Enters names one after the other below the current directory, calls visit(status, reached)
    // (status ISO_OK when the last of them is current, else the first failure; reached: how many
    // were entered), then makes the directory that was current before current again. False,
    // without a visit, when the current level cannot be told.
    template <typename Visit>
    bool visitBelow(const std::vector<std::string> &names, Visit &&visit);

    // After a failed walk: the directory it most likely failed on, found by entering the
    // subdirectories it had announced but not yet shown (an empty one cannot be the culprit).
    // pendingNames are relative to the current directory, in the order the walk would enter them.
    std::string locateFailedDirectory(const std::vector<std::vector<std::string>> &pendingNames);
    // What went wrong with a walk that ended with status: the directory it stopped at when
    // tracker (the walk's bookkeeping, may be null) lets it be found, else where it began.
    std::string walkFailure(IsoStatus status, const WalkTracker *tracker);
    // Throws ToolError with the walk's failure.
    [[noreturn]] void failWalk(IsoStatus status, const WalkTracker *tracker);

private:
    // Throws the reason the library refused the root that descriptor names.
    [[noreturn]] void failOnRoot(const std::string &imagePath, const Descriptor &used, bool isoNames) const;
    void rethrowPending();

    std::unique_ptr<ImageFile> image_;
    uint32_t handle_ = 0;
    DescriptorSet descriptors_;
    TreeChoice choice_;
    bool empty_ = false;
    std::string currentPath_;
    bool currentIsEmpty_ = false;
    std::vector<unsigned char> listingBytes_;
    std::vector<EntryView> listing_;
};

template <typename Visit>
bool ReadSession::visitBelow(const std::vector<std::string> &names, Visit &&visit) {
    int32_t start = 0;
    if (IsoGetLevel(handle_, &start) != ISO_OK) return false;
    // Back to the start, when the level changed (going back reads the start directory again).
    struct Restore {
        uint32_t handle, level;
        ~Restore() {
            int32_t now = 0;
            if (IsoGetLevel(handle, &now) != ISO_OK || now != static_cast<int32_t>(level)) (void)IsoSetLevel(handle, level);
        }
    } restore{handle_, static_cast<uint32_t>(start)};
    IsoStatus status = ISO_OK;
    size_t reached = 0;
    for (; reached < names.size(); ++reached) {
        status = IsoEnterDirectory(handle_, names[reached].c_str());
        if (status != ISO_OK) break;
    }
    visit(status, reached);
    return true;
}

}  // namespace isokit::tool
