// build_support.h -- entry arrays, a build-mode fixture and byte access for the builder's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/context.h"
#include "isokit.h"
#include "support/memory_device.h"

namespace isokit::test {

// One IsoBuildEntry before packing.
struct EntrySpec {
    std::string name;
    std::uint8_t kind = ISO_KIND_FILE;
    std::uint32_t size = 0;
    std::uint16_t year = 2007;
    std::uint8_t month = 6, day = 15, hour = 12, minute = 30, second = 45;
};

inline EntrySpec file(std::string name, std::uint32_t size = 0) { return {std::move(name), ISO_KIND_FILE, size}; }
inline EntrySpec dir(std::string name) { return {std::move(name), ISO_KIND_DIRECTORY, 0}; }

// The elements back to back, each 14 + n bytes, as a host hands them over.
std::vector<std::uint8_t> pack(const std::vector<EntrySpec> &entries);

IsoVolumeText volumeText(const std::string &date, const std::string &volumeId, const std::string &applicationId);

// Little- and big-endian reads from the image, for assertions.
std::uint32_t le32(const std::uint8_t *at);
std::uint32_t be32(const std::uint8_t *at);
std::uint16_t le16(const std::uint8_t *at);
std::uint16_t be16(const std::uint8_t *at);
// A both-endian 32-bit field whose halves agree; fails the test when they differ.
std::uint32_t both32(const std::uint8_t *at);

// A directory record found in the image.
struct Record {
    std::uint32_t sector;  // the sector holding it
    std::size_t offset;    // within that sector
    const std::uint8_t *bytes;
    std::uint8_t length() const { return bytes[0]; }
    std::uint32_t extent() const { return both32(bytes + 2); }
    std::uint32_t dataLength() const { return both32(bytes + 10); }
    std::uint8_t flags() const { return bytes[25]; }
    std::string identifier() const { return std::string(reinterpret_cast<const char *>(bytes + 33), bytes[32]); }
};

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

class BuilderTest : public ::testing::Test {
protected:
    MemoryDevice device;
    std::optional<DeviceScope> scope;
    std::uint32_t handle = 0;

    void SetUp() override { scope.emplace(device); }
    void TearDown() override { scope.reset(); }

    // Opens build mode over the device; asserts success.
    void open(bool joliet, bool noVersionSuffix = false, std::uint8_t format = ISO_FORMAT_ISO9660);
    IsoStatus add(std::uint8_t tree, const std::vector<EntrySpec> &entries);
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
    std::vector<Record> records(std::uint32_t first, std::uint32_t sectors);
    // Forgets the calls logged so far.
    void clearLog() { device.log.clear(); }
};

// Runs a scope under a locale (LC_ALL) and restores the previous one.
class LocaleScope {
public:
    explicit LocaleScope(const char *name);
    ~LocaleScope();
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// Zero bytes in [from, to) of a sector.
bool allZero(const std::uint8_t *sector, std::size_t from, std::size_t to);

}  // namespace isokit::test
