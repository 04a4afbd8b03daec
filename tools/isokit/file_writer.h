// file_writer.h -- the library's chunks of each extracted file turned into the steps that write it.
//
// receiveData hands over every file in chunks. A chunk whose read the image file deferred
// (ImageFile::deferReadsInto) joins the run of chunks of the file that lie back to back in the
// image, and the run becomes one kernel copy; a chunk read into memory becomes a write of its
// bytes, an unreadable one a hole of zeros. The writer pool (writer_pool.h) does the steps, on
// this thread or on its writer threads.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "isokit.h"

namespace isokit::tool {

class Progress;
class WriterPool;
struct ExtractDirectory;

class FileWriter {
public:
    // progress advances by every chunk handed over.
    FileWriter(WriterPool &pool, Progress &progress) : pool_(pool), progress_(progress) {}
    ~FileWriter();  // abandons the open file; nothing may throw then
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // Starts the file name in dir; false, the reason reported, when it is not to be written.
    bool open(ExtractDirectory *dir, std::string_view name);
    bool isOpen() const { return open_; }
    // One chunk of the open file, as receiveData hands it over; the receiveData result.
    uint8_t write(const IsoEntryInfo &info, const void *data, uint32_t length, uint8_t readOk, uint8_t last);
    // The walk left the open file before its last chunk (or the extraction ends early): what was
    // written of it is removed.
    void abandon();
    // A problem was reported with a file here (the pool reports those it finds itself).
    bool failed() const { return failed_; }

private:
    void problem(const std::string &text);
    const std::string &label();
    void stopAtImageEnd(uint64_t offset, uint32_t length, uint64_t entrySize);
    void deferChunk(uint64_t offset, uint32_t length);
    void flushRun();

    WriterPool &pool_;
    Progress &progress_;
    bool failed_ = false;
    bool open_ = false;
    std::string label_;  // the open file's path, made only for a message
    ExtractDirectory *dir_ = nullptr;
    std::string name_;
    uint64_t bytes_ = 0;
    // Chunks of the open file handed over as a run: imageOffset.. in the image, whole chunks of
    // chunkBytes but maybe the last.
    struct Run {
        uint64_t imageOffset = 0;
        uint64_t bytes = 0;
        uint32_t chunkBytes = 0;
    } run_;
    std::vector<char> bounce_;  // the part of a chunk before the image's end
};

}  // namespace isokit::tool
