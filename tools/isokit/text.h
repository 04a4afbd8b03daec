// text.h -- how the tool writes counts, library statuses, entry kinds, dates and sizes.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "isokit.h"

namespace isokit::tool {

// "1 file", "0 files", "2 directories": noun is the singular.
std::string plural(uint64_t count, std::string_view noun);

// "ReadFailed (10)", the form every message of the tool uses; the name is the header's
// IsoStatusName, so a number the library does not document reads "Unknown (2)".
std::string statusText(IsoStatus status);

// "file", "hidden", "directory" or "other".
const char *kindName(uint8_t kind);
// "'<path>' is neither a file nor a directory in the image (its record is of an unknown kind)",
// for an entry of kind other that a command cannot take; the caller says what became of it.
std::string neitherFileNorDirectory(const std::string &path);
// "2024-05-01 12:30:00 UTC": the recorded fields, which images made here record in UTC.
std::string dateText(const IsoEntryInfo &info);
// The same in RFC 3339 form, "2024-05-01T12:30:00Z".
std::string dateIso8601(const IsoEntryInfo &info);
// The recording date as a time on disk. The image records it as UTC.
timespec recordedTime(const IsoEntryInfo &info);
// Seconds since 1970-01-01 00:00:00 UTC of a date and time in UTC, in the proleptic Gregorian
// calendar; out-of-range months, days and times carry over as timegm would carry them, without
// its time-zone work (the first timegm of a process reads the zone file).
int64_t utcSeconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);
// "1.5 MiB"
std::string humanBytes(uint64_t bytes);

}  // namespace isokit::tool
