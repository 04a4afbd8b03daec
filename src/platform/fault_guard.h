// fault_guard.h -- turns a C++ exception thrown by a host callback into a status.
//
// A guard stands only where the library promises one (IsoOpen, IsoListEntries, IsoExtract,
// IsoAddDirectory). Everywhere else an exception from a host callback reaches the host, and the
// library's RAII ownership releases what it held on the way out. On Windows the guard also arms
// the structured-exception shield, through which host code runs (frame/host_access.h): a fault in
// a callback or in host memory then arrives here as a C++ exception as well.
#pragma once

#include <utility>

#include "frame/status.h"
#include "platform/platform.h"

namespace isokit::platform {

template <typename Work>
Status guarded(Work &&work) {
    const ArmedShield armed;
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return Status::Fault;
    }
}

}  // namespace isokit::platform
