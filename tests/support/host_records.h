// host_records.h -- the records a host exchanges with the library, made and read back by tests.
//
// IsoBuildEntry arrays for IsoAddDirectory are packed as a host packs them, with isokit.h's
// IsoPackBuildEntry, whose bytes a test of its own pins. IsoVolumeText for the descriptors, and the
// IsoEntryInfo records of a listing or of a callback, are written and decoded byte by byte at the
// offsets isokit.h documents, never through the library's own helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "isokit.h"

namespace isokit::test {

// One element of an IsoAddDirectory array, before packing. The date is 2007-06-15 12:30:45
// unless a test sets another.
struct EntryRow {
    std::string name;
    std::uint8_t kind = ISO_KIND_FILE;
    std::uint32_t size = 0;
    std::uint16_t year = 2007;
    std::uint8_t month = 6, day = 15, hour = 12, minute = 30, second = 45;
};

// The elements back to back, each 14 + n bytes, as a host hands them over. Never empty storage,
// so data() is a valid pointer even for no element.
std::vector<std::uint8_t> pack(const std::vector<EntryRow> &entries);

// The texts cut to their slots, the rest of each slot zero.
IsoVolumeText volumeText(const std::string &date, const std::string &volumeId, const std::string &applicationId);

// One IsoEntryInfo record, decoded.
struct ListedEntry {
    std::string name;
    std::uint8_t kind = 0;
    std::uint64_t size = 0;
    std::uint16_t year = 0;
    std::uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const ListedEntry &) const = default;
};
void PrintTo(const ListedEntry &entry, std::ostream *os);

// Decodes the record at bytes (13 header bytes and a NUL-terminated name).
ListedEntry decodeEntry(const void *bytes);
// Decodes a listing of records standing back to back; the records must fill it exactly.
std::vector<ListedEntry> decodeListing(const std::uint8_t *bytes, std::size_t size);
std::vector<ListedEntry> decodeListing(const std::vector<std::uint8_t> &listing);
// Names of the entries, in order.
std::vector<std::string> namesOf(const std::vector<ListedEntry> &entries);

}  // namespace isokit::test
