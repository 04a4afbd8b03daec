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

// Every refusal of a hostile image passes through here: one place to break on or to log from.
inline Status badImage(Status status) { return status; }
// Likewise for a host's misuse of an entry point.
inline Status badArgument() { return Status::InvalidArgument; }

}  // namespace isokit
