// file_writer.h -- the files of an extraction written from the library's chunks, one at a time.
//
// Each file is written under a temporary name in its directory and takes its own name once its
// last byte is there, so an interrupted or failed extraction never leaves a partial file that
// looks complete. Chunks whose reads the image file deferred (ImageFile::deferReadsInto) go from
// the image to the file in the kernel, a run of them back to back in one copy.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "isokit.h"

namespace isokit::tool {

class Progress;

// The recording date as a time on disk. The image records it as UTC.
timespec recordedTime(const IsoEntryInfo &info);

class FileWriter {
public:
    // force: replace files that exist already. progress advances by every chunk written.
    FileWriter(bool force, Progress &progress) : force_(force), progress_(progress) {}
    ~FileWriter();  // abandons the open file; nothing may throw then
    FileWriter(const FileWriter &) = delete;
    FileWriter &operator=(const FileWriter &) = delete;

    // Starts the file name in the directory at dirFd (its path label, for messages); false, the
    // reason reported, when it is not to be written.
    bool open(int dirFd, std::string_view name, const std::string &label);
    bool isOpen() const { return fd_ >= 0; }
    // One chunk of the open file, as receiveData hands it over; the receiveData result.
    uint8_t write(const IsoEntryInfo &info, const void *data, uint32_t length, uint8_t readOk, uint8_t last);
    // The walk left the open file before its last chunk (or the extraction ends early): what was
    // written of it is removed.
    void abandon();
    // A problem was reported with a file.
    bool failed() const { return failed_; }

private:
    void problem(const std::string &text);
    void stopAtImageEnd(uint64_t offset, uint32_t length, uint64_t entrySize);
    void writeChunk(const char *bytes, size_t length);
    void deferChunk(uint64_t offset, uint32_t length);
    void flushRun();
    void rewriteRun(uint64_t moved);
    void finish(const IsoEntryInfo *info);
    void commit();

    bool force_;
    Progress &progress_;
    bool failed_ = false;
    int fd_ = -1;
    int dirFd_ = -1;
    std::string temporary_;  // the open file's name until it is complete
    std::string name_;
    std::string label_;
    uint64_t bytes_ = 0;
    bool damaged_ = false;
    // Chunks of the open file not yet written: imageOffset.. in the image, whole chunks of
    // chunkBytes but maybe the last.
    struct Run {
        uint64_t imageOffset = 0;
        uint64_t bytes = 0;
        uint32_t chunkBytes = 0;
    } run_;
    bool kernelCopy_ = true;
    std::vector<char> bounce_;  // for what the kernel copy could not move
};

}  // namespace isokit::tool
