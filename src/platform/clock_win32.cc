// clock_win32.cc -- the performance counter behind the handle.
#include <windows.h>

#include "platform/platform.h"

namespace isokit::platform {

std::uint64_t monotonicCount() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

}  // namespace isokit::platform
