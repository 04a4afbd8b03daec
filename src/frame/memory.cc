// memory.cc -- allocation seam over malloc, with the test build's failure injection.
#include "frame/memory.h"

#include <cstdlib>
#include <cstring>

namespace isokit {

#if defined(ISOKIT_TEST_HOOKS)
namespace {
std::uint64_t gCount = 0;
std::uint64_t gFailAt = 0;
bool gFailFrom = false;
// Outstanding blocks; the failAllocation* calls leave it alone, so it stays balanced across
// restarts of the counting.
std::int64_t gLive = 0;
std::size_t gLargest = 0;

// Counts the request before deciding, so refused ones count too. With k = 3, failAllocationAt
// refuses only request 3, while failAllocationsFrom refuses 3, 4 and onwards.
bool injectFailure(std::size_t bytes) {
    ++gCount;
    if (gLargest != 0 && bytes > gLargest) return true;
    if (gFailAt == 0) return false;
    return gFailFrom ? gCount >= gFailAt : gCount == gFailAt;
}
}  // namespace

namespace testhooks {
void failAllocationAt(std::uint64_t k) {
    gCount = 0;
    gFailAt = k;
    gFailFrom = false;
}
void failAllocationsFrom(std::uint64_t k) {
    gCount = 0;
    gFailAt = k;
    gFailFrom = true;
}
void failAllocationsAbove(std::size_t bytes) { gLargest = bytes; }
std::uint64_t allocationCount() { return gCount; }
std::int64_t liveBlocks() { return gLive; }
}  // namespace testhooks
#endif

void *allocateBytes(std::size_t bytes) {
#if defined(ISOKIT_TEST_HOOKS)
    if (injectFailure(bytes)) return nullptr;
    void *block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) ++gLive;
    return block;
#else
    // malloc(0) may return null, which callers would take for memory shortage; asking for one byte
    // keeps null meaning failure alone.
    return std::malloc(bytes == 0 ? 1 : bytes);
#endif
}

void *allocateZeroed(std::size_t bytes) {
    void *block = allocateBytes(bytes);
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

void releaseBytes(void *block) {
#if defined(ISOKIT_TEST_HOOKS)
    // Null never raised the count, so releasing it must not lower it.
    if (block != nullptr) --gLive;
#endif
    std::free(block);
}

}  // namespace isokit
