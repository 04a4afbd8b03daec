// context.h -- the single process-wide state record and its entry list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"
#include "frame/node_list.h"
#include "frame/status.h"
#include "isokit.h"

namespace isokit {

inline constexpr std::uint16_t kOpenMarker = 782;  // never the value of zeroed memory
using format::kSectorBytes;
static_assert(kSectorBytes == ISO_SECTOR_SIZE, "the header states the sector size");
inline constexpr int kLevelSlots = 66;  // depths 0..65

// Entry kinds as the directory reader decodes them from the file-flags byte.
enum class EntryKind : std::uint8_t { File = 0, HiddenFile = 1, Directory = 2, Other = 3 };

// One node of the current directory's list; its name lives in the same block (newEntry).
struct IsoEntry {
    IsoEntry *next;
    char *name;  // NUL-terminated
    std::uint8_t kind;
    std::uint32_t extent;  // as recorded; the session start is not added
    std::uint32_t sizeLow;
    std::uint8_t sizeHigh;
    std::uint16_t year;
    std::uint8_t month, day, hour, minute, second;

    std::uint64_t size() const { return (std::uint64_t{sizeHigh} << 32) | sizeLow; }
};

// A zero-filled node with room for a name of nameBytes bytes and its NUL, or null.
inline IsoEntry *newEntry(std::size_t nameBytes) { return newNamedNode<IsoEntry>(nameBytes); }

// Owns a list of IsoEntry nodes under construction; releases it unless taken.
using EntryList = NodeList<IsoEntry>;

// How the current tree's identifiers are decoded: none before a tree is chosen, bytes as they
// are (ISO 9660), or UCS-2 high byte first (Joliet).
enum class NameMode : std::uint8_t { None = 0, Iso9660 = 1, Joliet = 2 };

// A build's phase:  Idle --first IsoAddDirectory--> Adding --IsoFinishImage--> Finished
//                   any phase --IsoRestartBuild--> Idle
enum class BuildPhase : std::uint8_t { Idle = 0, Adding = 1, Finished = 2 };

// The IsoBuildOptions of a build-mode open.
struct BuildOptions {
    bool noVersionSuffix{};  // no ";1" behind file names
    bool joliet{};           // a Joliet tree beside the ISO 9660 one
};

// What the reader works on: the session, the current directory's list and the path to it. The
// builder's read-back of its own areas goes through the same fields.
struct ReaderState {
    NameMode nameMode{};
    std::uint8_t sessionIndex{};
    std::int32_t depth{};
    std::uint32_t limitSector{};
    std::uint32_t levelSectors[kLevelSlots]{};
    IsoSessionTable sessions{};
    std::uint32_t entryCount{};
    std::uint32_t infoBytes{};
    IsoEntry *entries{};  // owned
};

// Where one tree's directory area and path tables lie, as laid out so far.
struct TreeLayout {
    std::uint32_t dirStart{};
    std::uint32_t dirSectors{};
    std::uint32_t pathTableBytes{};
    // The size in bytes of the tree's root directory, for its descriptor's root record.
    std::uint32_t rootBytes{};
};

// What one build has laid out so far; a new build starts from a fresh one.
struct BuilderState {
    BuildPhase phase{};
    std::uint32_t nextSector{};
    // The ISO 9660 tree, then the Joliet tree; tree() picks one by its ISO_TREE_* number.
    TreeLayout trees[2]{};
    std::uint32_t dataStart{};
    std::uint32_t volumeEnd{};
    std::uint32_t jolietGap{};

    // ISO_TREE_ISO9660 selects the ISO 9660 tree; any other value the Joliet tree.
    TreeLayout &tree(std::uint8_t number) { return trees[number == ISO_TREE_ISO9660 ? 0 : 1]; }
    const TreeLayout &tree(std::uint8_t number) const { return trees[number == ISO_TREE_ISO9660 ? 0 : 1]; }
};

struct IsoContext {
    std::uint16_t marker{};
    std::uint32_t handle{};
    std::uint8_t format{};
    BuildOptions options{};
    IsoConfig config{};
    ReaderState read{};
    BuilderState build{};

    bool readMode() const { return config.kind == ISO_CONFIG_READ; }
    bool buildMode() const { return config.kind == ISO_CONFIG_BUILD; }
    bool noVersionSuffix() const { return options.noVersionSuffix; }
    // Whether this build writes a Joliet tree (format 4 only: no other format builds).
    bool jolietBuild() const { return format == ISO_FORMAT_ISO9660 && options.joliet; }
    std::uint32_t sessionStart() const { return read.sessions.start[read.sessionIndex]; }
};

// The one context of the process.
IsoContext &context();

// Releases the entry list and zeroes every field.
void clearContext();

// Replaces the current entry list (releasing the old one) with head, count nodes, totalInfoBytes.
void installEntries(IsoEntry *head, std::uint32_t count, std::uint32_t totalInfoBytes);

// Releases the current entry list and leaves it empty (count and info bytes 0).
void dropEntries();

}  // namespace isokit
