// source_copy.cc -- copying the source files into the image in runs, on one thread or several.
#include "source_copy.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "messages.h"
#include "progress.h"
#include "source_ring.h"
#include "source_tree.h"
#include "system_io.h"

namespace isokit::tool {

namespace {

// Files up to this size are read into a run's buffer; larger ones are copied on their own.
constexpr uint64_t kSmallFileBytes = 64 << 10;
// The image bytes one run of small files covers at most.
constexpr uint64_t kRunBytes = 1 << 20;
// Copies of a large file go in pieces of at most this, so that the progress bar moves.
constexpr uint64_t kPieceBytes = 16 << 20;

// The directories the copy opened itself (not kept open by the scan) and not yet closed. Runs
// waiting for a writer hold theirs, and a run of small files may span hundreds of directories, so
// without a bound the queue alone could hold more descriptors than the limit leaves beside the
// scan's: the walk waits here for writers to close some before it opens more.
class DirectoryBudget {
public:
    DirectoryBudget() {
        rlimit limit{};
        const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        limit_ = std::clamp<rlim_t>(soft / 4, 8, 256);
    }
    // held: the directories of the walk's own path, which stay open, so are not waited for.
    bool full(size_t held) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return open_ - held >= limit_;
    }
    // Only once every run that holds directories has been handed on: those runs close them.
    void waitForRoom(size_t held) {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_.wait(lock, [&] { return open_ - held < limit_; });
    }
    void opened() {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++open_;
    }
    void closed() {
        const std::lock_guard<std::mutex> lock(mutex_);
        --open_;
        closed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable closed_;
    size_t open_ = 0;
    size_t limit_ = 0;
};

// A source directory open for the files in it; closed when the last run that needs it is done.
struct OpenDirectory {
    int fd;
    uint32_t index;
    DirectoryBudget *budget;  // null: the scan's descriptor, outside the budget
    OpenDirectory(int f, uint32_t i, DirectoryBudget *b) : fd(f), index(i), budget(b) {}
    ~OpenDirectory() {
        ::close(fd);
        if (budget != nullptr) budget->closed();
    }
    OpenDirectory(const OpenDirectory &) = delete;
    OpenDirectory &operator=(const OpenDirectory &) = delete;
};

struct Item {
    std::shared_ptr<const OpenDirectory> dir;
    const char *name;
    uint64_t size;
};

// Files back to back in the image from offset on, bytes of image in all (whole sectors); large:
// one file to copy on its own.
struct Run {
    uint64_t sequence = 0;
    uint64_t offset = 0;
    uint64_t bytes = 0;
    bool large = false;
    std::vector<Item> items;
};

uint64_t sectorBytes(uint64_t size) { return (size + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE * ISO_SECTOR_SIZE; }

// Reads a regular file of `expected` bytes into bytes, which hold one byte more: the count is
// expected when the file still has that size, less when it shrank, one more when it grew. One
// read does it: a read of a regular file returns less than asked for only at its end, and a
// read that stopped short of `expected` (interrupted) is continued. -1 with errno on failure.
ssize_t readSource(int fd, char *bytes, size_t expected) {
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, bytes + got, expected + 1 - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<size_t>(n);
        if (n == 0 || got >= expected) return static_cast<ssize_t>(got);
    }
}

// Copies runs into the image; one per thread.
class RunCopier {
public:
    // imageLock: held around every write to the image when threads share it, nullptr for one.
    RunCopier(const SourceTree &tree, int imageFd, std::atomic<uint64_t> &copied, std::mutex *imageLock)
        : tree_(tree), imageFd_(imageFd), copied_(copied), imageLock_(imageLock) {}

    void copy(const Run &run) {
        if (run.large) {
            copyLarge(run.items.front(), run.offset);
        } else {
            copySmall(run);
        }
    }

private:
    std::string label(const Item &item) const {
        const std::string dir = tree_.directoryPath(item.dir->index);
        std::string path = tree_.root();
        if (!dir.empty()) path = path.back() == '/' ? path + dir : path + "/" + dir;
        return path.back() == '/' ? path + item.name : path + "/" + item.name;
    }

    int openSource(const Item &item) const {
        const int fd = ::openat(item.dir->fd, item.name, O_RDONLY | tree_.noFollowFlag() | O_CLOEXEC);
        if (fd < 0) fail("cannot open {}: {}", quote(label(item)), systemError(errno));
        return fd;
    }

    // Each file is read with one byte more than the scan found in it: a short count tells that it
    // shrank, a long one that it grew, without a second stat. Through the ring where there is one,
    // a batch of files for one system call. Should the ring not have read every file exactly, the
    // whole run is read again plainly, whose verdict (and message) stands: the ring's reads run
    // side by side, so the byte more of a file that grew may have landed on the next file's first.
    void copySmall(const Run &run) {
        buffer_.resize(static_cast<size_t>(run.bytes) + 1);
        const bool ringRead = readThroughRing(run);
        uint64_t at = 0, bytes = 0;
        for (const Item &item : run.items) {
            if (!ringRead) readPlainly(item, buffer_.data() + at);
            const uint64_t padded = sectorBytes(item.size);
            std::memset(buffer_.data() + at + item.size, 0, static_cast<size_t>(padded - item.size));
            at += padded;
            bytes += item.size;
        }
        {
            const ImageLock lock(imageLock_);
            if (!writeAllAt(imageFd_, buffer_.data(), static_cast<size_t>(at), run.offset)) fail("writing the image: {}", systemError(errno));
        }
        copied_ += bytes;
    }

    // Reads every file of run into its place in buffer_; false where there is no ring (or it
    // failed, after which this copier reads plainly).
    bool readThroughRing(const Run &run) {
        if (!ringTried_) {
            ringTried_ = true;
            ring_ = SourceRing::open();
        }
        if (ring_ == nullptr) return false;
        reads_.resize(run.items.size());
        uint64_t at = 0;
        for (size_t i = 0; i < run.items.size(); ++i) {
            const Item &item = run.items[i];
            reads_[i] = RingRead{item.dir->fd, item.name, buffer_.data() + at, static_cast<uint32_t>(item.size + 1), 0};
            at += sectorBytes(item.size);
        }
        if (!ring_->readFiles(reads_.data(), reads_.size(), tree_.noFollowFlag())) {
            ring_.reset();
            return false;
        }
        bool exact = true, refused = false;
        for (size_t i = 0; i < run.items.size(); ++i) {
            exact = exact && reads_[i].result == static_cast<int64_t>(run.items[i].size);
            refused = refused || reads_[i].result < 0;
        }
        // A ring that fails files which plain calls then read (a security module may refuse what
        // it does) would cost every run twice: this copier reads plainly from then on.
        if (refused) ring_.reset();
        return exact;
    }

    void readPlainly(const Item &item, char *into) const {
        const int fd = openSource(item);
        const ssize_t n = readSource(fd, into, static_cast<size_t>(item.size));
        const int err = errno;
        ::close(fd);
        if (n < 0) fail("reading {}: {}", quote(label(item)), systemError(err));
        if (static_cast<uint64_t>(n) != item.size) {
            fail("{} {} while the image was built", quote(label(item)), static_cast<uint64_t>(n) < item.size ? "became shorter" : "grew");
        }
    }

    // copy_file_range keeps the bytes in the kernel (or shares the blocks); where it is refused,
    // plain reads and writes do the job. A short count before the end tells that the file shrank.
    void copyLarge(const Item &item, uint64_t offset) {
        const int fd = openSource(item);
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        const ImageLock lock(imageLock_);
        uint64_t done = 0;
        off_t in = 0;
        auto out = static_cast<off_t>(offset);
        while (useKernelCopy_ && done < item.size) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(item.size - done, kPieceBytes));
            const ssize_t n = ::copy_file_range(fd, &in, imageFd_, &out, piece, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
                    useKernelCopy_ = false;
                    break;
                }
                fail("copying {} into the image: {}", quote(label(item)), systemError(errno));
            }
            if (n == 0) fail("{} became shorter while the image was built", quote(label(item)));
            done += static_cast<uint64_t>(n);
            copied_ += static_cast<uint64_t>(n);
        }
        if (done == item.size) return;
        if (buffer_.size() < (1 << 20)) buffer_.resize(1 << 20);
        while (done < item.size) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(1 << 20, item.size - done));
            const ssize_t n = ::pread(fd, buffer_.data(), want, static_cast<off_t>(done));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("reading {}: {}", quote(label(item)), systemError(errno));
            }
            if (n == 0) fail("{} became shorter while the image was built", quote(label(item)));
            if (!writeAllAt(imageFd_, buffer_.data(), static_cast<size_t>(n), offset + done)) fail("writing the image: {}", systemError(errno));
            done += static_cast<uint64_t>(n);
            copied_ += static_cast<uint64_t>(n);
        }
    }

    // Writes to the one image file wait on the file system's lock of its inode anyway; waiting
    // here instead sleeps, where that lock would have the threads spin.
    struct ImageLock {
        std::mutex *mutex;
        explicit ImageLock(std::mutex *m) : mutex(m) {
            if (mutex != nullptr) mutex->lock();
        }
        ~ImageLock() {
            if (mutex != nullptr) mutex->unlock();
        }
        ImageLock(const ImageLock &) = delete;
        ImageLock &operator=(const ImageLock &) = delete;
    };

    const SourceTree &tree_;
    int imageFd_;
    std::atomic<uint64_t> &copied_;
    std::mutex *imageLock_;
    bool useKernelCopy_ = true;
    std::vector<char> buffer_;
    bool ringTried_ = false;
    std::unique_ptr<SourceRing> ring_;
    std::vector<RingRead> reads_;
};

// The runs, handed to one copier on this thread or to a pool of threads, each with its own.
class RunDispatcher {
public:
    RunDispatcher(const SourceTree &tree, int imageFd, unsigned jobs, Progress &progress)
        : tree_(tree), imageFd_(imageFd), progress_(progress) {
        if (jobs <= 1) {
            inline_ = std::make_unique<RunCopier>(tree, imageFd, copied_, nullptr);
            return;
        }
        for (unsigned i = 0; i < jobs; ++i) threads_.emplace_back([this] { work(); });
        capacity_ = size_t{4} * jobs;
    }
    ~RunDispatcher() { stop(); }
    RunDispatcher(const RunDispatcher &) = delete;
    RunDispatcher &operator=(const RunDispatcher &) = delete;

    void hand(Run run) {
        run.sequence = next_++;
        if (inline_ != nullptr) {
            inline_->copy(run);
            showProgress();
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        while (queue_.size() >= capacity_ && error_.empty()) {
            roomFreed_.wait_for(lock, std::chrono::milliseconds(100));
            lock.unlock();
            showProgress();
            lock.lock();
        }
        if (!error_.empty()) {
            lock.unlock();
            finish();
        }
        queue_.push_back(std::move(run));
        runWaiting_.notify_one();
        lock.unlock();
        showProgress();
    }

    // Waits for every run; throws the failure of the first run in image order that failed.
    void finish() {
        if (inline_ != nullptr) return;
        {
            // The queue may hold every run of the image: the bar keeps moving while it drains.
            std::unique_lock<std::mutex> lock(mutex_);
            ending_ = true;
            runWaiting_.notify_all();
            while (exited_ < threads_.size()) {
                workerExited_.wait_for(lock, std::chrono::milliseconds(100));
                lock.unlock();
                showProgress();
                lock.lock();
            }
        }
        for (std::thread &thread : threads_) thread.join();
        threads_.clear();
        showProgress();
        if (!error_.empty()) throw ToolError(error_);
    }

private:
    void showProgress() {
        const uint64_t now = copied_.load();
        progress_.advance(now - shown_);
        shown_ = now;
    }

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
            if (error_.empty()) error_ = "stopped";
            queue_.clear();
            runWaiting_.notify_all();
        }
        for (std::thread &thread : threads_) thread.join();
    }

    void work() {
        RunCopier copier(tree_, imageFd_, copied_, &imageLock_);
        for (;;) {
            Run run;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                runWaiting_.wait(lock, [&] { return !queue_.empty() || ending_; });
                if (queue_.empty() || !error_.empty()) break;
                run = std::move(queue_.front());
                queue_.pop_front();
                roomFreed_.notify_one();
            }
            try {
                copier.copy(run);
            } catch (const ToolError &error) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (error_.empty() || run.sequence < errorSequence_) {
                    error_ = error.what();
                    errorSequence_ = run.sequence;
                }
                queue_.clear();
                roomFreed_.notify_all();
            }
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        ++exited_;
        workerExited_.notify_all();
    }

    const SourceTree &tree_;
    int imageFd_;
    Progress &progress_;
    std::atomic<uint64_t> copied_{0};
    uint64_t shown_ = 0;
    uint64_t next_ = 0;
    std::unique_ptr<RunCopier> inline_;
    std::vector<std::thread> threads_;
    std::mutex imageLock_;
    std::mutex mutex_;
    std::condition_variable runWaiting_;
    std::condition_variable roomFreed_;
    std::condition_variable workerExited_;
    size_t exited_ = 0;  // workers that have left work()
    std::deque<Run> queue_;
    size_t capacity_ = 0;
    bool ending_ = false;
    std::string error_;
    uint64_t errorSequence_ = 0;
};

}  // namespace

uint64_t copySourceData(SourceTree &tree, int imageFd, uint32_t firstSector, unsigned jobs, Progress &progress) {
    DirectoryBudget budget;  // outlives the dispatcher, whose queued runs close directories
    RunDispatcher dispatcher(tree, imageFd, jobs, progress);
    std::vector<std::shared_ptr<const OpenDirectory>> path;  // the open directories, one per depth
    uint64_t sector = firstSector;
    Run run;
    auto handRun = [&] {
        if (!run.items.empty()) dispatcher.hand(std::move(run));
        run = Run{};
    };
    const std::vector<SourceDirectory> &directories = tree.directories();
    for (uint32_t index = 0; index < directories.size(); ++index) {
        const SourceDirectory &dir = directories[index];
        path.resize(dir.depth);
        // The scan's own descriptor where it kept one: the directory it read, not opened again.
        int fd = tree.takeDirectoryFd(index);
        DirectoryBudget *counted = nullptr;
        if (fd < 0) {
            const size_t held = static_cast<size_t>(
                std::count_if(path.begin(), path.end(), [](const auto &open) { return open->budget != nullptr; }));
            if (budget.full(held)) {
                handRun();
                budget.waitForRoom(held);
            }
            counted = &budget;
            fd = dir.depth == 0 ? ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                : ::openat(path.back()->fd, dir.name, O_RDONLY | O_DIRECTORY | tree.noFollowFlag() | O_CLOEXEC);
        }
        if (fd < 0) {
            const std::string relative = tree.directoryPath(index);
            fail("cannot open directory {}: {}", quote(relative.empty() ? tree.root() : tree.root() + "/" + relative), systemError(errno));
        }
        if (counted != nullptr) counted->opened();
        path.push_back(std::make_shared<const OpenDirectory>(fd, index, counted));
        const auto *record = reinterpret_cast<const IsoBuildEntry *>(dir.records);
        for (uint32_t i = 0; i < dir.count; ++i, record = nextRecord(record)) {
            if (record->kind == ISO_KIND_DIRECTORY) continue;
            const uint64_t size = recordSize(record);
            if (size == 0) continue;  // no sector, nothing to read
            const uint64_t bytes = sectorBytes(size);
            Item item{path.back(), IsoEntryName(record), size};
            if (size > kSmallFileBytes) {
                handRun();
                run.offset = sector * ISO_SECTOR_SIZE;
                run.bytes = bytes;
                run.large = true;
                run.items.push_back(std::move(item));
                handRun();
            } else {
                if (run.bytes + bytes > kRunBytes) handRun();
                if (run.items.empty()) run.offset = sector * ISO_SECTOR_SIZE;
                run.bytes += bytes;
                run.items.push_back(std::move(item));
            }
            sector += bytes / ISO_SECTOR_SIZE;
        }
    }
    handRun();
    path.clear();
    dispatcher.finish();
    return sector;
}

}  // namespace isokit::tool
