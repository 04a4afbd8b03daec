// structured_raise.h -- structured exceptions for a test callback to raise (32-bit Windows).
#pragma once

#include <windows.h>

#include <cstdint>

namespace isokit::test {

inline constexpr DWORD kRaisedCode = 0xE0150001u;

// RaiseException, continuable, with a code of the application range.
inline void raiseStructuredException() { RaiseException(kRaisedCode, 0, 0, nullptr); }

// A write to the first page, which Windows never maps.
inline void causeAccessViolation() {
    volatile std::uintptr_t unmapped = 16;
    *reinterpret_cast<volatile std::uint8_t *>(unmapped) = 0;
}

}  // namespace isokit::test
