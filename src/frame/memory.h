// memory.h -- the library's one allocation seam: every block it takes comes from here.
//
// Allocation failure is a status (OutOfMemory), never an exception, so nothing in the library uses
// operator new or an allocating standard container. Test builds (ISOKIT_TEST_HOOKS) can fail the
// k-th allocation to prove that every failure path releases what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace isokit {

// Returns nullptr when the memory cannot be had. The block is not initialised.
void *allocateBytes(std::size_t bytes);
// Returns a zero-filled block, or nullptr.
void *allocateZeroed(std::size_t bytes);
void releaseBytes(void *block);

struct ReleaseDeleter {
    void operator()(void *block) const { releaseBytes(block); }
};
// A block owned through allocateBytes; released on every exit, exceptions included.
template <typename T>
using Owned = std::unique_ptr<T, ReleaseDeleter>;

#if defined(ISOKIT_TEST_HOOKS)
namespace testhooks {
// Fail the k-th allocation from now on (1-based); 0 fails none. Counting restarts at each call.
void failAllocationAt(std::uint64_t k);
// Fail every allocation from the k-th on (1-based); 0 fails none.
void failAllocationsFrom(std::uint64_t k);
// Fail every allocation of more than bytes bytes, as memory pressure would; 0 lifts the limit.
// Independent of the counting above.
void failAllocationsAbove(std::size_t bytes);
// Allocations made since the last failAllocation* call.
std::uint64_t allocationCount();
// Blocks currently held by the library.
std::int64_t liveBlocks();
}  // namespace testhooks
#endif

}  // namespace isokit
