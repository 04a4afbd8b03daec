// session.h -- one image opened in read mode: navigation, listings and walks through isokit.h.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "descriptors.h"
#include "image_file.h"
#include "isokit.h"

namespace isokit::tool {

class WalkFrontier;

// What a command does with the entries and chunks the library hands over during a walk or an
// extraction. The callbacks must not throw; ReadSession catches what they do throw, makes the
// library stop where it can, and rethrows once the library has returned.
class ReadHandler {
public:
    virtual ~ReadHandler() = default;
    virtual uint8_t receive(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length,
                            uint8_t readOk, uint8_t continued, uint8_t last);
    virtual void visit(const char *path, const IsoEntryInfo *info);
    // Every sector read the library makes, after it is made: first sector, count, success.
    virtual void sectorsRead(uint32_t sector, uint32_t count, bool ok);
};

// The name an entry is shown and extracted under, from the name the library gives. ISO 9660 file
// identifiers always hold the '.' between name and extension, so that "README" is recorded as
// "README.;1": read from the ISO 9660 tree (no Joliet descriptor), a file's one trailing '.' goes,
// as other readers drop it and a file name on this platform does not keep it. Joliet names, and
// names that would be left as nothing but dots, stay as they are.
std::string_view shownName(std::string_view libraryName, uint8_t kind);

// The fields of one IsoEntryInfo record, with its 40-bit size put together and its shown name.
struct EntryView {
    std::string_view name;
    uint64_t size;
    uint8_t kind;
    const IsoEntryInfo *info;
};
EntryView viewEntry(const IsoEntryInfo *info);

// The library's '\\'-joined relative path with '/' instead.
std::string slashPath(const char *libraryPath);
// parent + "/" + name, or name alone when parent is empty.
std::string joinPath(std::string_view parent, std::string_view name);
// Splits a '/'-separated path inside an image; "." and empty parts go, ".." goes up a level.
std::vector<std::string> splitImagePath(std::string_view path);

class ReadSession {
public:
    // Opens the image file and the library in read mode; throws ToolError with the reason. With
    // isoTreeNames the library is shown no Joliet descriptor, so that it reads the ISO 9660 tree.
    ReadSession(const std::string &imagePath, ReadHandler *handler, bool isoTreeNames = false);
    ~ReadSession();
    ReadSession(const ReadSession &) = delete;
    ReadSession &operator=(const ReadSession &) = delete;

    uint32_t handle() const { return handle_; }
    ImageFile &image() { return *image_; }
    // The image's volume descriptor set, read once when the session opened it.
    const DescriptorSet &descriptors() const { return descriptors_; }
    void setHandler(ReadHandler *handler);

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

    // After a failed walk: the directory it most likely failed on, found by entering the
    // subdirectories it had announced but not yet shown (an empty one cannot be the culprit).
    // pendingNames are relative to the current directory, in the order the walk would enter them.
    std::string locateFailedDirectory(const std::vector<std::vector<std::string>> &pendingNames);
    // Throws ToolError for a walk that ended with status: the directory it stopped at when
    // frontier (the walk's bookkeeping, may be null) lets it be found, else where it began.
    [[noreturn]] void failWalk(IsoStatus status, const WalkFrontier *frontier);

private:
    void rethrowPending();

    std::unique_ptr<ImageFile> image_;
    uint32_t handle_ = 0;
    DescriptorSet descriptors_;
    std::string currentPath_;
    bool currentIsEmpty_ = false;
    std::vector<unsigned char> listingBytes_;
    std::vector<EntryView> listing_;
};

// Follows a walk's callbacks and knows, from the order of the walk, which directory each entry
// lies in: the names of its directories as the image holds them, never re-split from the library's
// backslash-joined path (a name may hold a backslash). Should the walk fail, it also knows which
// subdirectories were still to be entered. Holds the names pending on the current path only, as the
// walk itself does.
class WalkFrontier {
public:
    WalkFrontier() = default;
    // With the handle, the end of each directory is known from its listing too, so that two
    // directories one after the other whose joined paths read alike are still told apart.
    explicit WalkFrontier(uint32_t handle) : handle_(handle) {}

    // Call for every entry a walk shows, in order (with a handle: once per entry, not per chunk).
    void note(const char *libraryPath, const IsoEntryInfo *info);
    // The names of the directories from the walk's start down to the one holding the entry noted
    // last; empty for the start directory.
    const std::vector<std::string> &directoryNames() const { return levels_.back().names; }
    // True when the entry noted last is the first one shown of its directory.
    bool startedDirectory() const { return started_; }
    // With a handle: every record of that directory, entries of other kinds included, as listed
    // when the walk began showing it.
    const std::vector<EntryView> &directoryEntries() const { return entries_; }
    // Subdirectories announced but not yet entered, deepest level first, in walk order, each as
    // its names from the walk's start.
    std::vector<std::vector<std::string>> pendingNames() const;
    // After the walk: true when names holding a backslash left it open which of two directories
    // whose joined paths read alike the walk showed (the other one being empty), so that entries
    // may have been placed in the wrong one of them.
    bool ambiguous() const { return !unresolved_.empty(); }

private:
    struct Level {
        std::string rawPath;               // the library's path of it
        std::vector<std::string> names;    // its names from the walk's start
        std::vector<std::string> pending;  // subdirectory names not yet entered
        size_t next = 0;                   // first name of pending not yet passed
    };
    void enter(const std::string &rawPath);
    // True when a subdirectory pending after position index of level depth has the joined path rawPath.
    bool anotherPending(const std::string &rawPath, size_t depth, size_t index) const;

    uint32_t handle_ = 0;
    std::string lastRawPath_;
    size_t left_ = 0;  // entries of the current directory the walk has still to show (with a handle)
    bool started_ = false;
    bool first_ = true;
    std::vector<Level> levels_{Level{}};
    std::vector<unsigned char> listingBytes_;
    std::vector<EntryView> entries_;
    bool backslashNames_ = false;        // a directory name holding a backslash was met
    std::set<std::string> unresolved_;  // joined paths shown once while another directory had it too
};

}  // namespace isokit::tool
