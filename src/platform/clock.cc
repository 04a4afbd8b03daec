// clock.cc -- the monotonic counter behind the handle.
#include <time.h>

#include "platform/platform.h"

namespace isokit::platform {

std::uint64_t monotonicCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace isokit::platform
