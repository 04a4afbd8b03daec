// extent_check.cc -- one sweep over every structure's sectors, sorted by where they begin.
#include "extent_check.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "image_bytes.h"
#include "record_tree.h"

namespace isokit::tool {

namespace {

// Past this many shared sectors, the rest are counted, not listed.
constexpr size_t kMaxLines = 20;

enum class SpanKind { DescriptorSet, PathTable, Directory, File };

struct Span {
    uint64_t first = 0, end = 0;  // sectors [first, end)
    SpanKind kind = SpanKind::File;
    TreeKind tree = TreeKind::None;
    uint32_t index = 0;  // of the directory or file in its tree; the path table's type
    const RecordTree *owner = nullptr;
};

class ExtentChecker {
public:
    ExtentChecker(const ExtentLayout &layout, Problems &problems) : layout_(layout), problems_(problems) {}

    void run() {
        gatherStructures();
        checkStructures();
        checkFiles();
        if (lines_ > kMaxLines) {
            problems_.push_back(Problem{{}, fmt::format("{} more structures that share sectors are not listed", lines_ - kMaxLines), TreeKind::None});
        }
        checkVolumeSize();
    }

private:
    // Everything but the files, sorted by first sector; reach_[k]: of structures_[0..k], the one
    // that ends last.
    void gatherStructures() {
        structures_.push_back(Span{layout_.setStart, layout_.setEnd, SpanKind::DescriptorSet, TreeKind::None, 0, nullptr});
        for (const PathTableSpan &t : layout_.pathTables) {
            if (t.sectors > 0) {
                structures_.push_back(Span{t.sector, uint64_t{t.sector} + t.sectors, SpanKind::PathTable, t.tree, static_cast<uint32_t>(t.type), nullptr});
            }
        }
        for (const RecordTree *tree : layout_.trees) {
            for (uint32_t i = 0; i < tree->directories.size(); ++i) {
                const RecordExtent &e = tree->directories[i].extent;
                if (e.lengthBytes > 0) structures_.push_back(Span{e.sector, e.sector + sectorsOf(e.lengthBytes), SpanKind::Directory, tree->tree, i, tree});
            }
        }
        std::sort(structures_.begin(), structures_.end(),
                  [](const Span &a, const Span &b) { return a.first != b.first ? a.first < b.first : a.kind < b.kind; });
        reach_.resize(structures_.size());
        for (size_t k = 0; k < structures_.size(); ++k) reach_[k] = k > 0 && structures_[reach_[k - 1]].end >= structures_[k].end ? reach_[k - 1] : k;
    }

    template <typename Visit>
    void forEachFileSpan(Visit visit) const {
        for (const RecordTree *tree : layout_.trees) {
            for (uint32_t i = 0; i < tree->files.size(); ++i) {
                const RecordFile &f = tree->files[i];
                const auto span = [&](const RecordExtent &e) {
                    return Span{e.sector, e.sector + sectorsOf(e.lengthBytes), SpanKind::File, tree->tree, i, tree};
                };
                if (f.extent.lengthBytes > 0) visit(span(f.extent));
                for (const RecordExtent &e : f.moreExtents) {
                    if (e.lengthBytes > 0) visit(span(e));
                }
            }
        }
    }

    std::vector<std::string> names(const Span &s) const {
        if (s.kind == SpanKind::Directory) return s.owner->directoryNames(s.index);
        if (s.kind == SpanKind::File) return s.owner->fileNames(s.index);
        return {};
    }

    std::string describe(const Span &s) const {
        switch (s.kind) {
            case SpanKind::DescriptorSet: return "the volume descriptor set";
            case SpanKind::PathTable: return fmt::format("the type-{} path table of the {} tree", static_cast<char>(s.index), treeName(s.tree));
            case SpanKind::Directory: return fmt::format("the directory {} of the {} tree", shownPath(names(s)), treeName(s.tree));
            case SpanKind::File: return fmt::format("the file {} of the {} tree", shownPath(names(s)), treeName(s.tree));
        }
        return {};
    }

    // One line for two spans that share sectors: on the directory, else on the one that is no file.
    void report(const Span &a, const Span &b) {
        if (++lines_ > kMaxLines) return;
        const bool first = a.kind == SpanKind::Directory || (b.kind != SpanKind::Directory && a.kind != SpanKind::File);
        const Span &subject = first ? a : b;
        const Span &object = first ? b : a;
        const uint64_t from = std::max(a.first, b.first), last = std::min(a.end, b.end) - 1;
        const std::string sectors = from == last ? fmt::format("sector {}", from) : fmt::format("sectors {} to {}", from, last);
        const std::string what = subject.kind == SpanKind::Directory ? "the directory" : describe(subject);
        problems_.push_back(Problem{names(subject), fmt::format("{} shares {} with {}", what, sectors, describe(object)), subject.tree});
    }

    // Each structure against the one reaching furthest before it, so that each structure that
    // overlaps another is named once.
    void checkStructures() {
        for (size_t k = 1; k < structures_.size(); ++k) {
            const Span &before = structures_[reach_[k - 1]];
            if (structures_[k].first < before.end) report(structures_[k], before);
        }
    }

    // Files may share their data (one file in both trees, identical files stored once); a file
    // over any other structure loses what that one holds. Each file is looked up among the
    // structures, which are few, rather than sorted with them.
    void checkFiles() {
        forEachFileSpan([&](const Span &file) {
            const auto after = std::upper_bound(structures_.begin(), structures_.end(), file.first,
                                                [](uint64_t sector, const Span &s) { return sector < s.first; });
            const auto k = static_cast<size_t>(after - structures_.begin());
            if (k > 0 && structures_[reach_[k - 1]].end > file.first) {
                report(file, structures_[reach_[k - 1]]);
            } else if (after != structures_.end() && after->first < file.end) {
                report(file, *after);
            }
        });
    }

    // The structure ending furthest past the declared size that the walk has not reported already.
    void checkVolumeSize() {
        const Span *furthest = nullptr;
        Span furthestFile;
        size_t past = 0;
        const auto consider = [&](const Span &s) {
            if (s.end <= layout_.volumeSectors) return false;
            if (s.tree == layout_.walked && (s.kind == SpanKind::Directory || s.kind == SpanKind::File)) return false;
            ++past;
            return furthest == nullptr || s.end > furthest->end;
        };
        for (const Span &s : structures_) {
            if (consider(s)) furthest = &s;
        }
        // The other tree's files past the size, unless the walked tree holds the same data.
        std::unordered_set<uint32_t> walkedData;
        bool walkedKnown = false;
        forEachFileSpan([&](const Span &s) {
            if (s.end <= layout_.volumeSectors || s.tree == layout_.walked) return;
            if (!walkedKnown) {
                forEachFileSpan([&](const Span &w) {
                    if (w.tree == layout_.walked) walkedData.insert(static_cast<uint32_t>(w.first));
                });
                walkedKnown = true;
            }
            if (walkedData.count(static_cast<uint32_t>(s.first)) != 0) return;
            if (consider(s)) {
                furthestFile = s;
                furthest = &furthestFile;
            }
        });
        if (furthest == nullptr) return;
        std::string others;
        if (past > 1) others = fmt::format(", and {} other structure{} past it too", past - 1, past == 2 ? " lies" : "s lie");
        problems_.push_back(Problem{{}, fmt::format("the volume's declared size ({} sectors) ends before {}, which ends at sector {}{}", layout_.volumeSectors,
                                                    describe(*furthest), furthest->end - 1, others),
                                    TreeKind::None});
    }

    const ExtentLayout &layout_;
    Problems &problems_;
    std::vector<Span> structures_;
    std::vector<size_t> reach_;
    size_t lines_ = 0;
};

}  // namespace

void checkExtents(const ExtentLayout &layout, Problems &problems) { ExtentChecker(layout, problems).run(); }

}  // namespace isokit::tool
