// tree_cross_check.h -- `check` holds an image's ISO 9660 tree and its Joliet tree against each
// other: each file of one must stand in the other with the same extent and size, and each directory
// must have its counterpart there, so that a reader of either set of names sees every file.
#pragma once

#include "problems.h"

namespace isokit::tool {

struct RecordTree;

void crossCheckTrees(const RecordTree &iso, const RecordTree &joliet, Problems &problems);

}  // namespace isokit::tool
