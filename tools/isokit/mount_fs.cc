// mount_fs.cc -- the FUSE 3 low-level operations of `isokit mount`.
#define FUSE_USE_VERSION 312
#include "mount_fs.h"

#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>
#include <vector>

#include "messages.h"
#include "mount_guard.h"
#include "mount_loop.h"
#include "mount_tree.h"

namespace isokit::tool {

namespace {

// The image cannot change under the mount, so what the kernel learns stays true: a day.
constexpr double kCacheSeconds = 86400.0;
// The preferred size of a read: what the kernel asks for at most in one request.
constexpr blksize_t kPreferredReadBytes = 128 * 1024;
// How far ahead of a reader going front to back its file's bytes are handed to the kernel, in
// pieces of kAheadPieceBytes: the kernel itself reads ahead only 128 KiB, one request each.
constexpr uint64_t kAheadBytes = 4 * 1024 * 1024;
constexpr uint64_t kAheadPieceBytes = 512 * 1024;
// The one page of a stretch handed ahead that is left out, halfway through it: a reader that gets
// there asks for it, and that request, answered at once, hands over the next stretch while the
// reader still has half of this one in the kernel's pages. Without it the reader would ask only
// at the stretch's end and wait there for the next one to begin.
constexpr uint64_t kTripBytes = 4096;
// The threads serving requests: reads of several readers at once go on side by side.
constexpr unsigned kServingThreads = 8;

// A file read front to back: where its last read ended and how far its bytes were handed to the
// kernel ahead of the reader.
struct Stream {
    uint64_t lastEnd = 0;
    uint64_t pushedEnd = 0;
    uint64_t trip = UINT64_MAX;  // the page left out of the last stretch handed ahead
};

// A stretch of a file to hand to the kernel after a reply: [from, to) but for the page at trip.
struct Ahead {
    uint64_t from = 0;
    uint64_t to = 0;
    uint64_t trip = 0;
};

// The threads that read files of the mount lately (a few, the latest replacing the oldest).
class RecentReaders {
public:
    void note(pid_t pid) {
        if (pid <= 0) return;
        std::lock_guard<std::mutex> hold(mutex_);
        if (std::find(pids_.begin(), pids_.end(), pid) != pids_.end()) return;
        pids_[next_] = pid;
        next_ = (next_ + 1) % pids_.size();
    }
    bool has(pid_t pid) {
        if (pid <= 0) return false;
        std::lock_guard<std::mutex> hold(mutex_);
        return std::find(pids_.begin(), pids_.end(), pid) != pids_.end();
    }

private:
    std::mutex mutex_;
    std::array<pid_t, 8> pids_{};
    size_t next_ = 0;
};

struct Context {
    RecentReaders readers;
    MountTree *tree;
    fuse_session *session;
    std::mutex streamsMutex;
    std::unordered_map<uint64_t, Stream> streams;
    uid_t uid;
    gid_t gid;
    std::function<void()> ready;
};

Context &context(fuse_req_t req) { return *static_cast<Context *>(fuse_req_userdata(req)); }

// A listing that cannot be given: the errno value to answer with.
struct ListingError {
    int error;
};

void storeFollowing(Context &ctx, std::span<const MountTree::FileRun> following);

// The first of the files before the answer (the reader asks for it right after), the others after,
// while the reader takes the first: it is seldom ahead of them, and when it is, it asks for the
// file as for any other.
std::span<const MountTree::FileRun> firstOf(const std::vector<MountTree::FileRun> &files) {
    return std::span<const MountTree::FileRun>(files).first(std::min<size_t>(files.size(), 1));
}
std::span<const MountTree::FileRun> restOf(const std::vector<MountTree::FileRun> &files) {
    return std::span<const MountTree::FileRun>(files).subspan(std::min<size_t>(files.size(), 1));
}

void fillStat(const Context &ctx, const NodeAttributes &attributes, struct stat &st) {
    st = {};
    st.st_ino = attributes.ino;
    st.st_mode = attributes.directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st.st_nlink = attributes.links;
    st.st_uid = ctx.uid;
    st.st_gid = ctx.gid;
    st.st_size = static_cast<off_t>(attributes.size);
    // What the entry takes in the image: whole 2048-byte sectors, counted in 512-byte blocks.
    st.st_blocks = static_cast<blkcnt_t>((attributes.size + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE * (ISO_SECTOR_SIZE / 512));
    st.st_blksize = kPreferredReadBytes;
    st.st_mtim.tv_sec = attributes.mtime;
    st.st_atim = st.st_mtim;
    st.st_ctim = st.st_mtim;
}

fuse_entry_param entryFor(const Context &ctx, const NodeAttributes &attributes) {
    fuse_entry_param entry{};
    entry.ino = attributes.ino;
    entry.attr_timeout = kCacheSeconds;
    entry.entry_timeout = kCacheSeconds;
    fillStat(ctx, attributes, entry.attr);
    return entry;
}

// Runs work under the tree's lock; anything it throws becomes EIO, reported once here.
template <typename Work>
bool underLock(Context &ctx, Work work) {
    try {
        std::lock_guard<std::mutex> hold(ctx.tree->mutex());
        work(ctx);
        return true;
    } catch (const std::bad_alloc &) {
        reportError("out of memory while serving the mount");
    } catch (const std::exception &error) {
        reportError(error.what());
    }
    return false;
}

template <typename Work>
void locked(fuse_req_t req, Work work) {
    if (!underLock(context(req), work)) fuse_reply_err(req, EIO);
}

void onInit(void *, fuse_conn_info *conn) {
    // Listings with their entries' attributes in one request, never looked up one by one.
    if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
    conn->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
    // Opening and closing a file or a directory need nothing of the file system: the kernel stops
    // sending those requests and keeps pages and listings it has.
    if (conn->capable & FUSE_CAP_NO_OPEN_SUPPORT) conn->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    if (conn->capable & FUSE_CAP_NO_OPENDIR_SUPPORT) conn->want |= FUSE_CAP_NO_OPENDIR_SUPPORT;
    if (conn->capable & FUSE_CAP_EXPLICIT_INVAL_DATA) conn->want |= FUSE_CAP_EXPLICIT_INVAL_DATA;
    conn->want &= ~static_cast<unsigned>(FUSE_CAP_AUTO_INVAL_DATA);
    // Replies may carry the image's bytes by splice, not through this process's memory.
    if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
    if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) conn->want |= FUSE_CAP_PARALLEL_DIROPS;
}

void onLookup(fuse_req_t req, fuse_ino_t parent, const char *name) {
    locked(req, [&](Context &ctx) {
        NodeAttributes attributes;
        const int error = ctx.tree->lookup(parent, name, attributes);
        if (error == ENOENT) {
            // A negative entry: the kernel remembers that the name is not there.
            fuse_entry_param none{};
            none.entry_timeout = kCacheSeconds;
            fuse_reply_entry(req, &none);
        } else if (error != 0) {
            fuse_reply_err(req, error);
        } else {
            const fuse_entry_param entry = entryFor(ctx, attributes);
            fuse_reply_entry(req, &entry);
        }
    });
}

void onGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info *) {
    locked(req, [&](Context &ctx) {
        NodeAttributes attributes;
        const int error = ctx.tree->attributes(ino, attributes);
        if (error != 0) {
            fuse_reply_err(req, error);
            return;
        }
        struct stat st;
        fillStat(ctx, attributes, st);
        fuse_reply_attr(req, &st, kCacheSeconds);
    });
}

// Offsets: 0 is ".", 1 is "..", 2 + i the listing's entry i; the offset stored with an entry is
// where the next read goes on. The entries from offset on that fit size bytes, into buffer: how
// many bytes they take.
size_t fillListing(fuse_req_t req, Context &ctx, fuse_ino_t ino, size_t size, off_t offset, bool plus, std::vector<char> &buffer) {
    const MountListing *listing = nullptr;
    uint64_t parent = 0;
    const int error = ctx.tree->listing(ino, listing, parent);
    if (error != 0) throw ListingError{error};
    buffer.resize(size);
    size_t used = 0;
    const auto total = static_cast<off_t>(listing->entries.size()) + 2;
    for (off_t at = offset < 0 ? 0 : offset; at < total; ++at) {
        const char *name = nullptr;
        NodeAttributes attributes;
        if (at < 2) {
            name = at == 0 ? "." : "..";
            attributes.ino = at == 0 ? ino : parent;
            attributes.directory = true;
        } else {
            const auto index = static_cast<size_t>(at - 2);
            if (!listing->entries[index].shown) continue;
            name = listing->name(listing->entries[index]);
            attributes = ctx.tree->entryAttributes(*listing, index);
        }
        size_t added = 0;
        if (plus) {
            fuse_entry_param entry = entryFor(ctx, attributes);
            // The kernel takes no entry of "." and ".." from a listing, and it is given none of
            // an entry of kind other: it looks that one up, which fails with EIO.
            if (at < 2 || listing->entries[static_cast<size_t>(at - 2)].kind == ISO_KIND_OTHER) entry.ino = 0;
            added = fuse_add_direntry_plus(req, buffer.data() + used, size - used, name, &entry, at + 1);
        } else {
            struct stat st;
            fillStat(ctx, attributes, st);
            added = fuse_add_direntry(req, buffer.data() + used, size - used, name, &st, at + 1);
        }
        if (added > size - used) break;
        used += added;
    }
    return used;
}

void readDirectory(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
    thread_local std::vector<char> buffer;
    std::vector<MountTree::FileRun> files;
    size_t used = 0;
    bool listed = false;
    bool handOver = false;
    locked(req, [&](Context &ctx) {
        try {
            used = fillListing(req, ctx, ino, size, offset, plus, buffer);
        } catch (const ListingError &failure) {
            fuse_reply_err(req, failure.error);
            return;
        }
        // A process that reads files of the mount and has listed a directory to its end (this
        // empty answer) will most likely read the directory's small files next: they go to the
        // kernel's pages now, which saves the request that the first of them would otherwise cost
        // (a directory of tar or grep -r: three requests become two). Not earlier: the kernel
        // knows the entries only once it has the listing. The first goes before the answer, the
        // others after it, while the reader takes the first. A process that only lists (find,
        // ls -lR) gets nothing more.
        handOver = used == 0 && ctx.readers.has(fuse_req_ctx(req)->pid);
        if (handOver) ctx.tree->filesToHandOver(ino, files, 1);
        listed = true;
    });
    if (!listed) return;
    // The answer frees req.
    Context &ctx = context(req);
    storeFollowing(ctx, files);
    fuse_reply_buf(req, buffer.data(), used);
    if (!handOver || files.empty()) return;
    files.clear();
    if (!underLock(ctx, [&](Context &) { ctx.tree->filesToHandOver(ino, files, SIZE_MAX); }) || files.empty()) return;
    handOverRequests();
    storeFollowing(ctx, files);
}

void onReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    readDirectory(req, ino, size, offset, false);
}

void onReaddirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    readDirectory(req, ino, size, offset, true);
}

// A pipe of this thread through which the image's bytes go to the kernel without being copied into
// this process (splice): a read of 1 GiB costs one copy instead of three. Reads of fewer than
// kSpliceBytes go through memory, which costs fewer system calls for them.
constexpr size_t kSpliceBytes = 32 * 1024;
constexpr int kPipeBytes = 1024 * 1024;
// Bytes that do not begin on a page boundary take one page of the pipe more: half of it always has room.
constexpr size_t kSplicedAtMost = kPipeBytes / 2;

class ImagePipe {
public:
    ~ImagePipe() { close(); }
    // False when this thread cannot have one (the pipe cannot be made large enough).
    bool usable() {
        if (!tried_) {
            tried_ = true;
            if (::pipe2(fds_, O_CLOEXEC) != 0) return false;
            if (::fcntl(fds_[1], F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) close();
        }
        return fds_[0] >= 0;
    }
    // Moves wanted bytes at offset of fd into the pipe: how many came, or -1 with err. Never waits
    // for room in the pipe, which only this thread empties: a pipe that fills up (bytes that do not
    // begin on a page boundary take more of its pages) gives EAGAIN, and the caller goes through memory.
    int64_t fill(int fd, uint64_t offset, size_t wanted, int &err) {
        auto at = static_cast<loff_t>(offset);
        size_t moved = 0;
        while (moved < wanted) {
            const ssize_t n = ::splice(fd, &at, fds_[1], nullptr, wanted - moved, SPLICE_F_NONBLOCK);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                return -1;
            }
            if (n == 0) break;
            moved += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(moved);
    }
    int readEnd() const { return fds_[0]; }
    // What a failed fill or hand-over left in it goes with it; a new one is made when next used.
    void reset() {
        close();
        tried_ = false;
    }

private:
    void close() {
        for (int &fd : fds_) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    int fds_[2] = {-1, -1};
    bool tried_ = false;
};

thread_local ImagePipe imagePipe;

// After bytes were handed to the kernel (result: what libfuse said): a failure may have left some of them in
// the thread's pipe, which must not go out with the next reply.
void afterHandOver(int result, const fuse_bufvec &data) {
    if (result != 0 && data.count > 0 && (data.buf[0].flags & FUSE_BUF_IS_FD) != 0) imagePipe.reset();
}

// Up to size bytes of ino at offset, ready to go to the kernel: in the thread's pipe (when the pipe
// may be used: it holds nothing yet), or in memory. 0 or an errno value; an empty vector past the end.
enum class Through { PipeOrMemory, Memory };
int gather(Context &ctx, fuse_ino_t ino, uint64_t offset, size_t size, std::vector<char> &memory, fuse_bufvec &out,
           Through through, std::vector<MountTree::FileRun> *following = nullptr) {
    ImagePipe &pipe = imagePipe;
    uint64_t imageOffset = 0;
    size_t wanted = 0;
    out = FUSE_BUFVEC_INIT(0);
    const int error = ctx.tree->place(ino, offset, size, imageOffset, wanted, following);
    if (error != 0 || wanted == 0) return error;
    int err = 0;
    ImageFile &image = ctx.tree->session().image();
    if (through == Through::PipeOrMemory && wanted >= kSpliceBytes && wanted <= kSplicedAtMost && pipe.usable()) {
        const int64_t moved = pipe.fill(image.fd(), imageOffset, wanted, err);
        if (moved >= 0 || (err != EINVAL && err != EAGAIN)) {
            const int failure = ctx.tree->checkRead(ino, moved, wanted, err);
            if (failure != 0) {
                pipe.reset();
                return failure;
            }
            out = FUSE_BUFVEC_INIT(wanted);
            out.buf[0].flags = FUSE_BUF_IS_FD;
            out.buf[0].fd = pipe.readEnd();
            return 0;
        }
        // An image file that cannot be spliced from, or a pipe too small for these bytes: through
        // memory, with a new pipe next time.
        pipe.reset();
        err = 0;
    }
    if (memory.size() < wanted) memory.resize(wanted);
    const int64_t read = image.readAll(imageOffset, wanted, memory.data(), err);
    const int failure = ctx.tree->checkRead(ino, read, wanted, err);
    if (failure != 0) return failure;
    out = FUSE_BUFVEC_INIT(wanted);
    out.buf[0].mem = memory.data();
    return 0;
}

// Hands bytes of ino to the kernel's pages; false when it took none (then hand it no more).
bool store(Context &ctx, fuse_ino_t ino, uint64_t offset, fuse_bufvec &data) {
    const int result = fuse_lowlevel_notify_store(ctx.session, ino, static_cast<off_t>(offset), &data, FUSE_BUF_SPLICE_NONBLOCK);
    afterHandOver(result, data);
    return result == 0;
}

// The small files the reader most likely reads next go into the kernel's pages now, so that their
// reads need no request. None of them is the file the request waits for, whose pages the kernel
// holds locked until the reply.
void storeFollowing(Context &ctx, std::span<const MountTree::FileRun> following) {
    thread_local std::vector<char> memory;
    for (const MountTree::FileRun &next : following) {
        fuse_bufvec data;
        // The reply's bytes may wait in the pipe: these go through memory.
        if (gather(ctx, next.ino, 0, static_cast<size_t>(next.size), memory, data, Through::Memory) != 0 || fuse_buf_size(&data) != next.size) continue;
        if (!store(ctx, next.ino, 0, data)) break;
    }
}

// For a read that goes on where the last one, the bytes handed ahead or their left-out page ended: the
// stretch of the file to hand to the kernel after the reply, while the reader takes what it has.
Ahead planAhead(Context &ctx, fuse_ino_t ino, uint64_t start, size_t got, size_t size) {
    Ahead ahead;
    if (got != size || got == 0) return ahead;
    const uint64_t end = start + got;
    std::lock_guard<std::mutex> hold(ctx.streamsMutex);
    Stream &stream = ctx.streams[ino];
    const bool onward = start == stream.lastEnd || start == stream.pushedEnd || start == stream.trip;
    if (onward && stream.pushedEnd < end + kAheadBytes / 2) {
        ahead.from = std::max(stream.pushedEnd, end);
        ahead.to = ahead.from + kAheadBytes;
        ahead.trip = (ahead.from + kAheadBytes / 2) / kTripBytes * kTripBytes;
        stream.pushedEnd = ahead.to;
        stream.trip = ahead.trip;
    }
    stream.lastEnd = end;
    return ahead;
}

void storeAhead(Context &ctx, fuse_ino_t ino, const Ahead &ahead) {
    thread_local std::vector<char> memory;
    if (ahead.from < ahead.to) handOverRequests();
    for (uint64_t at = ahead.from; at < ahead.to;) {
        if (at == ahead.trip) {
            at += kTripBytes;
            continue;
        }
        uint64_t pieceEnd = std::min(at + kAheadPieceBytes, ahead.to);
        if (at < ahead.trip && pieceEnd > ahead.trip) pieceEnd = ahead.trip;
        const auto wanted = static_cast<size_t>(pieceEnd - at);
        fuse_bufvec data;
        if (gather(ctx, ino, at, wanted, memory, data, Through::PipeOrMemory) != 0) break;
        const size_t held = fuse_buf_size(&data);
        if (held == 0 || !store(ctx, ino, at, data) || held < wanted) break;
        at = pieceEnd;
    }
}

void onRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info *) {
    thread_local std::vector<char> memory;
    Context &ctx = context(req);
    ctx.readers.note(fuse_req_ctx(req)->pid);
    try {
        const uint64_t start = offset < 0 ? 0 : static_cast<uint64_t>(offset);
        std::vector<MountTree::FileRun> following;
        fuse_bufvec data;
        const int error = gather(ctx, ino, start, size, memory, data, Through::PipeOrMemory, &following);
        if (error != 0) {
            fuse_reply_err(req, error);
            return;
        }
        storeFollowing(ctx, firstOf(following));
        const size_t got = fuse_buf_size(&data);
        const Ahead ahead = planAhead(ctx, ino, start, got, size);
        afterHandOver(fuse_reply_data(req, &data, FUSE_BUF_SPLICE_NONBLOCK), data);
        if (following.size() > 1) handOverRequests();
        storeFollowing(ctx, restOf(following));
        storeAhead(ctx, ino, ahead);
    } catch (const std::bad_alloc &) {
        reportError("out of memory while serving the mount");
        fuse_reply_err(req, ENOMEM);
    }
}

void onStatfs(fuse_req_t req, fuse_ino_t) {
    locked(req, [&](Context &ctx) {
        struct statvfs st {};
        st.f_bsize = ISO_SECTOR_SIZE;
        st.f_frsize = ISO_SECTOR_SIZE;
        st.f_blocks = static_cast<fsblkcnt_t>(ctx.tree->volumeSectors());
        st.f_files = static_cast<fsfilcnt_t>(ctx.tree->inodeCount());
        st.f_namemax = 255;
        st.f_flag = ST_RDONLY;
        fuse_reply_statfs(req, &st);
    });
}

// Opening needs nothing of the file system: ENOSYS tells the kernel so, and it asks no more,
// keeping the pages and listings it has (a read learns where a file lies the first time).
void onOpen(fuse_req_t req, fuse_ino_t, fuse_file_info *) { fuse_reply_err(req, ENOSYS); }

// Every request that would change something.
void refuse(fuse_req_t req) { fuse_reply_err(req, EROFS); }
void onSetattr(fuse_req_t req, fuse_ino_t, struct stat *, int, fuse_file_info *) { refuse(req); }
void onMknod(fuse_req_t req, fuse_ino_t, const char *, mode_t, dev_t) { refuse(req); }
void onMkdir(fuse_req_t req, fuse_ino_t, const char *, mode_t) { refuse(req); }
void onUnlink(fuse_req_t req, fuse_ino_t, const char *) { refuse(req); }
void onSymlink(fuse_req_t req, const char *, fuse_ino_t, const char *) { refuse(req); }
void onRename(fuse_req_t req, fuse_ino_t, const char *, fuse_ino_t, const char *, unsigned int) { refuse(req); }
void onLink(fuse_req_t req, fuse_ino_t, fuse_ino_t, const char *) { refuse(req); }
void onWrite(fuse_req_t req, fuse_ino_t, const char *, size_t, off_t, fuse_file_info *) { refuse(req); }
void onSetxattr(fuse_req_t req, fuse_ino_t, const char *, const char *, size_t, int) { refuse(req); }
void onRemovexattr(fuse_req_t req, fuse_ino_t, const char *) { refuse(req); }
void onCreate(fuse_req_t req, fuse_ino_t, const char *, mode_t, fuse_file_info *) { refuse(req); }
void onFallocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info *) { refuse(req); }

fuse_lowlevel_ops makeOperations() {
    fuse_lowlevel_ops ops{};
    ops.init = onInit;
    ops.lookup = onLookup;
    ops.getattr = onGetattr;
    ops.readdir = onReaddir;
    ops.readdirplus = onReaddirplus;
    ops.open = onOpen;
    ops.opendir = onOpen;
    ops.read = onRead;
    ops.statfs = onStatfs;
    ops.setattr = onSetattr;
    ops.mknod = onMknod;
    ops.mkdir = onMkdir;
    ops.unlink = onUnlink;
    ops.rmdir = onUnlink;
    ops.symlink = onSymlink;
    ops.rename = onRename;
    ops.link = onLink;
    ops.write = onWrite;
    ops.setxattr = onSetxattr;
    ops.removexattr = onRemovexattr;
    ops.create = onCreate;
    ops.fallocate = onFallocate;
    // flush, release, getxattr, listxattr and access stay unset: the kernel is told once that they
    // are not needed (ENOSYS) and asks no more.
    return ops;
}

// libfuse's own messages, in the tool's voice.
void forwardFuseLog(enum fuse_log_level, const char *format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) reportError(line);
}

// A value inside -o, where ',' separates options and '\' escapes.
std::string optionValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == ',' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

struct FuseMount::State {
    Context context{};
    fuse_session *session = nullptr;
    bool mounted = false;
    std::string mountPoint;
    bool guardItself = false;  // root: mounted without fusermount3, guarded by MountGuard
    MountGuard guard;
};

FuseMount::FuseMount(MountTree &tree, const FuseMountSettings &settings) : state_(new State) {
    state_->context.tree = &tree;
    state_->context.uid = ::getuid();
    state_->context.gid = ::getgid();
    fuse_set_log_func(forwardFuseLog);
    std::string options = "ro,default_permissions,subtype=isokit,fsname=" + optionValue(settings.imageName);
    state_->mountPoint = settings.mountPoint;
    state_->guardItself = settings.autoUnmount && ::geteuid() == 0;
    if (settings.autoUnmount && !state_->guardItself) options += ",auto_unmount";
    std::vector<std::string> arguments{"isokit", "-o", options};
    if (!settings.extraOptions.empty()) {
        arguments.emplace_back("-o");
        arguments.push_back(settings.extraOptions);
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const fuse_lowlevel_ops ops = makeOperations();
    state_->session = fuse_session_new(&args, &ops, sizeof ops, &state_->context);
    state_->context.session = state_->session;
    fuse_opt_free_args(&args);
    if (state_->session == nullptr) {
        delete state_;
        fail("cannot mount on {}: the mount options {} were refused", quote(settings.mountPoint), quote(settings.extraOptions));
    }
    if (fuse_session_mount(state_->session, settings.mountPoint.c_str()) != 0) {
        fuse_session_destroy(state_->session);
        delete state_;
        fail("cannot mount on {}: the kernel or fusermount3 refused (see the line above)", quote(settings.mountPoint));
    }
    state_->mounted = true;
}

FuseMount::~FuseMount() {
    if (state_->mounted) fuse_session_unmount(state_->session);
    state_->guard.release();
    fuse_session_destroy(state_->session);
    delete state_;
}

void FuseMount::onReady(std::function<void()> ready) { state_->context.ready = std::move(ready); }

void FuseMount::dropFilePages(const std::vector<uint64_t> &inos) {
    for (const uint64_t ino : inos) (void)fuse_lowlevel_notify_inval_inode(state_->session, ino, 0, 0);
}

int FuseMount::serve() {
    fuse_session *session = state_->session;
    const int result = runRequestLoop(session, kServingThreads, [this] {
        if (state_->context.ready) state_->context.ready();
        if (state_->guardItself) (void)state_->guard.start(state_->mountPoint);
    });
    fuse_session_unmount(session);
    state_->mounted = false;
    state_->guard.release();
    // A signal ends the loop with its number: an unmount asked for, not a failure.
    return result < 0 ? 1 : 0;
}

}  // namespace isokit::tool
