// session.cc -- an image opened in read mode, and the walk bookkeeping that names a failure.
#include "session.h"

#include <cstring>

#include "descriptors.h"
#include "messages.h"
#include "record_tree.h"
#include "stdin_image.h"
#include "text.h"
#include "walk_tracker.h"

namespace isokit::tool {

namespace {

// The library's callbacks take no context argument, so what they need is kept in globals, and one
// session at a time can use them. Handler and gate belong to the caller and must outlive their use
// here.
ReadHandler *gHandler = nullptr;
ReadGate *gGate = nullptr;
std::exception_ptr gPendingException;
// Sectors that the library's reads find zeroed while it opens the image: for --iso-names, the
// Joliet descriptor's, so that its scan of the descriptor set ends there.
std::vector<uint32_t> gHiddenSectors;

// The callbacks run inside the library: an exception must not cross it, so it is kept here, the
// library is told to stop where it listens (receiveData), and the session rethrows it afterwards.
uint8_t receiveTrampoline(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length,
                          uint8_t readOk, uint8_t continued, uint8_t last) {
    // After an exception the handler is not called again until rethrowPending has cleared it, so
    // the first failure is the one that is reported.
    if (gPendingException || gHandler == nullptr) return ISO_DATA_ABORT;
    try {
        return gHandler->receive(path, info, data, length, readOk, continued, last);
    } catch (...) {
        gPendingException = std::current_exception();
        return ISO_DATA_ABORT;
    }
}

uint8_t readTrampoline(uint32_t sector, uint32_t count, void *buffer) {
    // A refused read counts as failed for the library. The image is not touched, and the handler
    // does not hear of it.
    if (gGate != nullptr && !gGate->allow(sector, count)) return 0;
    const uint8_t ok = readSectorsCallback(sector, count, buffer);
    for (const uint32_t hidden : gHiddenSectors) {
        // The distance is compared rather than sector + count, which could overflow; the test
        // before it keeps the subtraction from wrapping. With a read of 4 sectors from 16 and
        // sector 17 hidden, 17 - 16 = 1 is below 4 and the second sector of the buffer is zeroed.
        if (ok && hidden >= sector && hidden - sector < count) {
            std::memset(static_cast<unsigned char *>(buffer) + size_t{hidden - sector} * ISO_SECTOR_SIZE, 0, ISO_SECTOR_SIZE);
        }
    }
    // The handler hears of failed reads too, and sees the buffer after the zeroing. An exception
    // from it does not turn the read into a failure: the library gets the real result, and the
    // exception waits for rethrowPending.
    if (gHandler != nullptr && !gPendingException) {
        try {
            gHandler->sectorsRead(sector, count, ok != 0, buffer);
        } catch (...) {
            gPendingException = std::current_exception();
        }
    }
    return ok;
}

// The return value is 0 in every case, so an exception does not show in it; later visits are just
// skipped until the walk returns.
uint8_t visitTrampoline(const char *path, const IsoEntryInfo *info) {
    if (gPendingException || gHandler == nullptr) return 0;
    try {
        gHandler->visit(path, info);
    } catch (...) {
        gPendingException = std::current_exception();
    }
    return 0;
}

// The records of a listing as the library packs them: a 13-byte header, the name, its NUL.
std::vector<EntryView> parseListing(const std::vector<unsigned char> &bytes, size_t count) {
    std::vector<EntryView> entries;
    entries.reserve(count);
    const size_t size = bytes.size();
    size_t offset = 0;
    // Both limits hold: the count the library gave and the bytes present. A header with nothing
    // behind it ends the parsing.
    while (offset + sizeof(IsoEntryInfo) < size && entries.size() < count) {
        const auto *info = reinterpret_cast<const IsoEntryInfo *>(bytes.data() + offset);
        // The search is held to the bytes left, so a name without its NUL ends the list instead of
        // running past the buffer.
        const void *nul = std::memchr(IsoEntryName(info), 0, size - offset - sizeof(IsoEntryInfo));
        if (nul == nullptr) break;
        entries.push_back(viewEntry(info));
        // The next record starts right behind the NUL: for a name of 2 characters at offset 0, the
        // NUL is at 13 + 2 = 15 and the next header at 16.
        offset = static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes.data()) + 1;
    }
    return entries;
}

}  // namespace

// The default lets the data go by, so a handler interested in visits or sectors alone need not
// override it.
uint8_t ReadHandler::receive(const char *, const IsoEntryInfo *, const void *, uint32_t, uint8_t, uint8_t, uint8_t) {
    return ISO_DATA_GO_ON;
}

void ReadHandler::visit(const char *, const IsoEntryInfo *) {}

void ReadHandler::sectorsRead(uint32_t, uint32_t, bool, const void *) {}

// The size comes in two 32-bit halves: high 1 and low 0 make 4294967296. The view keeps the info
// pointer, so it is good for as long as the listing's bytes are.
EntryView viewEntry(const IsoEntryInfo *info) {
    return EntryView{IsoEntryName(info), static_cast<uint64_t>(info->sizeLow) | (static_cast<uint64_t>(info->sizeHigh) << 32),
                     info->kind, info};
}

// Asks twice: first without a buffer, to learn the size, then with one of that size.
// ISO_BUFFER_TOO_SMALL is therefore the answer hoped for from the first call. The entries point
// into bytes, which the caller must keep unchanged while using them; after a failure entries is
// empty.
IsoStatus listEntries(uint32_t handle, std::vector<unsigned char> &bytes, std::vector<EntryView> &entries) {
    entries.clear();
    uint32_t size = 0, count = 0;
    IsoStatus status = IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr);
    if (status == ISO_OK) return status;  // nothing to list
    if (status != ISO_BUFFER_TOO_SMALL) return status;
    bytes.assign(size, 0);
    status = IsoListEntries(handle, bytes.data(), size, &size, nullptr, &count);
    if (status != ISO_OK) return status;
    bytes.resize(size);
    entries = parseListing(bytes, count);
    return ISO_OK;
}

ReadSession::ReadSession(const std::string &imagePath, ReadHandler *handler, bool isoNames)
    : image_(imagePath == "-" ? std::make_unique<ImageFile>(spoolStandardInput(), "standard input")
                              : std::make_unique<ImageFile>(imagePath)) {
    // Image, handler and a cleared exception have to be in place before IsoOpen, which reads
    // sectors through readTrampoline while it runs.
    setActiveImage(image_.get());
    gHandler = handler;
    gPendingException = nullptr;
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.readSectors = readTrampoline;
    config.receiveData = receiveTrampoline;
    config.visitEntry = visitTrampoline;
    // The descriptor set follows the library's rule for the tree whose names it reads.
    descriptors_ = readDescriptorSet(*image_, 0);
    choice_ = chooseTree(descriptors_.descriptors, isoNames);
    descriptors_.used = choice_.used;
    if (isoNames && choice_.used == nullptr && !choice_.hiddenSectors.empty()) {
        // A constructor left by an exception does not run its own destructor, so the active image
        // is withdrawn here, before image_ is destroyed.
        setActiveImage(nullptr);
        fail("{} holds no ISO 9660 tree before its Joliet descriptor for --iso-names to read", quote(imagePath));
    }
    gHiddenSectors = choice_.hiddenSectors;
    handle_ = IsoOpen(&config, 0, nullptr);
    // The sectors are hidden just while the library opens the image; later reads give their real
    // contents.
    gHiddenSectors.clear();
    const Descriptor *used = descriptors_.used;
    if (handle_ == 0 && used != nullptr &&
        rootHoldsNothing(*image_, used->kind == DescriptorKind::Joliet ? TreeKind::Joliet : TreeKind::Iso9660,
                         RecordExtent{used->rootSector, used->rootBytes})) {
        // A valid image of nothing: the library finds no entry in its root and refuses it.
        empty_ = true;
        // handle_ is 0 from here on. The two flags make listCurrent, walk, enterRoot and
        // enterNames return before they would pass it to the library, and enterDirectory fail on
        // any name.
        currentIsEmpty_ = true;
        return;
    }
    if (handle_ == 0) {
        setActiveImage(nullptr);
        // The causes are tried from the most telling down: a failed read explains the rest, then
        // the lack of a descriptor, and last a root that cannot be used.
        if (image_->anyFailure()) fail("cannot read {}: {}", quote(image_->path()), image_->lastFailure());
        if (used == nullptr) {
            fail("{} is not an image isokit can read: no ISO 9660 or Joliet volume descriptor from sector 16 on", quote(imagePath));
        }
        failOnRoot(imagePath, *used, isoNames);
    }
}

void ReadSession::failOnRoot(const std::string &imagePath, const Descriptor &used, bool isoNames) const {
    // The descriptors are there, the root they name is not: say which, and the way out where the
    // other tree may still be whole.
    const bool joliet = used.kind == DescriptorKind::Joliet;
    // The hint is given when the Joliet tree was tried and the descriptors offer another one.
    // Whether the root of that tree can be read is not tested.
    const bool otherTree = joliet && !isoNames && chooseTree(descriptors_.descriptors, true).used != nullptr;
    fail("{} is not an image isokit can read: the root directory that its {} descriptor names (sector {}) holds no entry that can be read{}",
         quote(imagePath), joliet ? "Joliet" : "primary", used.rootSector,
         otherTree ? "; --iso-names reads the ISO 9660 tree" : "");
}

// The library is closed while everything its callbacks use still stands. image_ is destroyed after
// this body, when it is no longer the active image.
ReadSession::~ReadSession() {
    IsoClose();
    gHandler = nullptr;
    gGate = nullptr;
    setActiveImage(nullptr);
}

// With a null handler, sectors are still read, but visits are skipped and receiveTrampoline stops
// any extraction.
void ReadSession::setHandler(ReadHandler *handler) { gHandler = handler; }

void ReadSession::setReadGate(ReadGate *gate) { gGate = gate; }

// Has to follow every library call that may reach the handler, as in walk and extractEntry. The
// global is cleared before the throw, or the trampolines would go on ignoring the handler
// afterwards.
void ReadSession::rethrowPending() {
    if (gPendingException) {
        std::exception_ptr pending = gPendingException;
        gPendingException = nullptr;
        std::rethrow_exception(pending);
    }
}

// The result is the session's own list, filled anew by the next call; enterDirectory and findEntry
// call it too, so references into it do not outlast them.
const std::vector<EntryView> &ReadSession::listCurrent() {
    listing_.clear();
    if (currentIsEmpty_) return listing_;
    const IsoStatus status = listEntries(handle_, listingBytes_, listing_);
    // ISO_NOT_READY: the library holds no entries for it.
    if (status != ISO_OK && status != ISO_NOT_READY) fail("{} listing directory {}", statusText(status), quote(currentPath_));
    return listing_;
}

// Goes down from the current directory but builds the path from nothing, so currentPath_ comes out
// right when the start is the root; findEntry calls enterRoot first for that reason. On failure
// the session stays in the last directory entered.
void ReadSession::enterDirectory(std::string_view path) {
    const std::vector<std::string> parts = splitImagePath(path);
    std::string walked;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string &part = parts[i];
        walked = joinPath(walked, part);
        if (currentIsEmpty_) fail("no such directory {} in the image", quote(walked));
        bool isDirectory = false;
        bool exists = false;
        for (const EntryView &entry : listCurrent()) {
            // The search goes on past a file of the same name, as a directory so called may
            // follow. exists is kept apart so that the message can tell a file from a missing
            // name.
            if (entry.name != part) continue;
            exists = true;
            if (entry.kind == ISO_KIND_DIRECTORY) {
                isDirectory = true;
                break;
            }
        }
        if (!isDirectory) {
            if (exists) fail("{} is not a directory", quote(walked));
            fail("no such directory {} in the image", quote(walked));
        }
        const IsoStatus status = IsoEnterDirectory(handle_, part.c_str());
        if (status == ISO_NO_ENTRIES) {
            // Since the library is still in the parent, the flag must stop any further part:
            // without the test at the top of the loop, the name would be looked up in the wrong
            // directory.
            currentIsEmpty_ = true;  // the library stays in the parent
        } else if (status != ISO_OK) {
            fail("{} {} directory {}", statusText(status), status == ISO_READ_FAILED ? "reading" : "entering",
                 quote(walked));
        }
        currentPath_ = walked;
    }
}

IsoStatus ReadSession::walk(uint8_t mode, IsoTreeTotals *totals) {
    if (empty_) return ISO_OK;  // nothing to walk; the totals stay as they were, zero
    const IsoStatus status = IsoWalkTree(handle_, mode, totals);
    // An exception from the handler goes before the status, which may be no more than the result
    // of the stop it caused.
    rethrowPending();
    return status;
}

IsoStatus ReadSession::extractEntry(size_t position, const std::string &name, bool continueOnError) {
    // Selectors up to 65535 are positions, larger ones the address of a name; the name picks the
    // first entry so called, which the position of the first such entry is as well. The library
    // knows the name as it gave it, not as it is shown.
    const char *libraryName = position >= 1 && position <= listing_.size() ? IsoEntryName(listing_[position - 1].info) : name.c_str();
    const uintptr_t selector = position <= 0xFFFF ? static_cast<uintptr_t>(position) : reinterpret_cast<uintptr_t>(libraryName);
    // The selector may be an address, so the name behind it has to live through this call; it lies
    // either in the listing's bytes or in the caller's string. A position refers to listing_,
    // which must be that of the current directory.
    const IsoStatus status = IsoExtract(handle_, selector, 0, continueOnError ? 1 : 0);
    rethrowPending();
    return status;
}

void ReadSession::enterRoot() {
    if (empty_) {
        currentPath_.clear();
        return;  // the root stays current, and empty
    }
    int32_t depth = 0;
    // At level 0 there is nothing to do, unless currentIsEmpty_ is set: after entering an empty
    // directory of the root the library is also at level 0, and the flag has to be cleared below.
    if (IsoGetLevel(handle_, &depth) == ISO_OK && depth == 0 && !currentIsEmpty_) {
        currentPath_.clear();
        return;
    }
    const IsoStatus status = IsoSetLevel(handle_, 0);
    if (status != ISO_OK) fail("{} reading the root directory", statusText(status));
    currentPath_.clear();
    currentIsEmpty_ = false;
}

// Starts from the root and, unlike enterDirectory, hands a failing step back as a status, without
// looking at listings. An empty directory becomes the current one and ends the descent, even with
// names left; any other failure leads back to the root.
IsoStatus ReadSession::enterNames(const std::vector<std::string> &names) {
    enterRoot();
    if (empty_) return ISO_NO_ENTRIES;
    std::string walked;
    for (const std::string &name : names) {
        const IsoStatus status = IsoEnterDirectory(handle_, name.c_str());
        if (status == ISO_NO_ENTRIES) {
            currentPath_ = joinPath(walked, name);
            currentIsEmpty_ = true;
            return status;
        }
        if (status != ISO_OK) {
            (void)IsoSetLevel(handle_, 0);
            currentPath_.clear();
            return status;
        }
        walked = joinPath(walked, name);
        currentPath_ = walked;
    }
    return ISO_OK;
}

void ReadSession::noteRockRidge() {
    const Descriptor *used = descriptors_.used;
    // For a Joliet tree nothing is said, and the root is not examined: the notice is about names
    // taken from the ISO 9660 tree.
    if (used == nullptr || used->kind != DescriptorKind::Primary || !rootHasRockRidge(*image_, *used)) return;
    reportNotice("this image carries Rock Ridge entries, which isokit does not read: POSIX names, symbolic links and "
                 "modes are not taken from them, and the names shown are the ISO 9660 names");
}

// Makes the entry's parent the current directory, so that its listing is at hand for extractEntry.
// Null stands for the root itself as well as for a name not found; a missing parent fails in
// enterDirectory. The pointer is good until the next listing.
const EntryView *ReadSession::findEntry(std::string_view path) {
    std::vector<std::string> parts = splitImagePath(path);
    enterRoot();
    if (parts.empty()) return nullptr;
    const std::string name = parts.back();
    parts.pop_back();
    enterDirectory(joinNames(parts));
    const EntryView *found = nullptr;
    for (const EntryView &entry : listCurrent()) {
        if (entry.name != name) continue;
        // The first entry of the name is kept unless a directory follows: a file X and then a
        // directory X give the directory, two files give the first.
        if (found == nullptr || entry.kind == ISO_KIND_DIRECTORY) found = &entry;
        if (entry.kind == ISO_KIND_DIRECTORY) break;
    }
    return found;
}

// Tries the directories the walk had still to do, in order, and names the first that fails again.
// Those that are empty or open well now are passed over, and an empty result means that none could
// be blamed.
std::string ReadSession::locateFailedDirectory(const std::vector<std::vector<std::string>> &pendingNames) {
    std::string where;
    for (const std::vector<std::string> &candidate : pendingNames) {
        const bool told = visitBelow(candidate, [&](IsoStatus status, size_t reached) {
            // Empty, or read well now: the walk went past it.
            if (status == ISO_OK || status == ISO_NO_ENTRIES) return;
            where = joinPath(currentPath_, joinNames(std::vector<std::string>(candidate.begin(), candidate.begin() + reached + 1)));
        });
        if (!told || !where.empty()) break;
    }
    return where;
}

// Names the directory at fault if the tracker helps to find it; without a tracker, or when no
// directory fails a second time, the message gives the place where the walk began.
std::string ReadSession::walkFailure(IsoStatus status, const WalkTracker *tracker) {
    std::string where;
    if (tracker != nullptr) where = locateFailedDirectory(tracker->pendingNames());
    if (!where.empty()) {
        return fmt::format("{} {} directory {}", statusText(status), status == ISO_READ_FAILED ? "reading" : "entering", quote(where));
    }
    const std::string start = currentPath_.empty() ? std::string("/") : currentPath_;
    return fmt::format("{} walking the tree below {}", statusText(status), quote(start));
}

void ReadSession::failWalk(IsoStatus status, const WalkTracker *tracker) { throw ToolError(walkFailure(status, tracker)); }

}  // namespace isokit::tool
