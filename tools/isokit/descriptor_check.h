// descriptor_check.h -- `check` holds the fields of a primary or Joliet volume descriptor that
// readers rely on against the format and the image: both halves of each both-endian number, the
// logical block size, the path tables' size and places, the root directory record.
#pragma once

#include <cstdint>
#include <string>

#include "problems.h"

namespace isokit::tool {

struct VolumeFields;

// setEnd: the first sector behind the volume descriptor set.
void checkDescriptorFields(const VolumeFields &fields, uint32_t setEnd, Problems &problems);

// "the primary volume descriptor (sector 16)", "the Joliet volume descriptor (sector 17)".
std::string descriptorLabel(const VolumeFields &fields);

}  // namespace isokit::tool
