// status.h -- the library's status codes, their names, and the choke points that produce them.
#pragma once

#include <cstdint>

#include "isokit.h"

namespace isokit {

// One list makes the enum, the names and the pins against the public header.
#define ISOKIT_STATUS_LIST(X)                                   \
    X(Ok, ISO_OK)                                               \
    X(TooDeep, ISO_TOO_DEEP)                                    \
    X(InvalidArgument, ISO_INVALID_ARGUMENT)                    \
    X(DirectoryTransferFailed, ISO_DIRECTORY_TRANSFER_FAILED)   \
    X(OutOfMemory, ISO_OUT_OF_MEMORY)                           \
    X(ReadFailed, ISO_READ_FAILED)                              \
    X(WriteFailed, ISO_WRITE_FAILED)                            \
    X(Fault, ISO_FAULT)                                         \
    X(NoEntries, ISO_NO_ENTRIES)                                \
    X(BufferTooSmall, ISO_BUFFER_TOO_SMALL)                     \
    X(WrongHandle, ISO_WRONG_HANDLE)                            \
    X(Aborted, ISO_ABORTED)                                     \
    X(NoVolumeDescriptor, ISO_NO_VOLUME_DESCRIPTOR)             \
    X(NotReady, ISO_NOT_READY)                                  \
    X(DescriptorSetEnd, ISO_DESCRIPTOR_SET_END)                 \
    X(WrongMode, ISO_WRONG_MODE)                                \
    X(WrongPhase, ISO_WRONG_PHASE)                              \
    X(UnplacedDirectories, ISO_UNPLACED_DIRECTORIES)

enum class [[nodiscard]] Status : uint32_t {
#define ISOKIT_STATUS_ENUM(name, value) name = value,
    ISOKIT_STATUS_LIST(ISOKIT_STATUS_ENUM)
#undef ISOKIT_STATUS_ENUM
};

// The name of a status ("ReadFailed"), or nullptr for a number that is no status.
const char *statusName(Status status);

inline IsoStatus toC(Status status) { return static_cast<IsoStatus>(status); }

// Logs a refusal with where it was made, in a build with ISOKIT_TRACE_REFUSALS; a breakpoint on
// it stops at every one.
void noteRefusal(const char *what, Status status, const char *file, int line);

// Every refusal of an image that breaks a rule of the format passes through here, and every
// refusal of a host's misuse of an entry point through badArgument: one place to break on or to
// log from. Without ISOKIT_TRACE_REFUSALS each is just its status.
inline Status refused([[maybe_unused]] const char *what, Status status, [[maybe_unused]] const char *file,
                      [[maybe_unused]] int line) {
#if defined(ISOKIT_TRACE_REFUSALS)
    noteRefusal(what, status, file, line);
#endif
    return status;
}
inline Status badImage(Status status, const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
    return refused("image", status, file, line);
}
inline Status badArgument(const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
    return refused("argument", Status::InvalidArgument, file, line);
}

}  // namespace isokit
