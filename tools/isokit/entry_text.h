// entry_text.h -- how the tool prints an entry's kind, size and recording date.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>

#include "isokit.h"

namespace isokit::tool {

// "file", "hidden", "directory" or "other".
const char *kindName(uint8_t kind);
// "2024-05-01 12:30:00 UTC": the recorded fields, which images made here record in UTC.
std::string dateText(const IsoEntryInfo &info);
// The same in RFC 3339 form, "2024-05-01T12:30:00Z".
std::string dateIso8601(const IsoEntryInfo &info);
// The recording date as a time on disk. The image records it as UTC.
timespec recordedTime(const IsoEntryInfo &info);
// "1.5 MiB"
std::string humanBytes(uint64_t bytes);

}  // namespace isokit::tool
