// builder_internal.h -- the operations the builder's own files share; nothing outside uses them
// but the builder's tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/volume_descriptor.h"
#include "frame/context.h"
#include "frame/memory.h"
#include "frame/node_list.h"
#include "frame/read_back_interface.h"
#include "frame/status.h"
#include "isokit.h"

namespace isokit::builder {

inline constexpr std::uint8_t kTreeIso = ISO_TREE_ISO9660;
inline constexpr std::uint8_t kTreeJoliet = ISO_TREE_JOLIET;


inline constexpr std::uint8_t kFormatIso9660 = ISO_FORMAT_ISO9660;
// How the identifiers of a tree's directory area read back.
constexpr NameMode treeNameMode(std::uint8_t tree) { return tree == kTreeJoliet ? NameMode::Joliet : NameMode::Iso9660; }

// Sectors 0..19 are written zero-filled when a build starts: the system area and the places of
// the descriptor set.
inline constexpr std::uint32_t kStartSectors = 20;
// The ISO 9660 directory area begins right behind the descriptor set's terminator.
constexpr std::uint32_t isoRootSector(bool joliet) { return format::vd::terminatorSector(joliet) + 1; }

// The longest Joliet identifier a one-byte record length can hold: 110 UTF-16 units, 220 bytes.
inline constexpr std::size_t kMaxJolietUnits = 110;

// Sectors needed for bytes bytes, rounded up.
constexpr std::uint32_t sectorsFor(std::uint32_t bytes) {
    return bytes / kSectorBytes + (bytes % kSectorBytes != 0 ? 1 : 0);
}

// ---- Sector blocks: 2048-byte buffers chained while an extent or a path table is assembled ----

struct SectorBlock {
    SectorBlock *next;
    std::uint8_t *buffer;  // kSectorBytes bytes, zero-filled when made
};

// A node with a fresh zero-filled buffer, or nullptr (keeping nothing) when memory is short.
SectorBlock *NewSectorBlock();
// Releases a chain from its head, each buffer before its node. Should a release fault, the rest
// of the chain is left alone and "Found Except!" is shown; the caller carries on regardless.
void FreeSectorBlocks(SectorBlock *head);

// Owns a chain; appends at the tail.
class SectorChain {
public:
    // Appends a zero-filled block; false (chain unchanged) when memory is short.
    bool append();
    SectorBlock *head() const { return blocks_.head(); }
    SectorBlock *tail() const { return blocks_.tail(); }
    std::uint32_t length() const { return blocks_.length(); }

private:
    NodeList<SectorBlock, FreeSectorBlocks> blocks_;
};

// ---- Zero-filled sectors ----

// Writes a zero-filled sector to each of first..end-1, one call per sector in ascending order.
// False at the first failed write (the sectors before it stay written).
bool writeZeroSectors(std::uint64_t first, std::uint64_t end);

// ---- Identifiers ----

// The identifier of one element as recorded: the name's bytes (ISO 9660 tree) or its UTF-16 units
// high byte first (Joliet tree), with ";1" behind a file's name when asked.
struct Identifier {
    std::uint8_t bytes[2 * kMaxJolietUnits + 2];
    std::size_t length;  // s, in bytes
};

// Forms the identifier of the name's nameBytes bytes. False when it would be empty, longer than a
// directory record holds (over 221 bytes, over 110 units), the single byte 0x00 or 0x01 of a dot
// record, or a directory name ending in ";" and one character (which reads back without them).
bool formIdentifier(std::uint8_t tree, bool addSuffix, const char *name, std::size_t nameBytes,
                    std::uint8_t kind, Identifier &out);

// ---- Directory extents ----

// The sector behind the ISO 9660 directory area and its two path tables.
std::uint64_t IsoTablesEnd();

// Writes the zero-filled start sectors and begins a fresh BuilderState: phase Adding, the ISO 9660
// area at its first sector, each path table holding its root record.
void StartBuild();

// Lays out count elements as one extent at firstSector. On 0: extent holds sectorCount sectors
// (the caller owns it) and pathTableBytes has grown by the records of the subdirectories; on any
// other status neither is touched. ISO_OUT_OF_MEMORY when memory is short, ISO_INVALID_ARGUMENT when
// an identifier does not fit.
Status BuildDirectoryExtent(std::uint8_t tree, bool addSuffix, std::uint32_t firstSector,
                            std::uint32_t count, const std::uint8_t *entries, Owned<std::uint8_t> &extent,
                            std::uint32_t &sectorCount, std::uint32_t &pathTableBytes);

// ---- Finalisation steps ----

// Gives every file and subdirectory of one tree's directory area its extent, the subdirectories
// and dot-dot records their sizes and parents, and writes the area back. nextFree: the data
// sector behind the tree's last file; reachable: the number of directories it placed that a
// reader going down from the root meets. Both set only with ISO_OK; ISO_TOO_DEEP,
// ISO_DIRECTORY_TRANSFER_FAILED, ISO_OUT_OF_MEMORY, ISO_WRITE_FAILED or ISO_UNPLACED_DIRECTORIES
// otherwise.
Status FixDirectoryArea(std::uint8_t tree, std::uint32_t &nextFree, std::uint32_t &reachable);

// Reads a finished tree back through readBack and writes its type L and type M path tables.
// reachable: what the fix-up counted. ISO_OK; the reader's or the walk's status; ISO_TOO_DEEP
// (over 65535 directories); ISO_OUT_OF_MEMORY (no memory, also when the read-back met fewer
// directories than reachable because the reader left records out for lack of it);
// ISO_INVALID_ARGUMENT (a directory name that does not read back as it was written, or that hides
// the directories behind it); ISO_WRITE_FAILED (a failed write).
Status BuildPathTables(std::uint8_t tree, std::uint32_t reachable, ReadBackTree readBack);

// Fills descriptor (2048 bytes) with the primary (1), Joliet supplementary (2) descriptor or the
// set terminator (255). text is not read for the terminator.
void FillVolumeDescriptor(std::uint8_t *descriptor, std::uint8_t type, const IsoVolumeText *text);
// Fills one descriptor and writes it to sector; 12 when the write fails.
Status writeVolumeDescriptor(std::uint32_t sector, std::uint8_t type, const IsoVolumeText *text);

// ---- Path-table collection ----

// One directory below the root, filed by depth while the tree is read back.
struct PathDirectory {
    PathDirectory *next;    // next on the same level
    char *name;             // NUL-terminated, in the node's block
    std::uint32_t firstSector;
    std::uint16_t number;   // 0 until numbered
    PathDirectory *parent;  // null on level 1, whose parent is the root
};

// Per depth 1..66, the directories met in walk order. Releases every node when destroyed.
class LevelTable {
public:
    static constexpr std::uint32_t kLevels = 66;

    void clear();
    PathDirectory *first(std::uint32_t level) const { return lists_[level - 1].head(); }
    std::uint32_t directories() const { return directories_; }

    // Directory numbers and parent numbers are 16-bit; the root takes number 1.
    static constexpr std::uint32_t kMaxDirectories = 0xFFFF;

    // Files a directory; ISO_OK, ISO_TOO_DEEP for a level of 0 or above 66 or when the tree would
    // hold more than kMaxDirectories directories with its root (nothing filed), ISO_OUT_OF_MEMORY
    // without memory.
    Status CollectPathDirectory(std::uint32_t level, std::uint32_t firstSector, const char *name);

private:
    NodeList<PathDirectory> lists_[kLevels];
    std::uint32_t directories_ = 0;
};

#if defined(ISOKIT_TEST_HOOKS)
namespace testhooks {
// Makes the release of the k-th sector block from now on (1-based) fault; 0 never.
void faultSectorBlockReleaseAt(std::uint64_t k);
// The chain that a faulted release left alone, handed over so that a test can release it.
SectorBlock *takeAbandonedSectorBlocks();
}  // namespace testhooks
#endif

}  // namespace isokit::builder
