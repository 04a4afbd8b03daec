// system_io.h -- writes on a file descriptor that go on after EINTR and short counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isokit::tool {

// Writes all length bytes at the descriptor's offset; false with errno on failure (ENOSPC for a
// write that takes nothing).
bool writeAll(int fd, const void *bytes, size_t length);
// The same at offset, the descriptor's own offset left alone.
bool writeAllAt(int fd, const void *bytes, size_t length, uint64_t offset);

}  // namespace isokit::tool
