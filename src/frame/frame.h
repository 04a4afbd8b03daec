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
// IsoCheckHandle: 3 for handle 0, 12289 when not open, 53 for another handle, else 0.
Status IsoCheckHandle(std::uint32_t handle);

}  // namespace isokit
