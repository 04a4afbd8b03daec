// reader.h -- what the image reader offers the entry points and the builder.
//
// Every function here runs after the entry point's handle check; each then tests its own
// arguments, the mode and the state it needs, in the order its entry point documents.
#pragma once

#include <cstdint>

#include "format/bytes.h"
#include "frame/context.h"
#include "frame/read_back_interface.h"
#include "frame/status.h"

namespace isokit::reader {

// ---- Volume descriptor scan (run once by a read-mode IsoOpen) ----
// ISO_OK when the root directory was read; else ISO_NO_VOLUME_DESCRIPTOR, ISO_READ_FAILED, or the
// directory reader's status.
Status IsoScanVolumeDescriptors();
// What one sector of the descriptor set is to the scan.
enum class DescriptorClass : std::uint8_t {
    Recorded,       // a primary or Joliet descriptor: format and nameMode now say which
    PassedOver,     // a boot record, a volume partition descriptor, another supplementary one
    EndsSet,        // the set terminator, or a second primary descriptor
    NotDescriptor,  // no "CD001", or a type this library does not know
};
DescriptorClass IsoClassifyDescriptor(format::Bytes sector);

// ---- Directory reader and navigation ----
class SectorSet;

// Reads the directory whose first sector (as recorded) is sector and, on success, installs it as
// the current entry list and records sector in levelSectors[depth]. ISO_OK, ISO_READ_FAILED,
// ISO_NO_ENTRIES or ISO_NOT_READY (no name mode, a loop over the current list is running host
// callbacks, or any callback is running); on any other result than ISO_OK the context is
// unchanged. Reads one sector per callback, through readSectors in read mode and transferSectors
// otherwise. With claims (a walk's), the directory ends before a sector in it, and the sectors it
// read are added to it (also with ISO_NO_ENTRIES); ISO_OUT_OF_MEMORY when that runs out of memory.
Status IsoReadDirectory(std::uint32_t sector, SectorSet *claims = nullptr);
// One level down into the first subdirectory of the current list named exactly name: ISO_OK,
// ISO_TOO_DEEP (the current directory is already at the deepest level), ISO_READ_FAILED,
// ISO_NO_ENTRIES, ISO_NOT_READY (as the reader).
// How many records the directory reader has left out so far because their node could not be
// allocated (it reads on without them, and reports no status for it). A caller that must know its
// read-back is complete compares the count before and after.
std::uint64_t recordsLeftOut();
Status IsoEnterSubdirectory(const char *name);
// Back to the directory at depth (level & 0xFF) of the current path: ISO_OK, ISO_INVALID_ARGUMENT,
// ISO_READ_FAILED, ISO_NO_ENTRIES, ISO_NOT_READY.
Status IsoGoToLevel(std::uint32_t level);
Status getLevel(std::int32_t *depthOut);
Status enterDirectory(const char *name);

// ---- Entry information and listing ----
// Makes the IsoEntryInfo of entry. *record null: allocates 14 + n bytes (format::entry::kOverheadBytes + n) (the caller releases them
// with releaseBytes) and stores the address; else writes at *record. 0 or 8.
Status IsoMakeEntryInfo(const IsoEntry &entry, IsoEntryInfo **record);
Status listEntries(void *buffer, std::uint32_t capacity, std::uint32_t *size, std::int32_t *depth,
                   std::uint32_t *count);

// ---- Extraction ----
Status extract(std::uintptr_t selector, std::uint8_t allEntries, std::uint8_t continueOnError);

// ---- Tree walk ----
enum WalkMode : std::uint8_t { WalkTotals = 8, WalkVisit = 9, WalkExtract = 10, WalkCollect = 0xB0 };

// Walks the subtree below the current directory (in WalkCollect mode calling collect before entering
// each subdirectory, with its depth below the walk's start plus the start depth); the current directory is current again afterwards
// (also when a callback throws). totals is added to (the caller zeroes it). Each directory extent is
// entered at most once per walk; a subtree deeper than the 66 levels the walk can hold ends it with
// 1 (TooDeep).
Status IsoWalk(std::uint8_t mode, IsoTreeTotals &totals, CollectDirectory collect = nullptr,
               void *collector = nullptr);
// IsoWalkTree after its handle check.
Status walkTree(std::uint8_t mode, IsoTreeTotals *totals);

// The builder's read-back of a finished area (a ReadBackTree).
Status readBackTree(TreeReadBack &request);

}  // namespace isokit::reader
