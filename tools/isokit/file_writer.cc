// file_writer.cc -- one extracted file after the other, its chunks as writes, kernel copies and holes.
#include "file_writer.h"

#include <algorithm>

#include "image_file.h"
#include "messages.h"
#include "paths.h"
#include "progress.h"
#include "session.h"
#include "text.h"
#include "writer_pool.h"

namespace isokit::tool {

FileWriter::~FileWriter() {
    run_ = Run{};  // unwinding: what was not written stays unwritten
    abandon();
}

void FileWriter::problem(const std::string &text) {
    reportError(text);
    failed_ = true;
}

const std::string &FileWriter::label() {
    label_ = joinPath(dir_->shown, name_);
    return label_;
}

bool FileWriter::open(ExtractDirectory *dir, std::string_view name) {
    abandon();
    dir_ = dir;
    name_.assign(name);
    if (isUnsafeName(name)) {
        // The name escaped as listings show it: a '/' inside it must not read as a path here.
        problem(fmt::format("skipping file with unsafe name {}", quote(joinPath(dir_->shown, escapeName(name_)))));
        return false;
    }
    bytes_ = 0;
    open_ = pool_.begin(dir, name);
    return open_;
}

uint8_t FileWriter::write(const IsoEntryInfo &info, const void *data, uint32_t length, uint8_t readOk, uint8_t last) {
    ImageFile *image = activeImage();
    uint64_t imageOffset = 0;
    bool deferred = false;
    if (image != nullptr && length > 0) {
        deferred = image->takeDeferred(data, imageOffset);
        if (!deferred) imageOffset = image->lastReadOffset();
        if (imageOffset + length > image->sizeBytes()) {
            stopAtImageEnd(imageOffset, length, viewEntry(&info).size);
            return ISO_DATA_SKIP_REST;
        }
    }
    if (deferred) {
        deferChunk(imageOffset, length);
    } else if (readOk || length == 0) {
        flushRun();
        pool_.write(data, length);
        if (image != nullptr && data != nullptr && length > 0) image->deferReadsInto(data);
    } else {
        // Unreadable sectors: keep the file's length, leave a hole of zeros.
        flushRun();
        pool_.hole(length, image != nullptr ? image->lastFailure() : std::string());
    }
    bytes_ += length;
    progress_.advance(length);
    if (last) {
        flushRun();
        const timespec time = recordedTime(info);
        pool_.end(&time, false);
        open_ = false;
    }
    return ISO_DATA_GO_ON;
}

// The image ends inside this chunk: what it holds is written, the rest of the file is not there,
// and the file stops at the image's end, without a date.
void FileWriter::stopAtImageEnd(uint64_t offset, uint32_t length, uint64_t entrySize) {
    flushRun();
    ImageFile &image = *activeImage();
    const uint64_t held = offset < image.sizeBytes() ? std::min<uint64_t>(length, image.sizeBytes() - offset) : 0;
    bounce_.resize(static_cast<size_t>(held));
    const int64_t got = held > 0 ? image.readBytes(offset, held, bounce_.data()) : 0;
    if (got < 0) pool_.damage(image.lastFailure());
    if (got > 0) pool_.write(bounce_.data(), static_cast<size_t>(got));
    bytes_ += got > 0 ? static_cast<uint64_t>(got) : 0;
    problem(fmt::format("{}: {} past the end of the image; written up to it ({} of {})", quote(label()), plural(entrySize - bytes_, "byte"),
                        bytes_, plural(entrySize, "byte")));
    pool_.end(nullptr, true);
    open_ = false;
}

// A chunk whose read was deferred: it joins the run of chunks of this file that lie back to back
// in the image, and the run goes to the file in one kernel copy when it ends.
void FileWriter::deferChunk(uint64_t offset, uint32_t length) {
    if (run_.bytes > 0 && (offset != run_.imageOffset + run_.bytes || run_.bytes % run_.chunkBytes != 0)) flushRun();
    if (run_.bytes == 0) {
        run_.imageOffset = offset;
        run_.chunkBytes = length;
    }
    run_.bytes += length;
}

void FileWriter::flushRun() {
    if (run_.bytes == 0) return;
    const Run run = run_;
    run_ = Run{};
    pool_.copyImage(run.imageOffset, run.bytes, run.chunkBytes);
}

void FileWriter::abandon() {
    if (!open_) return;
    run_ = Run{};
    open_ = false;
    pool_.abandon();
}

}  // namespace isokit::tool
