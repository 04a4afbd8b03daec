// fault_guard.cc -- the frame's door to the platform's fault shield, and the message shown when
// the library survives a fault of its own.
#include "frame/fault_guard.h"

#include "frame/host_access.h"
#include "platform/platform.h"

namespace isokit {

bool runShielded(ShieldedCall call, void *argument) { return platform::runShielded(call, argument); }

void raiseCaughtFault() { platform::raiseCaughtFault(); }

ArmedShield::ArmedShield() : previous_(platform::armFaultShield(true)) {}
ArmedShield::~ArmedShield() { platform::armFaultShield(previous_); }

void showFaultMessage(const char *text) { platform::showMessage(text); }

}  // namespace isokit
