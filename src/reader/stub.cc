// stub.cc -- placeholder until the reader lands.
#include "reader/reader.h"

namespace isokit::reader {
// The status is fixed: no sector is read and the context keeps its format and nameMode.
Status IsoScanVolumeDescriptors() { return Status::NoVolumeDescriptor; }
Status IsoClassifyDescriptor(format::Bytes) { return Status::NoVolumeDescriptor; }
Status IsoReadDirectory(std::uint32_t) { return Status::NotReady; }
Status IsoEnterSubdirectory(const char *) { return Status::NoEntries; }
Status IsoGoToLevel(std::uint32_t) { return Status::NotReady; }
// Nothing is stored through the pointer, so the caller's variable keeps its value.
Status getLevel(std::int32_t *) { return Status::NotReady; }
Status enterDirectory(const char *) { return Status::NotReady; }
// *record stays as it was; makeOwnedEntryInfo answers this status with null.
Status IsoMakeEntryInfo(const IsoEntry &, IsoEntryInfo **) { return Status::OutOfMemory; }
Status listEntries(void *, std::uint32_t, std::uint32_t *, std::int32_t *, std::uint32_t *) { return Status::NotReady; }
Status extract(std::uintptr_t, std::uint8_t, std::uint8_t) { return Status::NotReady; }
// collect is not called and totals keeps what the caller put there.
Status IsoWalk(std::uint8_t, IsoTreeTotals &, CollectDirectory, void *) { return Status::NotReady; }
Status walkTree(std::uint8_t, IsoTreeTotals *) { return Status::NotReady; }
}  // namespace isokit::reader
