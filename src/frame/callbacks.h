// callbacks.h -- the one place where the library calls the host's callbacks.
//
// Each wrapper passes its arguments through unchanged and returns the host's raw 8-bit result.
// Exceptions thrown by the host are not caught here: whether they become a status depends on the
// entry point (see frame/fault_guard.h). Each call runs inside the SEH catcher
// (frame/host_access.h), which under a guard turns a structured exception into HostFault.
#pragma once

#include <cstdint>

#include "isokit.h"

namespace isokit {

// querySessions, or 0 when the host gave none.
std::uint8_t callQuerySessions(IsoSessionTable *table);
// readSectors(sector, count, buffer); buffer holds count * 2048 bytes.
std::uint8_t callReadSectors(std::uint32_t sector, std::uint32_t count, void *buffer);
std::uint8_t callReceiveData(const char *path, const IsoEntryInfo *info, const void *data,
                             std::uint32_t length, std::uint8_t readOk, std::uint8_t continued,
                             std::uint8_t last);
// visitEntry; does nothing when the host gave none.
void callVisitEntry(const char *path, const IsoEntryInfo *info);
std::uint8_t callTransferSectors(std::uint32_t sector, std::uint32_t count, void *buffer,
                                 std::uint8_t direction);

// True while a host callback runs. An entry point the host calls from inside one must not free or
// replace what the running call is using (the context it reads, the list it walks, the counters
// it is about to move): such calls refuse, and change nothing.
bool insideCallback();

inline constexpr std::uint8_t kTransferRead = 0;
inline constexpr std::uint8_t kTransferWrite = 1;

// Reads one 2048-byte directory sector of the image: through readSectors in read mode, through
// transferSectors (read direction) otherwise. True on success.
bool readDirectorySector(std::uint32_t sector, void *buffer);

}  // namespace isokit
