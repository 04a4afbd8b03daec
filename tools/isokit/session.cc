// session.cc -- an image opened in read mode, and the walk bookkeeping that names a failure.
#include "session.h"

#include <cstring>

#include "messages.h"
#include "status_text.h"

namespace isokit::tool {

namespace {

ReadHandler *gHandler = nullptr;
std::exception_ptr gPendingException;

// The callbacks run inside the library: an exception must not cross it, so it is kept here, the
// library is told to stop where it listens (receiveData), and the session rethrows it afterwards.
uint8_t receiveTrampoline(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length,
                          uint8_t readOk, uint8_t continued, uint8_t last) {
    if (gPendingException || gHandler == nullptr) return 1;
    try {
        return gHandler->receive(path, info, data, length, readOk, continued, last);
    } catch (...) {
        gPendingException = std::current_exception();
        return 1;
    }
}

uint8_t visitTrampoline(const char *path, const IsoEntryInfo *info) {
    if (gPendingException || gHandler == nullptr) return 0;
    try {
        gHandler->visit(path, info);
    } catch (...) {
        gPendingException = std::current_exception();
    }
    return 0;
}

}  // namespace

uint8_t ReadHandler::receive(const char *, const IsoEntryInfo *, const void *, uint32_t, uint8_t, uint8_t, uint8_t) {
    return 0;
}

void ReadHandler::visit(const char *, const IsoEntryInfo *) {}

EntryView viewEntry(const IsoEntryInfo *info) {
    return EntryView{std::string_view(IsoEntryName(info)), static_cast<uint64_t>(info->sizeLow) | (static_cast<uint64_t>(info->sizeHigh) << 32),
                     info->kind, info};
}

std::string slashPath(const char *libraryPath) {
    std::string path(libraryPath);
    for (char &c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

std::string joinPath(std::string_view parent, std::string_view name) {
    if (parent.empty()) return std::string(name);
    std::string out;
    out.reserve(parent.size() + 1 + name.size());
    out.append(parent).push_back('/');
    out.append(name);
    return out;
}

std::vector<std::string> splitImagePath(std::string_view path) {
    std::vector<std::string> parts;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(begin, end - begin);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        begin = end + 1;
    }
    return parts;
}

ReadSession::ReadSession(const std::string &imagePath, ReadHandler *handler)
    : image_(std::make_unique<ImageFile>(imagePath, ImageFile::Mode::Read)) {
    setActiveImage(image_.get());
    gHandler = handler;
    gPendingException = nullptr;
    IsoConfig config{};
    config.kind = ISO_CONFIG_READ;
    config.readSectors = readSectorsCallback;
    config.receiveData = receiveTrampoline;
    config.visitEntry = visitTrampoline;
    handle_ = IsoOpen(&config, 0, nullptr);
    if (handle_ == 0) {
        setActiveImage(nullptr);
        if (image_->anyFailure()) fail("cannot read image: {}", image_->lastFailure());
        fail("{} is not an image the library can read: no ISO 9660 or Joliet volume descriptor, or an empty "
             "root directory",
             quote(imagePath));
    }
}

ReadSession::~ReadSession() {
    IsoClose();
    gHandler = nullptr;
    setActiveImage(nullptr);
}

void ReadSession::setHandler(ReadHandler *handler) { gHandler = handler; }

void ReadSession::rethrowPending() {
    if (gPendingException) {
        std::exception_ptr pending = gPendingException;
        gPendingException = nullptr;
        std::rethrow_exception(pending);
    }
}

const std::vector<EntryView> &ReadSession::listCurrent() {
    listing_.clear();
    if (currentIsEmpty_) return listing_;
    uint32_t size = 0;
    IsoStatus status = IsoListEntries(handle_, nullptr, 0, &size, nullptr, nullptr);
    if (status == ISO_NOT_READY) return listing_;  // the library holds no entries for it
    if (status != ISO_BUFFER_TOO_SMALL) fail("{} listing directory {}", statusText(status), quote(currentPath_));
    listingBytes_.assign(size, 0);
    uint32_t count = 0;
    status = IsoListEntries(handle_, listingBytes_.data(), size, &size, nullptr, &count);
    if (status != ISO_OK) fail("{} listing directory {}", statusText(status), quote(currentPath_));
    listing_.reserve(count);
    // Records stand back to back: a 13-byte header, the name, its NUL.
    size_t offset = 0;
    while (offset + sizeof(IsoEntryInfo) < size && listing_.size() < count) {
        const auto *info = reinterpret_cast<const IsoEntryInfo *>(listingBytes_.data() + offset);
        const void *nul = std::memchr(IsoEntryName(info), 0, size - offset - sizeof(IsoEntryInfo));
        if (nul == nullptr) break;
        listing_.push_back(viewEntry(info));
        offset = static_cast<size_t>(static_cast<const unsigned char *>(nul) - listingBytes_.data()) + 1;
    }
    return listing_;
}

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
            currentIsEmpty_ = true;  // the library stays in the parent
        } else if (status != ISO_OK) {
            fail("{} {} directory {}", statusText(status), status == ISO_READ_FAILED ? "reading" : "entering",
                 quote(walked));
        }
        currentPath_ = walked;
    }
}

IsoStatus ReadSession::walk(uint8_t mode, IsoTreeTotals *totals) {
    const IsoStatus status = IsoWalkTree(handle_, mode, totals);
    rethrowPending();
    return status;
}

IsoStatus ReadSession::extractEntry(size_t position, const std::string &name, bool continueOnError) {
    // Selectors up to 65535 are positions, larger ones the address of a name; the name picks the
    // first entry so called, which the position of the first such entry is as well.
    const uintptr_t selector = position <= 0xFFFF ? static_cast<uintptr_t>(position) : reinterpret_cast<uintptr_t>(name.c_str());
    const IsoStatus status = IsoExtract(handle_, selector, 0, continueOnError ? 1 : 0);
    rethrowPending();
    return status;
}

std::string ReadSession::locateFailedDirectory(const std::vector<std::string> &pendingPaths) {
    int32_t startDepth = 0;
    if (IsoGetLevel(handle_, &startDepth) != ISO_OK) return {};
    for (const std::string &candidate : pendingPaths) {
        IsoStatus status = ISO_OK;
        std::string reached;
        for (const std::string &part : splitImagePath(candidate)) {
            reached = joinPath(reached, part);
            status = IsoEnterDirectory(handle_, part.c_str());
            if (status != ISO_OK) break;
        }
        (void)IsoSetLevel(handle_, static_cast<uint32_t>(startDepth));
        // Empty, or read well now: the walk went past it.
        if (status != ISO_OK && status != ISO_NO_ENTRIES) return joinPath(currentPath_, reached);
    }
    return {};
}

void ReadSession::failWalk(IsoStatus status, const WalkFrontier *frontier) {
    std::string where;
    if (frontier != nullptr) where = locateFailedDirectory(frontier->pendingPaths());
    if (!where.empty()) {
        fail("{} {} directory {}", statusText(status), status == ISO_READ_FAILED ? "reading" : "entering", quote(where));
    }
    const std::string start = currentPath_.empty() ? std::string("/") : currentPath_;
    fail("{} walking the tree below {}", statusText(status), quote(start));
}

void WalkFrontier::note(const char *libraryPath, const IsoEntryInfo *info) {
    if (lastRawPath_ != libraryPath) {
        // The walk has entered another directory: a subdirectory still pending on the current
        // path, at the level its depth says.
        lastRawPath_ = libraryPath;
        const std::string path = slashPath(libraryPath);
        const std::vector<std::string> parts = splitImagePath(path);
        const size_t depth = parts.size();
        if (depth == 0) {
            levels_.resize(1);
        } else {
            levels_.resize(depth);
            Level &parent = levels_[depth - 1];
            for (size_t i = parent.next; i < parent.pending.size(); ++i) {
                if (parent.pending[i] == parts.back()) {
                    parent.next = i + 1;
                    break;
                }
            }
            levels_.push_back(Level{path, {}, 0});
        }
    }
    if (info->kind == ISO_KIND_DIRECTORY) levels_.back().pending.emplace_back(IsoEntryName(info));
}

std::vector<std::string> WalkFrontier::pendingPaths() const {
    std::vector<std::string> paths;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
        for (size_t i = level->next; i < level->pending.size(); ++i) paths.push_back(joinPath(level->path, level->pending[i]));
    }
    return paths;
}

}  // namespace isokit::tool
