// seh_catcher.cc -- the SEH catcher where the platform raises no structured exceptions.
#include <cstdlib>

#include "platform/platform.h"

namespace isokit::platform {

// Nothing to arm: C++ exceptions from host code unwind the library's frames by themselves.
bool armSehCatcher(bool) { return false; }

bool runCatchingSeh(CatchableCall call, void *argument) {
    call(argument);
    return false;
}

// runCatchingSeh never reports a fault here, so nothing is ever kept to raise.
void raiseCaughtFault() { std::abort(); }

}  // namespace isokit::platform
