// frame.h -- opening, closing and the open check that guards every entry point.
#pragma once

#include <cstdint>

#include "frame/context.h"
#include "frame/status.h"

namespace isokit {

// The volume descriptor scan that a read-mode open runs; supplied by the reader, which the frame
// does not depend on.
using ScanFunction = Status (*)();

// IsoOpen: returns the handle, or 0.
std::uint32_t openLibrary(const IsoConfig *config, std::uint8_t format, const IsoBuildOptions *options,
                          ScanFunction scan);
// IsoClose.
Status closeLibrary();
// IsoCheckHandle: ISO_INVALID_ARGUMENT for handle 0, ISO_NOT_READY when not open, ISO_WRONG_HANDLE
// for another handle, else ISO_OK.
Status IsoCheckHandle(std::uint32_t handle);

}  // namespace isokit
