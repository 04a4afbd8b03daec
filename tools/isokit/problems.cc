// problems.cc -- how a problem of `check` names its tree and its path.
#include "problems.h"

#include "messages.h"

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
    std::string out;
    for (const std::string &name : names) {
        if (!out.empty()) out += '/';
        out += escapeName(name);
    }
    return out.empty() ? "/" : out;
}

}  // namespace isokit::tool
