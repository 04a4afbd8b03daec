// path_table_check.cc -- reading a tree's two path tables and matching them with its directories.
#include "path_table_check.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "image_bytes.h"
#include "image_file.h"
#include "isokit.h"
#include "record_tree.h"
#include "text.h"
#include "volume_fields.h"

namespace isokit::tool {

namespace {

// A path table record (ECMA-119 9.4); the numbers little-endian in the type-L table, big-endian
// in the type-M one.
//   OFFSET  SIZE  MEANING
//        0     1  identifier length n
//        1     1  extended attribute record length
//        2     4  the directory's extent
//        6     2  its parent's directory number (the root, number 1, is its own parent)
//        8     n  identifier (the root's: one byte 0x00)
//    8 + n     1  padding, when n is odd
constexpr size_t kIdentifierLength = 0, kExtent = 2, kParent = 6, kIdentifier = 8;
constexpr uint64_t kSectorBytes = ISO_SECTOR_SIZE;
constexpr uint32_t kMaxRecords = 65535;  // directory numbers are 16 bits wide
// Past this many differences in one table, the rest are counted, not listed.
constexpr size_t kMaxLines = 20;
constexpr uint32_t kNone = UINT32_MAX;

struct PathRecord {
    uint32_t extent = 0;
    uint32_t parent = 0;  // 1-based record number
    std::string identifier;
    bool operator==(const PathRecord &) const = default;
};

struct ParsedTable {
    std::vector<PathRecord> records;
    std::string damage;  // the first fault that makes the rest unreadable; empty: none
};

ParsedTable parseTable(Bytes table, bool bigEndian) {
    ParsedTable parsed;
    for (size_t at = 0; at < table.size();) {
        const size_t number = parsed.records.size() + 1;
        const size_t identifierBytes = table[at + kIdentifierLength];
        const std::optional<Bytes> record = slice(table, at, kIdentifier + identifierBytes);
        if (identifierBytes == 0) {
            parsed.damage = fmt::format("record {} (byte {}) has an empty identifier, so the table is zeroed or overwritten from there on", number, at);
        } else if (!record) {
            parsed.damage = fmt::format("record {} (byte {}) runs past the table's recorded size of {}", number, at, plural(table.size(), "byte"));
        } else if (number > kMaxRecords) {
            parsed.damage = fmt::format("the table holds more than {} records, more than directory numbers can count", kMaxRecords);
        }
        if (!parsed.damage.empty()) return parsed;
        PathRecord r;
        r.extent = bigEndian ? loadBe32(*record, kExtent) : loadLe32(*record, kExtent);
        r.parent = bigEndian ? loadBe16(*record, kParent) : loadLe16(*record, kParent);
        r.identifier.assign(reinterpret_cast<const char *>(record->data() + kIdentifier), identifierBytes);
        if (number == 1 && (r.identifier != std::string(1, '\0') || r.parent != 1)) {
            parsed.damage = "its first record is not the root's (identifier 0x00, parent number 1)";
        } else if (number > 1 && (r.parent == 0 || r.parent >= number)) {
            parsed.damage = fmt::format("record {} (byte {}) gives parent number {}, which is no directory listed before it", number, at, r.parent);
        }
        if (!parsed.damage.empty()) return parsed;
        parsed.records.push_back(std::move(r));
        at += kIdentifier + identifierBytes + identifierBytes % 2;
    }
    return parsed;
}

std::string treeKey(uint32_t parent, const std::string &identifier) {
    std::string key(reinterpret_cast<const char *>(&parent), sizeof parent);
    return key + identifier;
}

// Matches one table's records with the tree's directories and reports what differs.
class TableMatcher {
public:
    TableMatcher(const RecordTree &tree, std::string label, Problems &problems)
        : tree_(tree), label_(std::move(label)), problems_(problems), matched_(tree.directories.size(), false) {
        const auto &dirs = tree.directories;
        nextWithKey_.assign(dirs.size(), kNone);
        for (uint32_t i = static_cast<uint32_t>(dirs.size()); i-- > 1;) {
            auto [at, added] = firstWithKey_.emplace(treeKey(dirs[i].parent, dirs[i].identifier), i);
            if (!added) {
                nextWithKey_[i] = at->second;
                at->second = i;
            }
        }
        for (uint32_t i = 0; i < dirs.size(); ++i) byExtent_.emplace(dirs[i].extent.sector, i);
        for (const RecordTree::Revisit &r : tree.revisits) revisited_.insert(treeKey(r.holder, r.identifier));
    }

    void match(const std::vector<PathRecord> &records) {
        RecordMatch m(records.size());
        matchRecords(records, m);
        reportUnmatchedRecords(records, m);
        const bool missing = reportMissingDirectories();
        if (!missing) checkOrder(records, m);
        if (lines_ > kMaxLines) {
            problems_.push_back(Problem{{}, fmt::format("{} more differences between {} and the tree are not listed", lines_ - kMaxLines, label_),
                                        tree_.tree});
        }
    }

private:
    // What matching the records found, by record number.
    struct RecordMatch {
        explicit RecordMatch(size_t n) : directoryOf(n, kNone), unmatchedTop(n, kNone), unmatchedBelow(n, 0), explained(n, false) {}
        std::vector<uint32_t> directoryOf;
        // For a record that matches no directory: the first such record above it (itself
        // included), to name a missing subtree once.
        std::vector<uint32_t> unmatchedTop;
        std::vector<uint32_t> unmatchedBelow;
        std::vector<bool> explained;
    };

    void matchRecords(const std::vector<PathRecord> &records, RecordMatch &m) {
        for (size_t k = 0; k < records.size(); ++k) {
            const PathRecord &r = records[k];
            if (k == 0) {
                m.directoryOf[0] = 0;
                matched_[0] = true;
                checkExtent(0, r);
                continue;
            }
            const uint32_t parentRecord = r.parent - 1;
            const uint32_t parent = m.directoryOf[parentRecord];
            if (parent == kNone) {
                m.explained[k] = m.explained[parentRecord];
                m.unmatchedTop[k] = m.unmatchedTop[parentRecord];
                ++m.unmatchedBelow[m.unmatchedTop[k]];
                continue;
            }
            uint32_t dir = takeByKey(parent, r.identifier);
            if (dir == kNone) dir = takeByExtent(k, r, parent);
            if (dir == kNone) {
                m.unmatchedTop[k] = static_cast<uint32_t>(k);
                // A record that loops or is shared was reported with the tree; nothing below it is
                // in the tree either.
                if (revisited_.count(treeKey(parent, r.identifier)) != 0) m.explained[k] = true;
                continue;
            }
            m.directoryOf[k] = dir;
            checkExtent(dir, r);
        }
    }

    void reportUnmatchedRecords(const std::vector<PathRecord> &records, const RecordMatch &m) {
        for (size_t k = 0; k < records.size(); ++k) {
            if (m.unmatchedTop[k] != k || m.explained[k]) continue;
            const PathRecord &r = records[k];
            const uint32_t parent = m.directoryOf[r.parent - 1];
            std::vector<std::string> names = tree_.directoryNames(parent);
            names.push_back(recordName(r.identifier, tree_.tree));
            const bool twice = firstWithKey_.count(treeKey(parent, r.identifier)) != 0;
            add(std::move(names), fmt::format("{} in {} (sector {}, record {})",
                                              twice ? "the directory is listed a second time" : "a directory that the tree does not hold is listed",
                                              label_, r.extent, k + 1) +
                                      below(m.unmatchedBelow[k], "listed below it"));
        }
    }

    // Directories no record matched, each missing subtree named once: breadth first, a parent
    // comes before its subdirectories. True when any is missing.
    bool reportMissingDirectories() {
        const auto &dirs = tree_.directories;
        std::vector<uint32_t> missingTop(dirs.size(), kNone), missingBelow(dirs.size(), 0);
        bool missing = false;
        for (uint32_t i = 1; i < dirs.size(); ++i) {
            if (matched_[i]) continue;
            const uint32_t parent = dirs[i].parent;
            if (matched_[parent]) {
                missingTop[i] = i;
                missing = true;
            } else {
                missingTop[i] = missingTop[parent];
                ++missingBelow[missingTop[i]];
            }
        }
        for (uint32_t i = 1; i < dirs.size(); ++i) {
            if (missingTop[i] != i) continue;
            add(tree_.directoryNames(i), fmt::format("the directory (sector {}) is missing from {}", dirs[i].extent.sector, label_) +
                                             below(missingBelow[i], "below it"));
        }
        return missing;
    }

    // The order: the tree's, breadth first, each directory's subdirectories in record order;
    // judged only when every record and every directory matched.
    void checkOrder(const std::vector<PathRecord> &records, const RecordMatch &m) {
        bool complete = records.size() == tree_.directories.size();
        for (size_t k = 0; complete && k < records.size(); ++k) complete = m.directoryOf[k] != kNone;
        for (size_t k = 0; complete && k < records.size(); ++k) {
            if (m.directoryOf[k] == k) continue;
            add(tree_.directoryNames(m.directoryOf[k]),
                fmt::format("the directories stand out of the tree's order in {}: this one is record {}, where the tree has {}", label_, k + 1,
                            shownPath(tree_.directoryNames(static_cast<uint32_t>(k)))));
            break;
        }
    }

    static std::string below(uint32_t count, const char *where) {
        if (count == 0) return {};
        return fmt::format(", with {} more {} {}", count, count == 1 ? "directory" : "directories", where);
    }

    void add(std::vector<std::string> names, std::string text) {
        if (++lines_ <= kMaxLines) problems_.push_back(Problem{std::move(names), std::move(text), tree_.tree});
    }

    uint32_t takeByKey(uint32_t parent, const std::string &identifier) {
        const auto at = firstWithKey_.find(treeKey(parent, identifier));
        if (at == firstWithKey_.end()) return kNone;
        for (uint32_t dir = at->second; dir != kNone; dir = nextWithKey_[dir]) {
            if (!matched_[dir]) {
                matched_[dir] = true;
                return dir;
            }
        }
        return kNone;
    }

    // A record whose name or parent differs from the directory at its extent: that directory,
    // with what differs said.
    uint32_t takeByExtent(size_t k, const PathRecord &r, uint32_t parent) {
        const auto at = byExtent_.find(r.extent);
        if (at == byExtent_.end() || at->second == 0 || matched_[at->second]) return kNone;
        const uint32_t dir = at->second;
        const RecordDirectory &d = tree_.directories[dir];
        if (d.parent != parent && d.identifier != r.identifier) return kNone;  // nothing in common but the sector
        matched_[dir] = true;
        if (d.identifier != r.identifier) {
            add(tree_.directoryNames(dir), fmt::format("the directory is named {} in {} (record {})", quoteName(recordName(r.identifier, tree_.tree)),
                                                       label_, k + 1));
        } else {
            add(tree_.directoryNames(dir), fmt::format("the directory's parent is {} in {} (parent number {}, record {})",
                                                       shownPath(tree_.directoryNames(parent)), label_, r.parent, k + 1));
        }
        return dir;
    }

    void checkExtent(uint32_t dir, const PathRecord &r) {
        const uint32_t recorded = tree_.directories[dir].extent.sector;
        if (r.extent == recorded) return;
        add(tree_.directoryNames(dir),
            fmt::format("the directory's extent is sector {} in {}, sector {} in its directory record", r.extent, label_, recorded));
    }

    static std::string quoteName(const std::string &name) { return "'" + name + "'"; }

    const RecordTree &tree_;
    std::string label_;
    Problems &problems_;
    std::vector<bool> matched_;
    std::unordered_map<std::string, uint32_t> firstWithKey_;  // (parent, identifier) -> the first such directory
    std::vector<uint32_t> nextWithKey_;                        // -> the next directory with the same key
    std::unordered_map<uint32_t, uint32_t> byExtent_;
    std::unordered_set<std::string> revisited_;  // keys of the records that loop or share a directory
    size_t lines_ = 0;
};

// Reads a table of the descriptor's size at sector; nullopt, reported, when it is not all there.
std::optional<std::vector<unsigned char>> readTable(ImageFile &image, const VolumeFields &fields, uint32_t sector, const std::string &label,
                                                    Problems &problems) {
    const uint64_t bytes = fields.pathTableBytes.little;
    const uint64_t sectors = sectorsOf(bytes);
    const uint64_t imageSectors = sectorsOf(image.sizeBytes());
    if (bytes == 0) return std::nullopt;  // the descriptor's check says so
    if (sector >= imageSectors || sectors > imageSectors - sector) {
        problems.push_back(Problem{{}, fmt::format("{} (sectors {} to {}) lies past the end of the image file ({} sectors)", label, sector,
                                                   sector + sectors - 1, imageSectors),
                                   fields.tree});
        return std::nullopt;
    }
    std::vector<unsigned char> table(sectors * kSectorBytes);
    if (!image.readSectors(sector, static_cast<uint32_t>(sectors), table.data())) {
        problems.push_back(Problem{{}, fmt::format("cannot read {}: {}", label, image.lastFailure()), fields.tree});
        return std::nullopt;
    }
    table.resize(bytes);
    return table;
}

}  // namespace

void checkPathTables(ImageFile &image, const VolumeFields &fields, const RecordTree &tree, Problems &problems) {
    const std::optional<std::vector<unsigned char>> l = readTable(image, fields, fields.pathTableL, "the type-L path table", problems);
    const std::optional<std::vector<unsigned char>> m = readTable(image, fields, fields.pathTableM, "the type-M path table", problems);
    std::optional<ParsedTable> parsedL, parsedM;
    if (l) parsedL = parseTable(*l, false);
    if (m) parsedM = parseTable(*m, true);
    for (auto [parsed, label] : {std::pair{&parsedL, "the type-L path table"}, std::pair{&parsedM, "the type-M path table"}}) {
        if (*parsed && !(*parsed)->damage.empty()) {
            problems.push_back(Problem{{}, fmt::format("{} is damaged: {}", label, (*parsed)->damage), fields.tree});
            parsed->reset();
        }
    }
    // Tables that say the same are held against the tree once.
    if (parsedL && parsedM && parsedL->records == parsedM->records) {
        TableMatcher(tree, "both path tables", problems).match(parsedL->records);
        return;
    }
    if (parsedL) TableMatcher(tree, "the type-L path table", problems).match(parsedL->records);
    if (parsedM) TableMatcher(tree, "the type-M path table", problems).match(parsedM->records);
}

}  // namespace isokit::tool
