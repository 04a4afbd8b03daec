// tree_choice.cc -- the descriptor set's winner, and the words for why it won.
#include "tree_choice.h"

#include <fmt/format.h>

#include "descriptors.h"

namespace isokit::tool {

namespace {

// The winner among descriptors[0, end), and the second primary that ended the set, if one did.
struct Scan {
    const Descriptor *winner = nullptr;
    const Descriptor *endedAt = nullptr;
};

Scan scan(const std::vector<Descriptor> &descriptors, size_t end) {
    Scan s;
    for (size_t k = 0; k < end; ++k) {
        const Descriptor &d = descriptors[k];
        if (d.kind == DescriptorKind::Terminator) break;
        // Bootable images stand a boot record before the Joliet descriptor, ISO 9660:1999 images an
        // enhanced (non-Joliet supplementary) descriptor: these, and partition descriptors, are
        // passed over. A second primary while a primary is the one accepted ends the set.
        if (d.kind == DescriptorKind::Boot || d.kind == DescriptorKind::Partition || d.kind == DescriptorKind::Supplementary) continue;
        if (d.kind == DescriptorKind::Primary && s.winner != nullptr && s.winner->kind == DescriptorKind::Primary) {
            s.endedAt = &d;
            break;
        }
        s.winner = &d;
    }
    return s;
}

}  // namespace

TreeChoice chooseTree(const std::vector<Descriptor> &descriptors, bool isoNames) {
    TreeChoice choice;
    size_t firstJoliet = descriptors.size();
    for (size_t k = 0; k < descriptors.size() && descriptors[k].kind != DescriptorKind::Terminator; ++k) {
        if (descriptors[k].kind == DescriptorKind::Joliet) {
            firstJoliet = k;
            break;
        }
    }
    const Scan s = scan(descriptors, descriptors.size());
    choice.used = s.winner;
    if (s.winner == nullptr) return choice;
    if (s.winner->kind == DescriptorKind::Joliet && isoNames) {
        // The library's scan ends at the first Joliet descriptor's sector, which it is shown as
        // holding no descriptor; what stands before it decides.
        const Scan before = scan(descriptors, firstJoliet);
        choice.used = before.winner;
        choice.hiddenSectors.push_back(descriptors[firstJoliet].sector);
        if (before.winner != nullptr) {
            choice.reason = fmt::format("--iso-names: the primary descriptor at sector {}, not the Joliet one at sector {}", before.winner->sector,
                                        descriptors[firstJoliet].sector);
        }
    } else if (s.winner->kind == DescriptorKind::Joliet) {
        choice.reason = fmt::format("the Joliet descriptor at sector {} is the last one read; --iso-names reads the ISO 9660 tree", s.winner->sector);
    } else if (firstJoliet == descriptors.size()) {
        choice.reason = "the image has no Joliet descriptor";
    } else if (s.endedAt != nullptr && s.endedAt->sector < descriptors[firstJoliet].sector) {
        choice.reason = fmt::format("the second primary descriptor at sector {} ends the set before the Joliet descriptor at sector {}",
                                    s.endedAt->sector, descriptors[firstJoliet].sector);
    } else {
        choice.reason = fmt::format("the primary descriptor at sector {} comes after the Joliet one, and the last one read is used", s.winner->sector);
    }
    return choice;
}

}  // namespace isokit::tool
