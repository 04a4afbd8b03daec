// platform.h -- what the library needs of the operating system, and nothing else touches it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isokit::platform {

// A 64-bit monotonic count (nanoseconds); the handle is derived from it.
std::uint64_t monotonicCount();

// Converts count UTF-16 units (native order) to the calling thread's LC_CTYPE character set.
// Surrogate pairs are joined; a character the character set cannot represent, and a lone
// surrogate, become '?'. Conversion stops at a zero unit. At most capacity - 1 bytes are written,
// cut only at a character boundary, followed by a NUL (capacity must be at least 1).
// Returns the bytes written, without the NUL.
std::size_t utf16ToLocal(const char16_t *units, std::size_t count, char *out, std::size_t capacity);

// Converts bytes of the calling thread's LC_CTYPE character set to UTF-16 units (native order).
// An invalid or incomplete sequence yields one '?' per byte. Conversion stops at a NUL byte.
// At most capacity units are written (a surrogate pair is never split). Returns the units written.
std::size_t localToUtf16(const char *bytes, std::size_t length, char16_t *out, std::size_t capacity);

// Writes a message to standard error on a line of its own; the only text the library shows.
void showMessage(const char *text);

}  // namespace isokit::platform
