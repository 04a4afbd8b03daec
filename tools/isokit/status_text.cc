// status_text.cc -- names of the library's status codes, as documented in isokit.h.
#include "status_text.h"

#include <fmt/format.h>

namespace isokit::tool {

const char *statusName(IsoStatus status) {
    switch (status) {
        case ISO_OK: return "Ok";
        case ISO_TOO_DEEP: return "TooDeep";
        case ISO_INVALID_ARGUMENT: return "InvalidArgument";
        case ISO_DIRECTORY_TRANSFER_FAILED: return "DirectoryTransferFailed";
        case ISO_OUT_OF_MEMORY: return "OutOfMemory";
        case ISO_READ_FAILED: return "ReadFailed";
        case ISO_WRITE_FAILED: return "WriteFailed";
        case ISO_FAULT: return "Fault";
        case ISO_NO_ENTRIES: return "NoEntries";
        case ISO_BUFFER_TOO_SMALL: return "BufferTooSmall";
        case ISO_WRONG_HANDLE: return "WrongHandle";
        case ISO_ABORTED: return "Aborted";
        case ISO_NO_VOLUME_DESCRIPTOR: return "NoVolumeDescriptor";
        case ISO_NOT_READY: return "NotReady";
        case ISO_DESCRIPTOR_SET_END: return "DescriptorSetEnd";
        case ISO_WRONG_MODE: return "WrongMode";
        case ISO_WRONG_PHASE: return "WrongPhase";
        case ISO_UNPLACED_DIRECTORIES: return "UnplacedDirectories";
        default: return "Unknown";
    }
}

std::string statusText(IsoStatus status) { return fmt::format("{} ({})", statusName(status), status); }

}  // namespace isokit::tool
