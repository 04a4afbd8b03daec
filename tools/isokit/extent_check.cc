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
        gather();
        checkShared();
        checkVolumeSize();
    }

private:
    void gather() {
        spans_.push_back(Span{layout_.setStart, layout_.setEnd, SpanKind::DescriptorSet, TreeKind::None, 0, nullptr});
        for (const PathTableSpan &t : layout_.pathTables) {
            if (t.sectors > 0) spans_.push_back(Span{t.sector, uint64_t{t.sector} + t.sectors, SpanKind::PathTable, t.tree, static_cast<uint32_t>(t.type), nullptr});
        }
        for (const RecordTree *tree : layout_.trees) {
            for (uint32_t i = 0; i < tree->directories.size(); ++i) {
                const RecordExtent &e = tree->directories[i].extent;
                if (e.lengthBytes > 0) spans_.push_back(Span{e.sector, e.sector + sectorsOf(e.lengthBytes), SpanKind::Directory, tree->tree, i, tree});
            }
            for (uint32_t i = 0; i < tree->files.size(); ++i) {
                for (const RecordExtent &e : tree->files[i].extents) {
                    if (e.lengthBytes > 0) spans_.push_back(Span{e.sector, e.sector + sectorsOf(e.lengthBytes), SpanKind::File, tree->tree, i, tree});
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

    // Files may share their data (one file in both trees, identical files stored once); any other
    // two structures sharing a sector lose what one of them holds. The sweep compares each span with
    // the one reaching furthest before it, so that each span overlapping another is named once.
    void checkShared() {
        std::sort(spans_.begin(), spans_.end(), [](const Span &a, const Span &b) { return a.first != b.first ? a.first < b.first : a.kind < b.kind; });
        size_t lines = 0;
        const Span *reach = nullptr;
        for (const Span &s : spans_) {
            if (reach != nullptr && s.first < reach->end && !(s.kind == SpanKind::File && reach->kind == SpanKind::File)) {
                if (++lines <= kMaxLines) {
                    // The line goes to the directory, else to the structure that is no file.
                    const bool here = s.kind == SpanKind::Directory || (reach->kind != SpanKind::Directory && s.kind != SpanKind::File);
                    const Span &subject = here ? s : *reach;
                    const Span &object = here ? *reach : s;
                    const uint64_t last = std::min(s.end, reach->end) - 1;
                    const std::string sectors = s.first == last ? fmt::format("sector {}", s.first) : fmt::format("sectors {} to {}", s.first, last);
                    const std::string what = subject.kind == SpanKind::Directory ? "the directory" : describe(subject);
                    problems_.push_back(Problem{names(subject), fmt::format("{} shares {} with {}", what, sectors, describe(object)), subject.tree});
                }
            }
            if (reach == nullptr || s.end > reach->end) reach = &s;
        }
        if (lines > kMaxLines) {
            problems_.push_back(Problem{{}, fmt::format("{} more structures that share sectors are not listed", lines - kMaxLines), TreeKind::None});
        }
    }

    // The furthest structure past the declared size that the walk has not reported already.
    void checkVolumeSize() {
        std::unordered_set<uint32_t> walkedData;
        for (const RecordTree *tree : layout_.trees) {
            if (tree->tree != layout_.walked) continue;
            for (const RecordFile &f : tree->files) {
                for (const RecordExtent &e : f.extents) walkedData.insert(e.sector);
            }
        }
        const Span *furthest = nullptr;
        size_t past = 0;
        for (const Span &s : spans_) {
            if (s.end <= layout_.volumeSectors) continue;
            if (s.tree == layout_.walked && (s.kind == SpanKind::Directory || s.kind == SpanKind::File)) continue;
            if (s.kind == SpanKind::File && walkedData.count(static_cast<uint32_t>(s.first)) != 0) continue;
            ++past;
            if (furthest == nullptr || s.end > furthest->end) furthest = &s;
        }
        if (furthest == nullptr) return;
        std::string others;
        if (past > 1) others = fmt::format(", and {} other structure{} past it too", past - 1, past == 2 ? " lies" : "s lie");
        problems_.push_back(Problem{{}, fmt::format("the volume's declared size ({} sectors) ends before {}, which ends at sector {}{}", layout_.volumeSectors,
                                                    describe(*furthest), furthest->end - 1, others),
                                    TreeKind::None});
    }

    const ExtentLayout &layout_;
    Problems &problems_;
    std::vector<Span> spans_;
};

}  // namespace

void checkExtents(const ExtentLayout &layout, Problems &problems) { ExtentChecker(layout, problems).run(); }

}  // namespace isokit::tool
