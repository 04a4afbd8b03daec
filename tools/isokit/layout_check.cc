// layout_check.cc -- runs the layout checks over the primary tree and the Joliet tree.
#include "layout_check.h"

#include <optional>

#include <fmt/format.h>

#include "descriptor_check.h"
#include "descriptors.h"
#include "extent_check.h"
#include "image_bytes.h"
#include "image_file.h"
#include "path_table_check.h"
#include "record_tree.h"
#include "tree_cross_check.h"
#include "volume_fields.h"

namespace isokit::tool {

namespace {

// Keeps a descriptor's fields beside the tree read through them, since the comparison of the two
// trees and the extent check need both after the loop has ended.
struct CheckedTree {
    VolumeFields fields;
    RecordTree tree;
};

// The Joliet descriptor whose tree is checked: the one the library reads, else the last one.
const Descriptor *jolietDescriptor(const DescriptorSet &set) {
    // The library may have used a descriptor that is not Joliet; the scan below then picks the
    // Joliet one latest in the set, or gives nullptr when there is none.
    if (set.used != nullptr && set.used->kind == DescriptorKind::Joliet) return set.used;
    const Descriptor *last = nullptr;
    for (const Descriptor &d : set.descriptors) {
        if (d.kind == DescriptorKind::Joliet) last = &d;
    }
    return last;
}

}  // namespace

Problems checkLayout(ImageFile &image, const DescriptorSet &set, const Descriptor &walked) {
    Problems problems;
    // One past the last descriptor's sector: a set ending in sector 18 gives 19. An empty set
    // gives 17, as descriptors start at sector 16.
    const uint32_t setEnd = set.descriptors.empty() ? 17 : set.descriptors.back().sector + 1;
    std::optional<CheckedTree> trees[2];
    const Descriptor *descriptors[2] = {set.primary, jolietDescriptor(set)};
    for (int i = 0; i < 2; ++i) {
        if (descriptors[i] == nullptr) continue;
        const TreeKind kind = i == 0 ? TreeKind::Iso9660 : TreeKind::Joliet;
        std::optional<VolumeFields> fields = readVolumeFields(image, descriptors[i]->sector, kind);
        if (!fields) continue;  // read once already, by the descriptor scan
        checkDescriptorFields(*fields, setEnd, problems);
        // The flag compares addresses, not contents, so walked must be the very element of set;
        // for a copy it would be true for the walked tree too.
        RecordTree tree = readRecordTree(image, kind, RecordExtent{fields->rootExtent.little, fields->rootLengthBytes.little},
                                         descriptors[i] != &walked, problems);
        checkPathTables(image, *fields, tree, problems);
        trees[i] = CheckedTree{*fields, std::move(tree)};
    }
    if (trees[0] && trees[1]) {
        const uint32_t primary = trees[0]->fields.volumeSpaceSectors.little, joliet = trees[1]->fields.volumeSpaceSectors.little;
        if (primary != joliet) {
            problems.push_back(Problem{{}, fmt::format("{} declares a volume of {} sectors, {} one of {}", descriptorLabel(trees[1]->fields), joliet,
                                                       descriptorLabel(trees[0]->fields), primary),
                                       TreeKind::None});
        }
        crossCheckTrees(trees[0]->tree, trees[1]->tree, problems);
    }
    ExtentLayout layout;
    layout.setEnd = setEnd;
    layout.walked = walked.kind == DescriptorKind::Joliet ? TreeKind::Joliet : TreeKind::Iso9660;
    // By reference, because layout.trees keeps pointers into trees, which have to stay valid until
    // checkExtents returns.
    for (const std::optional<CheckedTree> &t : trees) {
        if (!t) continue;
        layout.trees.push_back(&t->tree);
        // A descriptor records one path table size, which holds for both the L and the M table.
        const uint64_t sectors = sectorsOf(t->fields.pathTableBytes.little);
        layout.pathTables.push_back(PathTableSpan{t->tree.tree, 'L', t->fields.pathTableL, sectors});
        layout.pathTables.push_back(PathTableSpan{t->tree.tree, 'M', t->fields.pathTableM, sectors});
        // The primary tree comes first, so its size wins; the Joliet size counts only when the
        // primary is absent or declares 0.
        if (layout.volumeSectors == 0) layout.volumeSectors = t->fields.volumeSpaceSectors.little;
    }
    if (!layout.trees.empty()) checkExtents(layout, problems);
    return problems;
}

}  // namespace isokit::tool
