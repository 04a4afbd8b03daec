// Elements IsoAddDirectory refuses because they would not read back as what the host gave: kinds
// the builder does not record, dot-record identifiers, directory names that look suffixed.
#include <gtest/gtest.h>

#include "builder_fixture.h"

namespace isokit::test {
namespace {

EntryRow ofKind(std::string name, std::uint8_t kind) { return {std::move(name), kind, 0}; }

using ElementRefusalTest = BuilderTest;

// One directory to add: tree, the build's suffix option, the elements.
struct Added {
    const char *name;
    std::uint8_t tree;
    bool noSuffix;
    std::vector<EntryRow> entries;
};

TEST_F(ElementRefusalTest, RefusedBeforeAnythingIsWrittenAndOnlyThose) {
    const Added refused[] = {
        {"file 0x01 without suffix (a '..' record)", 1, true, {file("A"), file("\x01")}},
        {"directory 0x01", 1, false, {dir("\x01")}},
        {"directory 0x01 without suffix", 1, true, {dir("\x01")}},
        {"directory A;1", 1, false, {dir("A;1")}},
        {"directory LONGER;X", 1, false, {file("F"), dir("LONGER;X")}},
        {"Joliet directory a;b", 2, false, {dir("a;b")}},
        {"directory DIR.;1", 1, true, {dir("DIR.;1")}},
        {"Joliet directory d.;1", 2, false, {dir("d.;1")}},
        {"kind 3", 1, false, {file("A"), ofKind("B", ISO_KIND_OTHER)}},
        {"kind 4", 2, false, {ofKind("b", 4)}},
        {"kind 255", 1, true, {ofKind("B", 255)}},
    };
    const Added taken[] = {
        {"file 0x01 with suffix", 1, false, {file("\x01")}},
        {"file 0x02 without suffix", 1, true, {file("\x02")}},
        {"Joliet directory U+0001 (two bytes)", 2, false, {dir("\x01")}},
        {"directory ;1 (too short to be cut)", 1, false, {dir(";1")}},
        {"directory AB; (no character behind)", 1, false, {dir("AB;")}},
        {"directory A;12", 1, false, {dir("A;12")}},
        {"directory DIR. (its dot stays without a version)", 1, false, {dir("DIR.")}},
        {"Joliet directory d. (its dot stays without a version)", 2, false, {dir("d.")}},
        {"file A;1 gets its own suffix", 1, false, {file("A;1")}},
        {"hidden file", 1, false, {ofKind("H", ISO_KIND_HIDDEN_FILE)}},
    };
    auto addFresh = [&](const Added &a) {
        IsoClose();
        device = MemoryDevice{};
        open(true, a.noSuffix);
        if (a.tree == 2) {
            EXPECT_EQ(add(1, {}), ISO_OK);
        }
        clearLog();
        return add(a.tree, a.entries);
    };
    for (const Added &a : refused) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(addFresh(a), ISO_INVALID_ARGUMENT);
        EXPECT_TRUE(device.log.empty()) << "as the first call, not even the system area";
        // Tree 2: still behind the ISO 9660 root at 19, the Joliet area not begun. Tree 1: no build.
        EXPECT_EQ(context().build.nextSector, a.tree == 2 ? 20u : 0u);
        EXPECT_EQ(context().build.tree(ISO_TREE_JOLIET).dirStart, 0u);
        EXPECT_EQ(context().build.phase, a.tree == 2 ? BuildPhase::Adding : BuildPhase::Idle);
    }
    for (const Added &a : taken) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(addFresh(a), ISO_OK);
    }
}

}  // namespace
}  // namespace isokit::test
