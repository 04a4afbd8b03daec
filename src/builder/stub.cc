// stub.cc -- placeholder until the builder lands.
#include "builder/builder.h"

namespace isokit::builder {
// None of these seven functions reads its arguments or keeps state: the five that return a Status
// refuse with a fixed code, and both sector queries answer 0.
Status addDirectory(std::uint8_t, const void *, std::uint32_t) { return Status::WrongPhase; }
Status finishImage(const IsoVolumeText *) { return Status::WrongPhase; }
std::uint32_t volumeEnd() { return 0; }
std::uint32_t dataStart() { return 0; }
Status writeDescriptors(const IsoVolumeText *) { return Status::WrongMode; }
Status restartBuild() { return Status::InvalidArgument; }
Status setJolietGap(std::uint32_t) { return Status::InvalidArgument; }
}  // namespace isokit::builder
