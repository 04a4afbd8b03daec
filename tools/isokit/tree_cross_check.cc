// tree_cross_check.cc -- pairing the directories of the two trees from the roots down, and their
// files by extent and size.
//
// The names of the two trees differ by design (FILE_NAM.TXT against "File name.txt"), so files are
// paired by where their data lies. Directories have extents of their own in each tree; they are
// paired by the first file below them, then by name where the names agree but for case (for those
// without data, and where data does not tell), then, when one of each is left, with each other.
// What is left unpaired is reported only when its files stand nowhere in the other tree: a file the
// other tree holds in another directory (a directory that Rock Ridge relocated into RR_MOVED, two
// directories whose ISO 9660 names were cut alike) is read whole by either set of names.
#include "tree_cross_check.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "text.h"
#include "record_tree.h"

namespace isokit::tool {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// Past this many differences, the rest are counted, not listed.
constexpr size_t kMaxLines = 50;

struct FileKey {
    uint32_t sector;
    uint64_t sizeBytes;
    bool operator==(const FileKey &) const = default;
};
struct FileKeyHash {
    size_t operator()(const FileKey &k) const { return std::hash<uint64_t>()(k.sizeBytes * 0x9E3779B97F4A7C15ull ^ k.sector); }
};

FileKey keyOf(const RecordFile &file) { return FileKey{file.extent.sector, file.sizeBytes}; }

std::string folded(const std::string &name) {
    std::string out = name;
    for (char &c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Per directory, what lies below it: its files' count and the lowest sector of any file with data,
// which stands for the directory when names do not pair it.
struct Subtrees {
    std::vector<uint64_t> files;
    std::vector<uint32_t> firstData;
};

Subtrees subtreesOf(const RecordTree &tree) {
    Subtrees s{std::vector<uint64_t>(tree.directories.size(), 0), std::vector<uint32_t>(tree.directories.size(), kNone)};
    // Breadth first order puts each directory before everything below it: go backwards.
    for (size_t i = tree.directories.size(); i-- > 0;) {
        const RecordDirectory &d = tree.directories[i];
        s.files[i] += d.files.size();
        for (const uint32_t f : d.files) {
            if (tree.files[f].sizeBytes > 0) s.firstData[i] = std::min(s.firstData[i], keyOf(tree.files[f]).sector);
        }
        if (i > 0) {
            s.files[d.parent] += s.files[i];
            s.firstData[d.parent] = std::min(s.firstData[d.parent], s.firstData[i]);
        }
    }
    return s;
}

class CrossChecker {
public:
    CrossChecker(const RecordTree &iso, const RecordTree &joliet, Problems &problems)
        : trees_{&iso, &joliet}, subtrees_{subtreesOf(iso), subtreesOf(joliet)}, problems_(problems) {}

    void run() {
        std::vector<std::pair<uint32_t, uint32_t>> pairs{{0, 0}};
        while (!pairs.empty()) {
            const auto [iso, joliet] = pairs.back();
            pairs.pop_back();
            pairFiles(iso, joliet);
            pairDirectories(iso, joliet, pairs);
        }
        reportUnpaired();
        if (lines_ > kMaxLines) {
            problems_.push_back(Problem{{}, fmt::format("{} more differences between the ISO 9660 tree and the Joliet tree are not listed", lines_ - kMaxLines),
                                        TreeKind::None});
        }
    }

private:
    void add(int side, std::vector<std::string> names, std::string text) {
        if (++lines_ <= kMaxLines) problems_.push_back(Problem{std::move(names), std::move(text), trees_[side]->tree});
    }

    // The other tree, and for what only the ISO 9660 tree holds, the way to read it.
    static const char *other(int side) { return side == 0 ? "the Joliet tree; --iso-names reads it" : "the ISO 9660 tree"; }

    void pairFiles(uint32_t iso, uint32_t joliet) {
        const std::vector<uint32_t> *files[2] = {&trees_[0]->directories[iso].files, &trees_[1]->directories[joliet].files};
        std::unordered_map<FileKey, int64_t, FileKeyHash> balance;
        balance.reserve(files[1]->size());
        for (const uint32_t f : *files[1]) ++balance[keyOf(trees_[1]->files[f])];
        std::vector<uint32_t> left[2];
        // Files first, then Rock Ridge links: a link takes only what no file did (some tools give
        // links and empty files one extent, and leave the links out of the Joliet tree), and an
        // unpaired link is no loss.
        for (const bool links : {false, true}) {
            for (const uint32_t f : *files[0]) {
                if (trees_[0]->files[f].rockRidgeLink != links) continue;
                auto at = balance.find(keyOf(trees_[0]->files[f]));
                if (at != balance.end() && at->second > 0) {
                    --at->second;
                } else if (!links) {
                    left[0].push_back(f);
                }
            }
        }
        for (const uint32_t f : *files[1]) {
            auto at = balance.find(keyOf(trees_[1]->files[f]));
            if (at->second > 0) {
                --at->second;
                left[1].push_back(f);
            }
        }
        if (left[0].empty() && left[1].empty()) return;
        // What is left on both sides under names alike but for case differs in extent or size.
        std::unordered_map<std::string, size_t> jolietByName;  // -> position in left[1]
        for (size_t i = 0; i < left[1].size(); ++i) jolietByName.emplace(folded(trees_[1]->fileName(left[1][i])), i);
        std::vector<bool> paired(left[1].size(), false);
        for (const uint32_t f : left[0]) {
            const RecordFile &a = trees_[0]->files[f];
            const auto at = jolietByName.find(folded(trees_[0]->fileName(f)));
            if (at != jolietByName.end() && !paired[at->second]) {
                paired[at->second] = true;
                const uint32_t other = left[1][at->second];
                const RecordFile &b = trees_[1]->files[other];
                add(1, trees_[1]->fileNames(other),
                    fmt::format("the file lies at sector {} and holds {}, but in the ISO 9660 tree ({}) at sector {} with {}", keyOf(b).sector,
                                plural(b.sizeBytes, "byte"), shownPath(trees_[0]->fileNames(f)), keyOf(a).sector, plural(a.sizeBytes, "byte")));
                continue;
            }
            missingFile(0, f);
        }
        for (size_t i = 0; i < left[1].size(); ++i) {
            if (!paired[i]) missingFile(1, left[1][i]);
        }
    }

    void missingFile(int side, uint32_t f) { unpaired_[side].push_back(Unpaired{false, f}); }

    void reportMissingFile(int side, uint32_t f) {
        const RecordFile &file = trees_[side]->files[f];
        add(side, trees_[side]->fileNames(f),
            fmt::format("the file (sector {}, {}) is missing from {}", keyOf(file).sector, plural(file.sizeBytes, "byte"), other(side)));
    }

    void pairDirectories(uint32_t iso, uint32_t joliet, std::vector<std::pair<uint32_t, uint32_t>> &pairs) {
        std::vector<uint32_t> left[2] = {trees_[0]->directories[iso].subdirectories, trees_[1]->directories[joliet].subdirectories};
        // Each rule pairs what the ones before it left.
        const auto pairBy = [&](auto key) {
            std::unordered_map<decltype(key(1, 0u)), std::vector<uint32_t>> byKey;
            for (const uint32_t d : left[1]) byKey[key(1, d)].push_back(d);
            std::vector<uint32_t> rest[2];
            std::unordered_map<uint32_t, bool> taken;
            for (const uint32_t d : left[0]) {
                const auto at = byKey.find(key(0, d));
                // Only a key that names one directory on each side pairs.
                if (at != byKey.end() && at->second.size() == 1 && !taken[at->second[0]] && key(0, d) != decltype(key(0, d)){}) {
                    taken[at->second[0]] = true;
                    pairs.emplace_back(d, at->second[0]);
                } else {
                    rest[0].push_back(d);
                }
            }
            for (const uint32_t d : left[1]) {
                if (!taken[d]) rest[1].push_back(d);
            }
            left[0] = std::move(rest[0]);
            left[1] = std::move(rest[1]);
        };
        pairBy([&](int side, uint32_t d) { return subtrees_[side].firstData[d] == kNone ? 0u : subtrees_[side].firstData[d] + 1; });
        pairBy([&](int side, uint32_t d) { return folded(trees_[side]->directories[d].name); });
        if (left[0].size() == 1 && left[1].size() == 1) {
            pairs.emplace_back(left[0][0], left[1][0]);
            return;
        }
        for (int side = 0; side < 2; ++side) {
            for (const uint32_t d : left[side]) unpaired_[side].push_back(Unpaired{true, d});
        }
    }

    // The files of a directory and of every directory below it.
    std::vector<uint32_t> filesBelow(int side, uint32_t dir) const {
        std::vector<uint32_t> found, stack{dir};
        while (!stack.empty()) {
            const RecordDirectory &d = trees_[side]->directories[stack.back()];
            stack.pop_back();
            found.insert(found.end(), d.files.begin(), d.files.end());
            stack.insert(stack.end(), d.subdirectories.begin(), d.subdirectories.end());
        }
        return found;
    }

    // Reports what was left unpaired, unless each of its files stands somewhere among what the other
    // tree left unpaired (the same extent and size): those are read whole by either set of names.
    void reportUnpaired() {
        std::unordered_map<FileKey, int64_t, FileKeyHash> unpairedFiles[2];
        for (int side = 0; side < 2; ++side) {
            for (Unpaired &u : unpaired_[side]) {
                u.files = u.directory ? filesBelow(side, u.index) : std::vector<uint32_t>{u.index};
                for (const uint32_t f : u.files) ++unpairedFiles[side][keyOf(trees_[side]->files[f])];
            }
        }
        for (int side = 0; side < 2; ++side) {
            auto &theirs = unpairedFiles[1 - side];
            const auto standsElsewhere = [&](uint32_t f) {
                if (trees_[side]->files[f].rockRidgeLink) return true;
                const auto at = theirs.find(keyOf(trees_[side]->files[f]));
                if (at == theirs.end() || at->second == 0) return false;
                --at->second;
                return true;
            };
            for (const Unpaired &u : unpaired_[side]) {
                if (!u.directory) {
                    if (!standsElsewhere(u.index)) reportMissingFile(side, u.index);
                    continue;
                }
                const std::vector<uint32_t> &files = u.files;
                const auto found = static_cast<size_t>(std::count_if(files.begin(), files.end(), standsElsewhere));
                if (!files.empty() && found == files.size()) continue;
                add(side, trees_[side]->directoryNames(u.index),
                    fmt::format("the directory{} is missing from {}",
                                files.empty() ? std::string() : fmt::format(", with the {} below it,", plural(files.size(), "file")), other(side)));
            }
        }
    }

    struct Unpaired {
        bool directory;  // else a file
        uint32_t index;
        std::vector<uint32_t> files = {};  // it, or the files below it: found once pairing is done
    };

    const RecordTree *trees_[2];
    Subtrees subtrees_[2];
    std::vector<Unpaired> unpaired_[2];  // met while pairing, reported at the end
    Problems &problems_;
    size_t lines_ = 0;
};

}  // namespace

void crossCheckTrees(const RecordTree &iso, const RecordTree &joliet, Problems &problems) { CrossChecker(iso, joliet, problems).run(); }

}  // namespace isokit::tool
