// fault_guard.cc -- the frame's door to the platform's SEH catcher, and the message shown when
// the library survives a fault of its own.
#include "frame/fault_guard.h"

#include "frame/host_access.h"
#include "platform/platform.h"

namespace isokit {

bool runCatchingSeh(CatchableCall call, void *argument) { return platform::runCatchingSeh(call, argument); }

void raiseCaughtFault() { platform::raiseCaughtFault(); }

ArmedSehCatcher::ArmedSehCatcher() : previous_(platform::armSehCatcher(true)) {}
ArmedSehCatcher::~ArmedSehCatcher() { platform::armSehCatcher(previous_); }

void showFaultMessage(const char *text) { platform::showMessage(text); }

}  // namespace isokit
