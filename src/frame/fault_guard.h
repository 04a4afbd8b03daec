// fault_guard.h -- turns a C++ exception thrown by a host callback into a status.
//
// A guard stands only where the library promises one (IsoOpen, IsoListEntries, IsoExtract,
// IsoAddDirectory). Everywhere else an exception from a host callback reaches the host, and the
// library's RAII ownership releases what it held on the way out. Memory-access faults in host
// buffers are not detected on this platform.
#pragma once

#include <utility>

#include "frame/status.h"

namespace isokit {

template <typename Work>
Status guarded(Work &&work) {
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return Status::Fault;
    }
}

// Tells the user, on the platform's one message channel, that the library met a fault it could
// only survive by leaving memory unreleased.
void showFaultMessage(const char *text);

}  // namespace isokit
