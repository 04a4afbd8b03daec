// layout_check.h -- what `check` verifies beyond the library's walk, from the image's own bytes:
// the volume descriptors' fields, each tree's directory records and path tables, the two trees
// against each other, and the sectors every structure claims.
#pragma once

#include "problems.h"

namespace isokit::tool {

class ImageFile;
struct Descriptor;
struct DescriptorSet;

// walked: the descriptor whose tree the library's walk read (its unreadable directories are
// reported there, not here). Reads only, writes nothing.
Problems checkLayout(ImageFile &image, const DescriptorSet &set, const Descriptor &walked);

}  // namespace isokit::tool
