// local_text.h -- names between UTF-16 and the host's character set, for the reader and the builder.
//
// The conversion itself belongs to the platform layer, whose contract these keep unchanged; they
// are the only doors to it from the components above the frame, which never call the platform.
#pragma once

#include <cstddef>

namespace isokit {

// UTF-16 units (native order) to the thread's LC_CTYPE set, '?' for what it cannot represent,
// NUL-terminated within capacity and cut only at a character boundary; the bytes before the NUL.
std::size_t utf16ToLocal(const char16_t *units, std::size_t count, char *out, std::size_t capacity);

// Bytes of the thread's LC_CTYPE set to UTF-16 units, '?' per invalid byte, stopping at a NUL and
// never splitting a surrogate pair; the units written.
std::size_t localToUtf16(const char *bytes, std::size_t length, char16_t *out, std::size_t capacity);

}  // namespace isokit
