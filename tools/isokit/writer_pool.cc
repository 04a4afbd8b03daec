// writer_pool.cc -- the steps of writing one extracted file, and the threads that run them.
#include "writer_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "image_file.h"
#include "temp_files.h"
#include "isokit.h"
#include "messages.h"
#include "paths.h"
#include "system_io.h"

namespace isokit::tool {

namespace {

// File data handed to the writers and not yet written: the producer waits beyond this.
constexpr uint64_t kMaxBytesInFlight = 64 << 20;
// Batches handed to the writers and not yet done, per writer: the producer waits beyond this too.
// Where the writers copy the file data from the image themselves a batch holds next to no data,
// and without this bound the walk, faster than file creation, would queue the steps of every
// file of the image (about 100 bytes a file).
constexpr uint64_t kMaxBatchesPerWriter = 16;
// A batch goes to a writer once it holds this much data or this many steps.
constexpr uint64_t kBatchBytes = 256 << 10;
constexpr size_t kBatchSteps = 256;

// The caller, or the last file done, lets go of a directory: it gets its date and is closed.
void releaseDirectory(ExtractDirectory *dir) {
    if (dir->holds.fetch_sub(1) != 1) return;
    if (dir->hasTime) {
        const timespec times[2] = {dir->time, dir->time};
        (void)::futimens(dir->fd, times);
    }
    if (dir->ownsFd) ::close(dir->fd);
    delete dir;
}

}  // namespace

// The steps of one file at a time, on the thread that owns it.
class FileSteps {
public:
    // written counts the files that take their names.
    FileSteps(const ImageFile &image, bool force, std::atomic<uint64_t> &written, std::function<void(const std::string &)> problem)
        : image_(image), force_(force), written_(written), problem_(std::move(problem)) {}
    ~FileSteps() { abandon(); }

    // False, the reason reported, when the file is not written.
    bool begin(ExtractDirectory *dir, std::string_view name) {
        abandon();
        dir_ = dir;
        name_.assign(name);
        bytes_ = 0;
        damaged_ = false;
        failure_.clear();
        viaTemporary_ = false;
        fd_ = slot_.create(dir->fd, name_, O_RDWR, 0644);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) return refuse(fmt::format("cannot create {}: {}", quote(label()), systemError(errno)));
        // Something has that name already.
        if (!force_ && dir->fresh) {
            return refuse(fmt::format("{}: the image holds another entry of this name in the directory; only the first is extracted",
                                      quote(label())));
        }
        if (!force_) return refuse(fmt::format("{} exists; not overwritten (use --force to replace it)", quote(label())));
        struct stat st {};
        if (::fstatat(dir->fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            return refuse(fmt::format("cannot replace {}: {}", quote(label()), systemError(EISDIR)));
        }
        std::string temporary;
        fd_ = slot_.createTemporary(dir->fd, name_, 0644, temporary);
        if (fd_ < 0) return refuse(fmt::format("cannot create {}: {}", quote(label()), systemError(errno)));
        viaTemporary_ = true;
        return true;
    }

    void write(const char *bytes, size_t length) {
        if (fd_ < 0 || length == 0) return;
        bytes_ += length;
        if (!writeAll(fd_, bytes, length)) {
            // A full disk or a failing device ends the whole extraction.
            const int err = errno;
            const std::string shown = label();
            abandon();
            fail("writing {}: {}", quote(shown), systemError(err));
        }
    }

    void copyImage(uint64_t offset, uint64_t length, uint32_t chunkBytes) {
        if (fd_ < 0) return;
        uint64_t moved = 0;
        loff_t from = static_cast<loff_t>(offset);
        while (moved < length && kernelCopy_) {
            const ssize_t n = ::copy_file_range(image_.fd(), &from, fd_, nullptr, static_cast<size_t>(length - moved), 0);
            if (n > 0) {
                moved += static_cast<uint64_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // 0: the image ends inside the run; an error: no kernel copy between these files
                // (then not tried again) or a failing read, which the plain reads below report.
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) kernelCopy_ = false;
                break;
            }
        }
        if (moved == length) {
            bytes_ += length;
            return;
        }
        // Not all of it moved: go over the run chunk by chunk, doing exactly what a plain read of
        // each chunk would have done, so that a damaged file comes out the same either way.
        if (::lseek(fd_, -static_cast<off_t>(moved), SEEK_CUR) < 0) seekFailed();
        for (uint64_t at = 0; at < length; at += chunkBytes) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(chunkBytes, length - at));
            const uint32_t count = static_cast<uint32_t>((uint64_t{piece} + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE);
            bounce_.resize(static_cast<size_t>(count) * ISO_SECTOR_SIZE);
            std::string failure;
            if (!image_.readSectorsAt(static_cast<uint32_t>((offset + at) / ISO_SECTOR_SIZE), count, bounce_.data(), failure)) {
                damage(failure);
                // Zeros, also over whatever the kernel copy had already moved here.
                std::fill(bounce_.begin(), bounce_.begin() + piece, '\0');
            }
            write(bounce_.data(), piece);
        }
    }

    void hole(uint64_t length, const std::string &failure) {
        if (fd_ < 0) return;
        damage(failure);
        if (::lseek(fd_, static_cast<off_t>(length), SEEK_CUR) < 0) seekFailed();
        bytes_ += length;
    }

    // The message names the last failure.
    void damage(const std::string &failure) {
        damaged_ = true;
        if (!failure.empty()) failure_ = failure;
    }

    // A damaged or cut file is kept, but without the recorded date, so that it never looks like
    // a good copy.
    void end(const timespec *date, bool cut) {
        if (fd_ < 0) {
            letGo();
            return;
        }
        if (damaged_) {
            if (::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0) {
                const int err = errno;
                const std::string shown = label();
                abandon();
                fail("writing {}: {}", quote(shown), systemError(err));
            }
            problem_(fmt::format("{} is damaged: sectors that could not be read were replaced by zeros{}", quote(label()),
                                 failure_.empty() ? std::string() : " (" + failure_ + ")"));
        }
        if (date != nullptr && !damaged_ && !cut) {
            const timespec times[2] = {*date, *date};
            if (::futimens(fd_, times) != 0) problem_(fmt::format("cannot set the time of {}: {}", quote(label()), systemError(errno)));
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            problem_(fmt::format("writing {}: {}", quote(label()), systemError(errno)));
            slot_.discard();
        } else if (viaTemporary_ && slot_.renameTo(name_) != 0) {
            problem_(fmt::format("cannot create {}: {}", quote(label()), systemError(errno)));
            slot_.discard();
        } else {
            ++written_;
        }
        slot_.release();
        letGo();
    }

    // The file in progress, if any, is removed with what was written of it.
    void abandon() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
            slot_.discard();
        }
        letGo();
    }

private:
    // The file will not be written: the reason is reported, its later steps do nothing.
    bool refuse(const std::string &text) {
        problem_(text);
        fd_ = -1;
        letGo();
        return false;
    }

    [[noreturn]] void seekFailed() {
        const int err = errno;
        const std::string shown = label();
        abandon();
        fail("seeking in {}: {}", quote(shown), systemError(err));
    }

    // Its path, for messages.
    std::string label() const { return joinPath(dir_ != nullptr ? dir_->shown : std::string(), name_); }

    void letGo() {
        if (dir_ == nullptr) return;
        ExtractDirectory *dir = dir_;
        dir_ = nullptr;
        releaseDirectory(dir);
    }

    const ImageFile &image_;
    bool force_;
    std::atomic<uint64_t> &written_;
    std::function<void(const std::string &)> problem_;
    InflightFile slot_;
    ExtractDirectory *dir_ = nullptr;  // held while a file in it is in progress
    int fd_ = -1;
    std::string name_;          // its own name
    bool viaTemporary_ = false;  // with --force over an existing entry
    uint64_t bytes_ = 0;
    bool damaged_ = false;
    std::string failure_;
    bool kernelCopy_ = true;
    std::vector<char> bounce_;  // for what the kernel copy could not move
};

// One step of a file; its text (Begin: the name; Hole, Damage: the failure) and its bytes (Write)
// lie in the batch, so that a batch of many small files takes a few allocations, not a few per file.
struct WriterPool::Step {
    enum Kind : uint8_t { Begin, Write, Copy, Hole, Damage, End, Abandon };
    Kind kind;
    bool hasDate = false, cut = false;  // End
    uint32_t chunkBytes = 0;           // Copy
    ExtractDirectory *dir = nullptr;    // Begin
    size_t textAt = 0, textBytes = 0;
    size_t dataAt = 0, dataBytes = 0;
    uint64_t offset = 0, length = 0;  // Copy, Hole
    timespec date{};
};

struct WriterPool::Batch {
    std::vector<Step> steps;
    std::string text;
    std::vector<char> data;
    std::string_view textOf(const Step &step) const { return std::string_view(text).substr(step.textAt, step.textBytes); }
    void clear() {
        steps.clear();
        text.clear();
        data.clear();
    }
};

struct WriterPool::Writer {
    std::thread thread;
    std::deque<std::unique_ptr<Batch>> queue;
    std::condition_variable wake;
    size_t queued = 0;  // batches given and not done
};

WriterPool::WriterPool(unsigned jobs, const ImageFile &image, bool force) : image_(image), force_(force) {
    if (jobs <= 1) {
        inline_ = std::make_unique<FileSteps>(image_, force_, written_, [this](const std::string &text) {
            reportError(text);
            failed_ = true;
        });
        return;
    }
    for (unsigned i = 0; i < jobs; ++i) writers_.push_back(std::make_unique<Writer>());
    for (auto &writer : writers_) writer->thread = std::thread([this, w = writer.get()] { runWriter(*w); });
}

WriterPool::~WriterPool() {
    if (inline_ != nullptr) return;  // its steps remove a file in progress
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Whatever was not written stays unwritten: the writers drop it.
        if (fatal_.empty()) fatal_ = "stopped";
        for (auto &writer : writers_) writer->wake.notify_one();
    }
    // The steps never handed over let go of the directories their files were begun in.
    if (batch_ != nullptr) {
        for (const Step &step : batch_->steps) {
            if (step.kind == Step::Begin) releaseDirectory(step.dir);
        }
    }
    for (auto &writer : writers_) writer->thread.join();
}

ExtractDirectory *WriterPool::openDirectory(int fd, bool ownsFd, bool hasTime, const timespec &time, const std::string &shown) {
    return new ExtractDirectory{fd, ownsFd, hasTime, time, shown};
}

void WriterPool::leaveDirectory(ExtractDirectory *dir) { releaseDirectory(dir); }

bool WriterPool::begin(ExtractDirectory *dir, std::string_view name) {
    dir->holds.fetch_add(1);
    if (inline_ != nullptr) return inline_->begin(dir, name);
    check();
    // A full batch goes between two files, so that the next one may go to another writer.
    if (batch_ != nullptr && (batch_->steps.size() >= kBatchSteps || batch_->data.size() >= kBatchBytes)) handBatch();
    add(Step::Begin, name).dir = dir;
    fileOpen_ = true;
    return true;
}

void WriterPool::write(const void *bytes, size_t length) {
    if (inline_ != nullptr) return inline_->write(static_cast<const char *>(bytes), length);
    if (length == 0) return;
    Step &step = add(Step::Write);
    step.dataAt = batch_->data.size();
    step.dataBytes = length;
    batch_->data.insert(batch_->data.end(), static_cast<const char *>(bytes), static_cast<const char *>(bytes) + length);
    // A large file read into memory goes in pieces, to its one writer.
    if (batch_->data.size() >= kBatchBytes) handBatch();
}

void WriterPool::copyImage(uint64_t offset, uint64_t length, uint32_t chunkBytes) {
    if (inline_ != nullptr) return inline_->copyImage(offset, length, chunkBytes);
    Step &step = add(Step::Copy);
    step.offset = offset;
    step.length = length;
    step.chunkBytes = chunkBytes;
}

void WriterPool::hole(uint64_t length, const std::string &failure) {
    if (inline_ != nullptr) return inline_->hole(length, failure);
    add(Step::Hole, failure).length = length;
}

void WriterPool::damage(const std::string &failure) {
    if (inline_ != nullptr) return inline_->damage(failure);
    add(Step::Damage, failure);
}

void WriterPool::end(const timespec *date, bool cut) {
    if (inline_ != nullptr) return inline_->end(date, cut);
    Step &step = add(Step::End);
    step.hasDate = date != nullptr;
    if (date != nullptr) step.date = *date;
    step.cut = cut;
    fileOpen_ = false;
}

void WriterPool::abandon() {
    if (inline_ != nullptr) return inline_->abandon();
    if (!fileOpen_) return;
    add(Step::Abandon);
    fileOpen_ = false;
}

// A new step at the end of the batch being filled (a spare one, or a new one).
WriterPool::Step &WriterPool::add(uint8_t kind, std::string_view text) {
    if (batch_ == nullptr) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                batch_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (batch_ == nullptr) {
            batch_ = std::make_unique<Batch>();
            batch_->steps.reserve(kBatchSteps);
        }
    }
    Step &step = batch_->steps.emplace_back();
    step.kind = static_cast<Step::Kind>(kind);
    step.textAt = batch_->text.size();
    step.textBytes = text.size();
    batch_->text.append(text);
    return step;
}

// The batch goes to a writer: the one the file in progress is written by, else the one with the
// least to do.
void WriterPool::handBatch() {
    if (batch_ == nullptr || batch_->steps.empty()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t maxBatches = kMaxBatchesPerWriter * writers_.size();
    roomFreed_.wait(lock, [&] { return (bytesInFlight_ < kMaxBytesInFlight && batchesInFlight_ < maxBatches) || !fatal_.empty(); });
    Writer *writer = current_;
    if (writer == nullptr) {
        writer = writers_.front().get();
        for (auto &w : writers_) {
            if (w->queued < writer->queued) writer = w.get();
        }
    }
    bytesInFlight_ += batch_->data.size();
    ++batchesInFlight_;
    ++writer->queued;
    writer->queue.push_back(std::move(batch_));
    writer->wake.notify_one();
    // The next steps of a file begun in this batch go to the same writer.
    current_ = fileOpen_ ? writer : nullptr;
}

void WriterPool::runWriter(Writer &writer) {
    blockInterruptsOnThisThread();
    std::vector<std::string> found;
    std::unique_ptr<FileSteps> sink;
    try {
        sink = std::make_unique<FileSteps>(image_, force_, written_, [&found](const std::string &text) { found.push_back(text); });
    } catch (const ToolError &error) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (fatal_.empty()) fatal_ = error.what();
    }
    for (;;) {
        std::unique_ptr<Batch> batch;
        bool dropping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            writer.wake.wait(lock, [&] { return !writer.queue.empty() || stopping_; });
            if (writer.queue.empty()) break;
            batch = std::move(writer.queue.front());
            writer.queue.pop_front();
            dropping = !fatal_.empty() || sink == nullptr;
        }
        for (const Step &step : batch->steps) {
            if (dropping) {
                // After a failure that ends the extraction nothing more is written; files begun
                // are removed, and their directories let go.
                if (step.kind == Step::Begin) {
                    if (sink != nullptr) sink->abandon();
                    releaseDirectory(step.dir);
                }
                continue;
            }
            try {
                switch (step.kind) {
                case Step::Begin: (void)sink->begin(step.dir, batch->textOf(step)); break;
                case Step::Write: sink->write(batch->data.data() + step.dataAt, step.dataBytes); break;
                case Step::Copy: sink->copyImage(step.offset, step.length, step.chunkBytes); break;
                case Step::Hole: sink->hole(step.length, std::string(batch->textOf(step))); break;
                case Step::Damage: sink->damage(std::string(batch->textOf(step))); break;
                case Step::End: sink->end(step.hasDate ? &step.date : nullptr, step.cut); break;
                case Step::Abandon: sink->abandon(); break;
                }
            } catch (const ToolError &error) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (fatal_.empty()) fatal_ = error.what();
                dropping = true;
            }
        }
        if (sink != nullptr && dropping) sink->abandon();
        const uint64_t bytes = batch->data.size();
        batch->clear();
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::string &text : found) problems_.push_back(std::move(text));
        found.clear();
        spare_.push_back(std::move(batch));
        bytesInFlight_ -= bytes;
        --batchesInFlight_;
        --writer.queued;
        roomFreed_.notify_all();
        allDone_.notify_all();
    }
    if (sink != nullptr) sink->abandon();
}

void WriterPool::report() {
    std::vector<std::string> problems;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        problems.swap(problems_);
    }
    for (const std::string &text : problems) reportError(text);
    if (!problems.empty()) failed_ = true;
}

void WriterPool::check() {
    if (inline_ != nullptr) return;
    report();
    std::string fatal;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        fatal = fatal_;
    }
    if (!fatal.empty()) throw ToolError(fatal);
}

void WriterPool::drain() {
    if (inline_ != nullptr) return;
    handBatch();
    current_ = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        allDone_.wait(lock, [&] { return batchesInFlight_ == 0; });
    }
    check();
}

}  // namespace isokit::tool
