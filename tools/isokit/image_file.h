// image_file.h -- an image file on disk and the library's sector callbacks over it.
//
// The library reaches the image only through these callbacks: positioned reads and writes of
// whole runs of sectors (ISO_SECTOR_SIZE bytes each), nothing buffered in between. Its callbacks carry no user
// pointer and it keeps one context per process, so the callbacks work on the one active image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "isokit.h"

namespace isokit::tool {

class ImageFile {
public:
    enum class Mode { Read, Build };

    // Opens path for reading; throws ToolError naming the file. Images are only ever opened by
    // name for reading: a build writes through a descriptor of a file it created itself (below).
    explicit ImageFile(const std::string &path);
    // Takes over fd (closed at the end), which messages call label: an image to read (Read), or
    // a build's output, open for reading and writing, where sectors not yet written read as zeros
    // (Build).
    ImageFile(int fd, const std::string &label, Mode mode = Mode::Read);
    ~ImageFile();
    ImageFile(const ImageFile &) = delete;
    ImageFile &operator=(const ImageFile &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    uint64_t sizeBytes() const { return sizeBytes_; }

    // Reads count sectors from sector. A last sector that the file holds only in part is completed
    // with zeros (images whose length is not a whole number of sectors); anything further beyond
    // the end fails.
    bool readSectors(uint32_t sector, uint32_t count, void *buffer);
    // The same for threads beside the one that drives the library: nothing deferred, nothing
    // remembered, the reason of a failure in failure instead of lastFailure().
    bool readSectorsAt(uint32_t sector, uint32_t count, void *buffer, std::string &failure) const;
    bool writeSectors(uint32_t sector, uint32_t count, const void *buffer);

    // Where the last read of sectors began, in bytes (deferred reads included).
    uint64_t lastReadOffset() const { return lastReadOffset_; }
    // Reads up to length bytes at offset, stopping at the end of the file; returns how many were
    // read, or -1 with the reason in lastFailure().
    int64_t readBytes(uint64_t offset, uint64_t length, void *buffer);
    // Up to length bytes at offset, fewer at the end of the file; -1 with err on failure. Touches
    // nothing but the descriptor: safe from several threads at once (the mount's reads).
    int64_t readAll(uint64_t offset, uint64_t length, void *buffer, int &err) const;

    // What the last failed read or write was, for a message ("reading sector 40 of 'a.iso': ...").
    const std::string &lastFailure() const { return lastFailure_; }
    bool anyFailure() const { return !lastFailure_.empty(); }

    // The image will be read front to back (extraction): hints the kernel so, and from now on a
    // read of fewer than kWindowSectors / 2 sectors is served from a window of kWindowSectors read
    // in one go, so that a run of small files back to back in the image takes one read. Several
    // windows, the one used longest ago replaced, follow the directory area and file data that
    // lies in a few places at once (a builder may place a directory's files apart, in an order
    // of its own).
    void adviseSequential();
    // Build: the library reads back the directory sectors it wrote, one at a time; while on, those
    // reads go through the windows too, and every write through writeSectors lands in the windows
    // that hold its sectors, so a window never shows older bytes than the file. Writes made to
    // fd() directly bypass the windows: turn this off (which drops them) before any.
    void cacheReadBack(bool on);

    // Extraction: a read of two or more sectors into `buffer` (the library's chunk buffer, learnt
    // from the first chunk it hands over) is only noted, not made; the consumer of the chunk then
    // moves those bytes from the image to the output file in the kernel (copyDeferred), so the data
    // never passes through user space. nullptr turns this off.
    void deferReadsInto(const void *buffer) { deferBuffer_ = buffer; }
    // Reads of one sector into that buffer are deferred too (file data for other threads to read),
    // not only reads of two or more.
    void deferSingleSectors(bool defer) { deferFromSectors_ = defer ? 1 : 2; }
    const void *deferBuffer() const { return deferBuffer_; }
    // True when the chunk at data is a noted read; gives its offset in the image and clears it.
    bool takeDeferred(const void *data, uint64_t &offset);

    static constexpr uint32_t kWindowSectors = 128;  // 256 KiB
    static constexpr unsigned kWindows = 16;  // 4 MiB at most, allocated as they are first used

private:
    struct Window {
        uint64_t offset = 0;
        uint64_t bytes = 0;  // what it holds; 0: nothing
        uint64_t used = 0;   // when it served a read last, on useClock_
        std::unique_ptr<unsigned char[]> data;
    };
    // Serves a small read from a window, reading one in first where none holds it; false where
    // the window cannot hold the whole read (the end of the file, a failing read): the read is
    // then made on its own, so that its result and failure are exactly those of a plain read.
    bool readThroughWindow(uint64_t offset, uint64_t wanted, void *buffer);
    // The bytes written at offset, copied into every window that holds some of them.
    void updateWindows(uint64_t offset, uint64_t length, const void *buffer);

    // Takes the size of the file (of a block device, its own) from fd_; throws ToolError.
    void measure();

    std::string path_;
    int fd_ = -1;
    bool zeroFillPastEnd_ = false;
    uint64_t sizeBytes_ = 0;
    std::string lastFailure_;
    const void *deferBuffer_ = nullptr;
    uint32_t deferFromSectors_ = 2;
    bool deferredPending_ = false;
    uint64_t deferredOffset_ = 0;
    uint64_t lastReadOffset_ = 0;
    bool readAhead_ = false;
    Window windows_[kWindows];
    unsigned windowCount_ = kWindows;  // the windows this use of the image takes
    uint64_t useClock_ = 0;
};

struct DescriptorSet;

// Warns once on standard error when the image file is shorter than the volume space size its
// primary volume descriptor declares (a truncated copy: some of its files lie past the end).
void warnIfShorterThanDeclared(ImageFile &image, const DescriptorSet &set);

// The image the callbacks below work on; nullptr when none.
void setActiveImage(ImageFile *image);
ImageFile *activeImage();

uint8_t readSectorsCallback(uint32_t sector, uint32_t count, void *buffer);
// How many sectors the library has asked for through readSectorsCallback in this process, served
// from a read-ahead window or not: its work, which the tests hold to the size of the image.
uint64_t sectorsReadByTheLibrary();
uint8_t transferSectorsCallback(uint32_t sector, uint32_t count, void *buffer, uint8_t direction);

}  // namespace isokit::tool
