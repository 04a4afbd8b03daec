// problems.h -- what `check` finds: a line per problem, with the path it concerns and its tree.
#pragma once

#include <string>
#include <vector>

namespace isokit::tool {

// The directory tree a problem lies in, when the check tells the image's trees apart.
enum class TreeKind { None, Iso9660, Joliet };

// "ISO 9660" or "Joliet" (for lines), "iso9660" or "joliet" (for JSON); "" for None.
const char *treeName(TreeKind tree);
const char *treeKey(TreeKind tree);

struct Problem {
    std::vector<std::string> names;  // the entry's path; empty: the image or the tree as a whole
    std::string text;                // what is wrong, lower case, without a final full stop
    TreeKind tree = TreeKind::None;
};

using Problems = std::vector<Problem>;

// A path inside the image for a line: its names escaped and joined with '/'; "/" for the root.
std::string shownPath(const std::vector<std::string> &names);

}  // namespace isokit::tool
