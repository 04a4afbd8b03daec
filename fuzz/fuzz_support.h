// fuzz_support.h -- what both fuzz targets share: the failure report, the input cursor, the checks.
//
// A broken promise of the library ends the run with abort(), which libFuzzer and the replay
// runner both report as a crash, together with the message printed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "isokit.h"

namespace isokit::fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                      \
    do {                                                                           \
        if (!(condition)) ::isokit::fuzz::fail(#condition, __FILE__, __LINE__);    \
    } while (0)

// What an injected host exception throws; anything else escaping the library is a defect.
struct InjectedThrow : std::runtime_error {
    InjectedThrow() : std::runtime_error("injected host exception") {}
};

// Reads the input front to back; past its end every value is 0 and every span is empty.
class Cursor {
public:
    Cursor(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::size_t left() const { return size_ - at_; }
    bool empty() const { return at_ >= size_; }

    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (std::uint32_t{u16()} << 16);
    }
    // Up to n bytes; fewer at the end of the input.
    const std::uint8_t *take(std::size_t n, std::size_t &got) {
        got = n < left() ? n : left();
        const std::uint8_t *p = data_ + at_;
        at_ += got;
        return p;
    }
    const std::uint8_t *rest(std::size_t &got) { return take(left(), got); }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The longest name the reader hands out: its decode buffer holds 300 bytes.
inline constexpr std::size_t kMaxNameBytes = 300;
// A path joins at most 66 levels of names with backslashes.
inline constexpr std::size_t kMaxPathBytes = 66 * (kMaxNameBytes + 1);
inline constexpr std::uint32_t kMaxChunkBytes = 32768;

inline std::uint64_t entrySize(const IsoEntryInfo &info) {
    return (std::uint64_t{info.sizeHigh} << 32) | info.sizeLow;
}

// The checks every IsoEntryInfo handed to the host must pass, wherever it comes from.
inline void checkEntryInfo(const IsoEntryInfo *info) {
    FUZZ_CHECK(info != nullptr);
    FUZZ_CHECK(info->kind <= ISO_KIND_OTHER);
    // Only a file joined from several extents has a size of more than 32 bits.
    if (info->kind == ISO_KIND_DIRECTORY || info->kind == ISO_KIND_OTHER)
        FUZZ_CHECK(info->sizeLow == 0 && info->sizeHigh == 0);
    const std::size_t n = strnlen(IsoEntryName(info), kMaxNameBytes + 1);
    FUZZ_CHECK(n >= 1 && n <= kMaxNameBytes);
}

inline void checkPath(const char *path) {
    FUZZ_CHECK(path != nullptr);
    FUZZ_CHECK(strnlen(path, kMaxPathBytes + 1) <= kMaxPathBytes);
}

// A nonzero handle that is not the open one.
inline std::uint32_t otherHandle(std::uint32_t handle) { return (handle ^ 1u) != 0 ? handle ^ 1u : 2u; }

// The fuzz targets' entry functions, shared by the libFuzzer mains and the replay runner.
int readImage(const std::uint8_t *data, std::size_t size);
int buildTree(const std::uint8_t *data, std::size_t size);

}  // namespace isokit::fuzz
