// writer_pool.h -- writing extracted files, on the caller's thread or on a pool of writer threads.
//
// Extraction hands over, file after file, what is to be done on disk: create the file, write
// these bytes, copy this run of the image, leave a hole, date it and close it. With one job each
// step is done at once on the caller's thread, in the order handed over. With more, the steps of
// one file go together to one writer thread, which does them in that order while the caller goes
// on with the next files; at most a fixed amount of file data waits in memory at once.
//
// A file is created directly under its own name, O_CREAT | O_EXCL | O_NOFOLLOW: no temporary, no
// rename and no separate existence check. Only when the name is taken and --force is given does it
// go to a temporary name first, renamed over the old entry once complete. A file that cannot be
// finished is removed (it is the tool's own), and so is every file in progress on an interrupt.
//
// Directories are created by the caller, before any file in them is handed over. Each gets its
// recorded date once the caller has left it and the last of its files is done, so that no later
// file changes it; then its descriptor is closed.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace isokit::tool {

class ImageFile;
class FileSteps;

// A directory on disk that files are extracted into.
struct ExtractDirectory {
    int fd;
    bool ownsFd;  // closed once done with
    bool hasTime;
    timespec time;
    std::string shown;  // where it is, for messages
    std::atomic<uint32_t> holds{1};  // the caller's, and one per file handed over and not yet done
    // Made by this extraction, empty before: a name taken in it is one the image holds twice.
    bool fresh = false;
};

class WriterPool {
public:
    // jobs: 1 for the caller's thread alone, more for that many writer threads. image: what copy
    // steps copy from. force: a name that is taken is replaced.
    WriterPool(unsigned jobs, const ImageFile &image, bool force);
    // Whatever is still in progress is abandoned: files not created are not, files not complete
    // are removed.
    ~WriterPool();
    WriterPool(const WriterPool &) = delete;
    WriterPool &operator=(const WriterPool &) = delete;

    // With writer threads every read of file data is best left to them (ImageFile::deferReadsInto
    // of single sectors too), so that this thread never copies a file's bytes.
    bool threaded() const { return inline_ == nullptr; }

    // A directory to write files into; fd is closed at the end when ownsFd.
    ExtractDirectory *openDirectory(int fd, bool ownsFd, bool hasTime, const timespec &time, const std::string &shown);
    // The caller is done with dir: it gets its date and is closed once its files are done.
    void leaveDirectory(ExtractDirectory *dir);

    // The steps of one file, in order. begin is false, the reason reported, when the file is known
    // not to be written (with one job only: writers tell later).
    bool begin(ExtractDirectory *dir, std::string_view name);
    void write(const void *bytes, size_t length);
    // length bytes of the image from offset, read in the kernel where it can; where it cannot, in
    // chunks of chunkBytes, and a chunk that cannot be read becomes zeros (the file is damaged).
    void copyImage(uint64_t offset, uint64_t length, uint32_t chunkBytes);
    // length bytes that could not be read: a hole of zeros; failure: why, for the message.
    void hole(uint64_t length, const std::string &failure);
    // The file is damaged (failure: why) without a hole: it gets no date.
    void damage(const std::string &failure);
    // The file is complete: date (nullptr: none) is set unless the file is damaged or cut (the
    // image ended inside it), then it is closed.
    void end(const timespec *date, bool cut);
    // The file will get no more steps and is removed, with what was written of it.
    void abandon();

    // Waits until every step handed over is done; reports what the writers found on the way.
    // Throws ToolError when one met a failure that ends the extraction (a write that failed).
    void drain();
    // Throws ToolError when a writer met a failure that ends the extraction; reports the problems
    // found so far.
    void check();
    // A problem was reported (the extraction exits 1).
    bool failed() const { return failed_; }
    // How many files took their own names so far.
    uint64_t written() const { return written_.load(); }

private:
    struct Step;
    struct Batch;
    struct Writer;

    Step &add(uint8_t kind, std::string_view text = {});
    void handBatch();
    void runWriter(Writer &writer);
    void report();

    const ImageFile &image_;
    bool force_;
    bool failed_ = false;
    std::atomic<uint64_t> written_{0};
    std::unique_ptr<FileSteps> inline_;  // one job: the steps are done at once, here

    // With writer threads: the steps not yet given to a writer gather in batch_.
    std::vector<std::unique_ptr<Writer>> writers_;
    std::unique_ptr<Batch> batch_;
    Writer *current_ = nullptr;  // the writer of the file in progress, once a batch with its start went
    bool fileOpen_ = false;      // a file is begun and not ended
    std::mutex mutex_;  // guards what follows, and each writer's queue
    std::condition_variable roomFreed_;
    std::condition_variable allDone_;
    std::vector<std::unique_ptr<Batch>> spare_;  // done batches, to be filled again
    uint64_t bytesInFlight_ = 0;
    uint64_t batchesInFlight_ = 0;
    std::vector<std::string> problems_;  // from the writers, not yet reported
    std::string fatal_;                  // the first failure that ends the extraction
    bool stopping_ = false;
};

}  // namespace isokit::tool
