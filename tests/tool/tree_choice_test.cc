// tree_choice_test.cc -- which tree the tool says the library reads, and why, for descriptor sets
// of every order, with and without --iso-names.
#include "tree_choice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descriptors.h"

namespace {

using isokit::tool::chooseTree;
using isokit::tool::Descriptor;
using isokit::tool::DescriptorKind;

// One letter a descriptor, from sector 16 on: P primary, J Joliet, B boot record, S another
// supplementary descriptor, V partition, T terminator.
std::vector<Descriptor> set(const std::string &kinds) {
    std::vector<Descriptor> out;
    for (const char c : kinds) {
        Descriptor d;
        d.sector = static_cast<uint32_t>(16 + out.size());
        switch (c) {
            case 'P': d.kind = DescriptorKind::Primary; break;
            case 'J': d.kind = DescriptorKind::Joliet; break;
            case 'B': d.kind = DescriptorKind::Boot; break;
            case 'S': d.kind = DescriptorKind::Supplementary; break;
            case 'V': d.kind = DescriptorKind::Partition; break;
            default: d.kind = DescriptorKind::Terminator; break;
        }
        out.push_back(d);
    }
    return out;
}

TEST(TreeChoice, FollowsTheLibrarysRuleAndSaysWhy) {
    struct Case {
        const char *kinds;
        bool isoNames;
        uint32_t used;  // 0: none
        std::vector<uint32_t> hidden;
        const char *reason;
    };
    const Case cases[] = {
        {"PJT", false, 17, {}, "the Joliet descriptor at sector 17 is the last one read; --iso-names reads the ISO 9660 tree"},
        {"PJT", true, 16, {17}, "--iso-names: the primary descriptor at sector 16, not the Joliet one at sector 17"},
        {"PT", false, 16, {}, "the image has no Joliet descriptor"},
        {"PT", true, 16, {}, "the image has no Joliet descriptor"},
        // Boot records, partition and other supplementary descriptors are passed over, wherever.
        {"PBJT", false, 18, {}, "the Joliet descriptor at sector 18 is the last one read; --iso-names reads the ISO 9660 tree"},
        {"PSVJBT", false, 19, {}, "the Joliet descriptor at sector 19 is the last one read; --iso-names reads the ISO 9660 tree"},
        {"PBJT", true, 16, {18}, "--iso-names: the primary descriptor at sector 16, not the Joliet one at sector 18"},
        {"BPST", false, 17, {}, "the image has no Joliet descriptor"},
        {"BSJT", false, 18, {}, "the Joliet descriptor at sector 18 is the last one read; --iso-names reads the ISO 9660 tree"},
        // A primary after a Joliet descriptor wins; a second primary after a primary ends the set.
        {"JPT", false, 17, {}, "the primary descriptor at sector 17 comes after the Joliet one, and the last one read is used"},
        {"JPT", true, 17, {}, "the primary descriptor at sector 17 comes after the Joliet one, and the last one read is used"},
        {"PPJT", false, 16, {}, "the second primary descriptor at sector 17 ends the set before the Joliet descriptor at sector 18"},
        {"PJJT", false, 18, {}, "the Joliet descriptor at sector 18 is the last one read; --iso-names reads the ISO 9660 tree"},
        {"PJJT", true, 16, {17}, "--iso-names: the primary descriptor at sector 16, not the Joliet one at sector 17"},
        // The terminator ends the set; what follows it does not count.
        {"PTJ", false, 16, {}, "the image has no Joliet descriptor"},
        {"BST", false, 0, {}, ""},
        {"JT", true, 0, {16}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kinds) + (c.isoNames ? " --iso-names" : ""));
        const std::vector<Descriptor> descriptors = set(c.kinds);
        const isokit::tool::TreeChoice choice = chooseTree(descriptors, c.isoNames);
        EXPECT_EQ(choice.used == nullptr ? 0u : choice.used->sector, c.used);
        EXPECT_EQ(choice.hiddenSectors, c.hidden);
        EXPECT_EQ(choice.reason, c.reason);
    }
}

}  // namespace
