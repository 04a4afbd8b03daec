// local_text.cc -- the reader's and the builder's way to the platform's character-set conversion.
#include "frame/local_text.h"

#include "platform/platform.h"

namespace isokit {

std::size_t utf16ToLocal(const char16_t *units, std::size_t count, char *out, std::size_t capacity) {
    return platform::utf16ToLocal(units, count, out, capacity);
}

std::size_t localToUtf16(const char *bytes, std::size_t length, char16_t *out, std::size_t capacity) {
    return platform::localToUtf16(bytes, length, out, capacity);
}

}  // namespace isokit
