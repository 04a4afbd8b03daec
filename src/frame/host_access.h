// host_access.h -- runs host code (a callback, or a touch of host memory) inside the SEH catcher.
//
// A structured exception caught by the catcher comes back as HostFault, a C++ exception of the
// library's own, so that every library frame between the catcher and the fault guard unwinds with
// its destructors run before the guard turns it into a status. The catcher is armed only under a
// guard; elsewhere host code runs as it is. A C++ exception thrown by the host code is carried
// across the catcher (which must not be unwound through) and rethrown behind it.
#pragma once

#include <exception>
#include <utility>

namespace isokit {

struct HostFault {};

// The platform's catcher, for the components above the frame, which never call the platform.
using CatchableCall = void (*)(void *argument);
// Runs call(argument); true when the catcher caught a structured exception in it.
bool runCatchingSeh(CatchableCall call, void *argument);
// Raises again the structured exception the catcher caught last (Windows); never returns.
[[noreturn]] void raiseCaughtFault();

// Arms the catcher for its lifetime: it catches only while a guard stands.
class ArmedSehCatcher {
public:
    ArmedSehCatcher();
    ~ArmedSehCatcher();
    ArmedSehCatcher(const ArmedSehCatcher &) = delete;
    ArmedSehCatcher &operator=(const ArmedSehCatcher &) = delete;

private:
    bool previous_;
};

template <typename Work>
auto catchingSeh(Work &&work) -> decltype(work()) {
    using Result = decltype(work());
    struct Call {
        Work *work;
        Result result{};
        std::exception_ptr thrown;
        static void run(void *self) noexcept {
            auto *call = static_cast<Call *>(self);
            try {
                call->result = (*call->work)();
            } catch (...) {
                call->thrown = std::current_exception();
            }
        }
    } call{&work, Result{}, nullptr};
    if (runCatchingSeh(&Call::run, &call)) throw HostFault{};
    if (call.thrown) std::rethrow_exception(call.thrown);
    return call.result;
}

}  // namespace isokit
