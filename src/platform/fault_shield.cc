// fault_shield.cc -- the fault shield where the platform raises no structured exceptions.
#include <cstdlib>

#include "platform/platform.h"

namespace isokit::platform {

// Nothing to arm: C++ exceptions from host code unwind the library's frames by themselves.
bool armFaultShield(bool) { return false; }

bool runShielded(ShieldedCall call, void *argument) {
    call(argument);
    return false;
}

// runShielded never reports a fault here, so nothing is ever kept to raise.
void raiseCaughtFault() { std::abort(); }

}  // namespace isokit::platform
