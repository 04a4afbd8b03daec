// seh_catcher_win32.cc -- catches a structured exception raised inside host code (32-bit Windows).
//
// gcc has no __try, and its C++ exceptions (DWARF-2 unwinding) never see structured exceptions, so
// the catcher registers an exception frame by hand: an EXCEPTION_REGISTRATION record on the stack,
// linked in at FS:[0], around one call of host code. Its handler keeps a copy of the exception,
// lets RtlUnwind run the unwind handlers of every frame registered above (the host's own __try
// blocks, if any), and resumes at the catcher's exit with the stack and the callee-saved registers
// as they were on entry, as a compiler's __except block does. The frames skipped that way are host
// code and the callee of the caught call, which own nothing of the library's; the library's own
// frames lie below the catcher and unwind as C++ frames afterwards. Where no guard stands, the kept
// exception is then raised again for the host (raiseCaughtFault).
#include <windows.h>

#include "platform/platform.h"

#if !defined(__i386__)
#error "the hand-registered exception frame is the 32-bit x86 mechanism"
#endif

extern "C" {
// int sehCatcherEnter(CatchableCall call, void *argument): 0 when call returned, 1 after a fault.
int isokitSehCatcherEnter(isokit::platform::CatchableCall call, void *argument);
}

// The record, from the stack pointer up, while call runs:
//   0  previous record (FS:[0] on entry)
//   4  handler
//   8  edi, esi, ebx, ebp of the caller, then the return address
// The handler, cdecl (record, establisher frame, context, dispatcher context), returns 1
// (ExceptionContinueSearch) for an unwind pass; otherwise it does not return: it keeps the
// exception, unwinds the frames above with RtlUnwind, puts the stack pointer back at the record
// and leaves through the catcher's exit with the result 1.
asm(R"(
    .text
    .p2align 4
    .globl _isokitSehCatcherEnter
    .def _isokitSehCatcherEnter; .scl 2; .type 32; .endef
_isokitSehCatcherEnter:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $_isokitSehCatcherHandler
    pushl %fs:0
    movl %esp, %fs:0
    pushl 12(%ebp)
    call *8(%ebp)
    addl $4, %esp
    xorl %eax, %eax
_isokitSehCatcherExit:
    movl (%esp), %ecx
    movl %ecx, %fs:0
    addl $8, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .p2align 4
    .def _isokitSehCatcherHandler; .scl 3; .type 32; .endef
_isokitSehCatcherHandler:
    movl 4(%esp), %eax
    testl $6, 4(%eax)
    jnz 1f
    movl 8(%esp), %ecx
    pushl %ecx
    pushl %eax
    call _isokitSehCatcherKeep
    popl %eax
    movl (%esp), %ecx
    pushl $0
    pushl %eax
    pushl $2f
    pushl %ecx
    call _RtlUnwind@16
2:
    movl (%esp), %esp
    cld
    movl $1, %eax
    jmp _isokitSehCatcherExit
1:
    movl $1, %eax
    ret
)");

namespace {

// The exception the catcher caught last: what raiseCaughtFault raises again.
EXCEPTION_RECORD gCaught{};

}  // namespace

// Called by the handler, before anything is unwound, while the record is still the system's.
extern "C" void isokitSehCatcherKeep(const EXCEPTION_RECORD *record) {
    gCaught = *record;
    gCaught.ExceptionRecord = nullptr;  // the chain lives on a stack that is about to be left
    if (gCaught.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS) gCaught.NumberParameters = EXCEPTION_MAXIMUM_PARAMETERS;
}

namespace isokit::platform {

namespace {
bool gArmed = false;
}  // namespace

bool armSehCatcher(bool armed) {
    const bool previous = gArmed;
    gArmed = armed;
    return previous;
}

bool runCatchingSeh(CatchableCall call, void *argument) {
    if (!gArmed) {
        call(argument);
        return false;
    }
    gArmed = false;
    const bool faulted = isokitSehCatcherEnter(call, argument) != 0;
    gArmed = true;
    return faulted;
}

void raiseCaughtFault() {
    // Non-continuable: the instruction that faulted is gone with its frame, there is nothing to
    // continue at.
    RaiseException(gCaught.ExceptionCode, EXCEPTION_NONCONTINUABLE, gCaught.NumberParameters,
                   gCaught.ExceptionInformation);
    // A handler that continues a non-continuable exception gets another one; control never comes back.
    for (;;) RaiseException(static_cast<DWORD>(EXCEPTION_NONCONTINUABLE_EXCEPTION), EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

}  // namespace isokit::platform
