// extent_check.h -- `check` looks at the sectors each structure of the image claims: a directory
// that shares sectors with a file, another directory or a path table loses entries to whichever is
// written there; and whatever lies past the volume's declared size is lost to a reader, or a copy,
// that stops there.
#pragma once

#include <cstdint>
#include <vector>

#include "problems.h"

namespace isokit::tool {

struct RecordTree;

struct PathTableSpan {
    TreeKind tree = TreeKind::None;
    char type = 'L';  // 'L' or 'M'
    uint32_t sector = 0;
    uint64_t sectors = 0;
};

struct ExtentLayout {
    std::vector<const RecordTree *> trees;
    std::vector<PathTableSpan> pathTables;
    uint32_t setStart = 16, setEnd = 17;  // the volume descriptor set's sectors
    uint32_t volumeSectors = 0;           // the declared volume space size
    // The tree the library's walk read: its files and directories past the volume's size are
    // reported by the walk already.
    TreeKind walked = TreeKind::None;
};

void checkExtents(const ExtentLayout &layout, Problems &problems);

}  // namespace isokit::tool
