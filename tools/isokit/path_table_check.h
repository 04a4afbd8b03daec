// path_table_check.h -- `check` holds each path table of a tree, type L and type M, against the
// tree's directories: every directory once, with its extent, its parent's number and its name, in
// the order of the tree, and the two tables alike but for their byte order.
#pragma once

#include "problems.h"

namespace isokit::tool {

class ImageFile;
struct RecordTree;
struct VolumeFields;

void checkPathTables(ImageFile &image, const VolumeFields &fields, const RecordTree &tree, Problems &problems);

}  // namespace isokit::tool
