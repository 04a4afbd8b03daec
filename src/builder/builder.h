// builder.h -- what the image builder offers the entry points.
//
// Every function here runs after the entry point's handle check (restartBuild takes no handle).
#pragma once

#include <cstdint>

#include "frame/read_back_interface.h"
#include "frame/status.h"
#include "isokit.h"

namespace isokit::builder {

Status addDirectory(std::uint8_t tree, const void *entries, std::uint32_t count);
// readBack: the reader's, through which the path tables are listed from the finished areas.
Status finishImage(const IsoVolumeText *text, ReadBackTree readBack);
std::uint32_t volumeEnd();
std::uint32_t dataStart();
Status writeDescriptors(const IsoVolumeText *text);
Status restartBuild();
Status setJolietGap(std::uint32_t sectors);

}  // namespace isokit::builder
