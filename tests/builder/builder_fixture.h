// builder_fixture.h -- the build-mode fixture over the memory device, and trees to build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/context.h"
#include "isokit.h"
#include "support/host_records.h"
#include "support/image_fields.h"
#include "support/locale_scope.h"
#include "support/memory_device.h"
#include "support/status_printer.h"

namespace isokit::test {

inline EntryRow file(std::string name, std::uint32_t size = 0) { return {std::move(name), ISO_KIND_FILE, size}; }
inline EntryRow dir(std::string name) { return {std::move(name), ISO_KIND_DIRECTORY, 0}; }

// A tree to build: directories hold children, files hold contents. Each node has a name for each
// tree; the Joliet name is used only when the build has a Joliet tree.
struct TreeNode {
    std::string isoName, jolietName;
    bool directory = false;
    std::string contents;
    std::vector<TreeNode> children;
};
TreeNode fileNode(std::string iso, std::string joliet, std::string contents);
TreeNode dirNode(std::string iso, std::string joliet, std::vector<TreeNode> children);
// Every file of the tree in the order its data is laid out: directory by directory in depth-first
// pre-order, each directory's files in its order.
std::vector<const TreeNode *> filesInDataOrder(const TreeNode &root);
// Contents of a given length that differ from file to file and from sector to sector.
std::string patterned(std::size_t length, unsigned seed);
// Makes file nodes whose contents differ from one to the next.
class FileMaker {
public:
    explicit FileMaker(unsigned seed) : seed_(seed) {}
    TreeNode operator()(std::string iso, std::string joliet, std::size_t size) {
        return fileNode(std::move(iso), std::move(joliet), patterned(size, seed_++));
    }

private:
    unsigned seed_;
};

// The writes of sectors first..end - 1, one sector each, as the builder writes zero-filled sectors.
std::vector<SectorCall> zeroWrites(std::uint32_t first, std::uint32_t end);

class BuilderTest : public ::testing::Test {
protected:
    MemoryDevice device;
    std::optional<DeviceScope> scope;
    std::uint32_t handle = 0;

    void SetUp() override { scope.emplace(device); }
    void TearDown() override { scope.reset(); }

    // Opens build mode over the device; asserts success.
    void open(bool joliet, bool noVersionSuffix = false, std::uint8_t format = ISO_FORMAT_ISO9660);
    IsoStatus add(std::uint8_t tree, const std::vector<EntryRow> &entries);
    IsoStatus finish(const IsoVolumeText &text = defaultText());
    static IsoVolumeText defaultText() { return volumeText("2024010203040506", "VOLUME", "APP"); }

    // Builds the whole image as a host does: the ISO 9660 tree, with Joliet the Joliet tree, the
    // finish, then every file's contents at its extent from the data start, and zero sectors up
    // to the volume space size the descriptors declare. Asserts success.
    void buildImage(const TreeNode &root, const IsoVolumeText &text = defaultText());
    // Adds directory and everything below it, depth first, to tree.
    void addTree(std::uint8_t tree, const TreeNode &directory);

    std::uint8_t *sector(std::uint32_t n) { return device.sector(n); }
    // The records of sectors first..first + sectors - 1, "." and ".." included. The pointers stay
    // valid until the image grows.
    std::vector<FoundRecord> records(std::uint32_t first, std::uint32_t sectors) {
        return findRecords(device.bytes, first, sectors);
    }
    // Forgets the calls logged so far.
    void clearLog() { device.clearLog(); }
};

}  // namespace isokit::test
