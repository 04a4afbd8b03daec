// status.cc -- names of the status codes, and the log of refusals in a tracing build.
#include "frame/status.h"

#if defined(ISOKIT_TRACE_REFUSALS)
#include <cstdio>

#include "platform/platform.h"
#endif

namespace isokit {

#if defined(ISOKIT_TRACE_REFUSALS)
void noteRefusal(const char *what, Status status, const char *file, int line) {
    char text[512];
    const char *name = statusName(status);
    std::snprintf(text, sizeof text, "isokit: %s refused with %s at %s:%d", what, name != nullptr ? name : "?", file,
                  line);
    platform::showMessage(text);
}
#endif

const char *statusName(Status status) {
    switch (status) {
#define ISOKIT_STATUS_NAME(name, value) \
    case Status::name:                  \
        return #name;
        ISOKIT_STATUS_LIST(ISOKIT_STATUS_NAME)
#undef ISOKIT_STATUS_NAME
    }
    return nullptr;
}

}  // namespace isokit
