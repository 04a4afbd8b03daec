// problems.cc -- how a problem of `check` names its tree and its path.
#include "problems.h"

#include "messages.h"
#include "paths.h"

namespace isokit::tool {

namespace {

struct TreeNames {
    const char *label;
    const char *key;
};

TreeNames namesOf(TreeKind tree) {
    switch (tree) {
        case TreeKind::Iso9660: return {"ISO 9660", "iso9660"};
        case TreeKind::Joliet: return {"Joliet", "joliet"};
        case TreeKind::None: break;
    }
    return {"", ""};
}

}  // namespace

const char *treeName(TreeKind tree) { return namesOf(tree).label; }
const char *treeKey(TreeKind tree) { return namesOf(tree).key; }

std::string shownPath(const std::vector<std::string> &names) {
    const std::string out = joinNames(names, escapeName);
    return out.empty() ? "/" : out;
}

}  // namespace isokit::tool
