// fault_guard.cc -- the message shown when the library survives a fault of its own.
#include "frame/fault_guard.h"

#include "platform/platform.h"

namespace isokit {

void showFaultMessage(const char *text) { platform::showMessage(text); }

}  // namespace isokit
