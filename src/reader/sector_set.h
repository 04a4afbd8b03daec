// sector_set.h -- a set of sector numbers, for the directory sectors one walk has taken records from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/memory.h"

namespace isokit::reader {

// Open addressing over sector numbers + 1 (0 marks a free slot), doubled whenever it is half full.
// Every slot comes through the memory seam, so running out is a status, not an exception.
class SectorSet {
public:
    SectorSet() = default;
    SectorSet(const SectorSet &) = delete;
    SectorSet &operator=(const SectorSet &) = delete;

    bool empty() const { return used_ == 0; }
    bool contains(std::uint64_t sector) const {
        if (slots_ == nullptr) return false;
        for (std::size_t i = home(key(sector), mask_);; i = (i + 1) & mask_) {
            if (slots_.get()[i] == 0) return false;
            if (slots_.get()[i] == key(sector)) return true;
        }
    }
    // False when memory runs out.
    // Inserts every sector of [first, end); false when memory ran out on the way.
    bool insertRange(std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t s = first; s < end; ++s) {
            if (!insert(s)) return false;
        }
        return true;
    }

    bool insert(std::uint64_t sector) {
        if (contains(sector)) return true;
        if ((used_ + 1) * 2 > capacity() && !rehash(capacity() == 0 ? 64 : capacity() * 2)) return false;
        place(slots_.get(), mask_, key(sector));
        ++used_;
        return true;
    }

private:
    static std::uint64_t key(std::uint64_t sector) { return sector + 1; }
    static std::size_t home(std::uint64_t k, std::size_t mask) {
        return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    }
    static void place(std::uint64_t *slots, std::size_t mask, std::uint64_t k) {
        std::size_t i = home(k, mask);
        while (slots[i] != 0 && slots[i] != k) i = (i + 1) & mask;
        slots[i] = k;
    }
    std::size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
    bool rehash(std::size_t capacity) {
        Owned<std::uint64_t> bigger(static_cast<std::uint64_t *>(allocateZeroed(capacity * sizeof(std::uint64_t))));
        if (bigger == nullptr) return false;
        for (std::size_t i = 0; i < this->capacity(); ++i) {
            if (slots_.get()[i] != 0) place(bigger.get(), capacity - 1, slots_.get()[i]);
        }
        slots_ = std::move(bigger);
        mask_ = capacity - 1;
        return true;
    }

    Owned<std::uint64_t> slots_;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
};

}  // namespace isokit::reader
