// host_access.h -- runs host code (a callback, or a touch of host memory) inside the fault shield.
//
// A structured exception caught by the shield comes back as HostFault, a C++ exception of the
// library's own, so that every library frame between the shield and the fault guard unwinds with
// its destructors run before the guard turns it into a status. The shield catches only under a
// guard; elsewhere host code runs as it is. A C++ exception thrown by the host code is carried
// across the shield (which must not be unwound through) and rethrown behind it.
#pragma once

#include <exception>
#include <utility>

namespace isokit {

struct HostFault {};

// The platform's shield, for the components above the frame, which never call the platform.
using ShieldedCall = void (*)(void *argument);
// Runs call(argument); true when the shield caught a structured exception in it.
bool runShielded(ShieldedCall call, void *argument);
// Raises again the structured exception the shield caught last (Windows); never returns.
[[noreturn]] void raiseCaughtFault();

// Arms the shield for its lifetime: the shield catches only while a guard stands.
class ArmedShield {
public:
    ArmedShield();
    ~ArmedShield();
    ArmedShield(const ArmedShield &) = delete;
    ArmedShield &operator=(const ArmedShield &) = delete;

private:
    bool previous_;
};

template <typename Work>
auto shielded(Work &&work) -> decltype(work()) {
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
    if (runShielded(&Call::run, &call)) throw HostFault{};
    if (call.thrown) std::rethrow_exception(call.thrown);
    return call.result;
}

}  // namespace isokit
