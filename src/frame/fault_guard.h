// fault_guard.h -- turns a C++ exception thrown by a host callback into a status, and hands a
// structured exception on to the host where no guard stands.
//
// A guard stands only where the library promises one (IsoOpen, IsoListEntries, IsoExtract,
// IsoAddDirectory). Everywhere else an exception from a host callback reaches the host, and the
// library's RAII ownership releases what it held on the way out. On Windows the guard also arms
// the SEH catcher, through which host code runs (frame/host_access.h): a fault in a callback or in
// host memory then arrives here as a C++ exception as well.
#pragma once

#include <utility>

#include "frame/host_access.h"
#include "frame/status.h"

namespace isokit {

template <typename Work>
Status guarded(Work &&work) {
    const ArmedSehCatcher armed;
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return Status::Fault;
    }
}

// For the entry points without a guard that run host code. A C++ exception from a callback passes
// through untouched. A structured exception (Windows) is caught by the catcher, every library frame
// unwinds as it would for a C++ exception, releasing what it held, and then the same exception
// (code and parameters) is raised again from here, for the host's handlers.
template <typename Work>
Status passedOn(Work &&work) {
    Status status = Status::Ok;
    bool faulted = false;
    {
        const ArmedSehCatcher armed;
        try {
            status = std::forward<Work>(work)();
        } catch (const HostFault &) {
            faulted = true;
        }
    }
    // Raised outside the handler and the armed scope: nothing of the C++ exception is left behind.
    if (faulted) raiseCaughtFault();
    return status;
}

// Tells the user, on the platform's one message channel, that the library met a fault it could
// only survive by leaving memory unreleased.
void showFaultMessage(const char *text);

}  // namespace isokit
