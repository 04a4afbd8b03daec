// status_printer.h -- GoogleTest prints the library's statuses by name and its totals by field.
#pragma once

#include <cstdint>
#include <ostream>

#include "frame/status.h"
#include "isokit.h"

namespace isokit {

inline void PrintTo(Status status, std::ostream *os) {
    const char *name = statusName(status);
    *os << (name != nullptr ? name : "?") << " (" << static_cast<std::uint32_t>(status) << ")";
}

}  // namespace isokit

// IsoTreeTotals is the host's C record, declared at global scope: its printer and comparison
// stand there too, where GoogleTest finds them.
inline bool operator==(const IsoTreeTotals &a, const IsoTreeTotals &b) {
    return a.fileCount == b.fileCount && a.directoryCount == b.directoryCount && a.byteCount == b.byteCount;
}
inline void PrintTo(const IsoTreeTotals &totals, std::ostream *os) {
    *os << "{" << totals.fileCount << " files, " << totals.directoryCount << " directories, " << totals.byteCount
        << " bytes}";
}
