// platform.h -- what the library needs of the operating system, and nothing else touches it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace isokit::platform {

// A 64-bit monotonic count (nanoseconds); the handle is derived from it.
std::uint64_t monotonicCount();

// Converts count UTF-16 units (native order) to the calling thread's LC_CTYPE character set.
// Surrogate pairs are joined; a character the character set cannot represent, and a lone
// surrogate, become '?'. Conversion stops at a zero unit. At most capacity - 1 bytes are written,
// cut only at a character boundary, followed by a NUL (capacity must be at least 1).
// Returns the bytes written, without the NUL.
std::size_t utf16ToLocal(const char16_t *units, std::size_t count, char *out, std::size_t capacity);

// Converts bytes of the calling thread's LC_CTYPE character set to UTF-16 units (native order).
// An invalid or incomplete sequence yields one '?' per byte. Conversion stops at a NUL byte.
// At most capacity units are written (a surrogate pair is never split). Returns the units written.
std::size_t localToUtf16(const char *bytes, std::size_t length, char16_t *out, std::size_t capacity);

// Shows the library's one message: a message box on Windows, a line on standard error elsewhere.
void showMessage(const char *text);

// The SEH catcher (SEH: the structured exception handling of Windows). On Windows a fault inside
// host code (an access violation, a RaiseException) unwinds by the system's own mechanism, which
// knows nothing of C++ destructors; the catcher takes it right around the host code, so that the
// library can unwind its own frames as usual. It catches only while armed: while a fault guard
// runs, which turns the fault into a status, or an entry point without a guard, which raises it
// again for the host once its frames have unwound. Unarmed, a fault goes straight on to the host's
// handlers. Other platforms have no such faults: the catcher just runs the call.
using CatchableCall = void (*)(void *argument);
// Arms (true) or disarms the catcher; returns the previous setting.
bool armSehCatcher(bool armed);
// Runs call(argument), which must not throw. Armed: the catcher is disarmed while call runs (so an
// entry point that call re-enters decides afresh), and a structured exception raised inside it
// ends call, with every frame above the catcher unwound, and makes the result true. Not armed: call
// runs as it is. False when call returned normally.
bool runCatchingSeh(CatchableCall call, void *argument);
// Raises the structured exception that runCatchingSeh caught last again, now non-continuable, for
// the host's handlers; for an entry point without a guard once the library has released what it
// held. Does not return.
[[noreturn]] void raiseCaughtFault();

// Arms the catcher for a scope and restores the previous setting at its end.
class ArmedSehCatcher {
public:
    ArmedSehCatcher() : previous_(armSehCatcher(true)) {}
    ~ArmedSehCatcher() { armSehCatcher(previous_); }
    ArmedSehCatcher(const ArmedSehCatcher &) = delete;
    ArmedSehCatcher &operator=(const ArmedSehCatcher &) = delete;

private:
    bool previous_;
};

}  // namespace isokit::platform
