// descriptor_check.cc -- the checks of one volume descriptor's fields.
#include "descriptor_check.h"

#include <fmt/format.h>

#include "image_bytes.h"
#include "text.h"
#include "volume_fields.h"

namespace isokit::tool {

namespace {

// Compares the fields of one volume descriptor with fixed format values and with the end of the
// descriptor set, and turns each mismatch into a line of text. checkDescriptorFields runs the
// tests in order and hands the wording to a FieldChecker, which appends to the caller's problem
// list. A failed test doesn't stop the later ones, so one descriptor can yield several problems,
// and one that passes them leaves the list as it was.
constexpr uint16_t kLogicalBlockBytes = 2048;
// The root's "." and ".." records take 34 bytes each.
constexpr uint32_t kMinRootBytes = 68;
constexpr uint8_t kRootRecordBytes = 34, kDirectoryFlag = 2;

// Builds the label once and keeps a reference to the caller's list, which must outlive the
// checker.
class FieldChecker {
public:
    FieldChecker(const VolumeFields &fields, Problems &problems) : label_(descriptorLabel(fields)), problems_(problems) {}

    template <typename T>
    bool halves(const BothHalves<T> &field, const char *what) {
        if (field.agree()) return true;
        add(fmt::format("the {} in {} reads {} in its little-endian half and {} in its big-endian one", what, label_, field.little, field.big));
        return false;
    }

    // The empty path and TreeKind::None tie the problem to no entry of a tree; the text itself has
    // to name the descriptor.
    void add(std::string text) { problems_.push_back(Problem{{}, std::move(text), TreeKind::None}); }
    const std::string &label() const { return label_; }

private:
    std::string label_;
    Problems &problems_;
};

}  // namespace

std::string descriptorLabel(const VolumeFields &fields) {
    return fmt::format("the {} volume descriptor (sector {})", fields.tree == TreeKind::Joliet ? "Joliet" : "primary", fields.sector);
}

void checkDescriptorFields(const VolumeFields &f, uint32_t setEnd, Problems &problems) {
    FieldChecker c(f, problems);
    // Refers to the string inside c, so it is valid only while c lives.
    const std::string &label = c.label();
    c.halves(f.volumeSpaceSectors, "volume space size");
    if (f.volumeSpaceSectors.little <= setEnd) {
        c.add(fmt::format("{} declares a volume of {} sectors, which ends before its own descriptor set does (sector {})", label,
                          f.volumeSpaceSectors.little, setEnd));
    }
    if (c.halves(f.logicalBlockBytes, "logical block size") && f.logicalBlockBytes.little != kLogicalBlockBytes) {
        c.add(fmt::format("{} gives a logical block size of {}; readers work in blocks of {}", label, plural(f.logicalBlockBytes.little, "byte"),
                          kLogicalBlockBytes));
    }
    // Zero is reported here only if both halves hold it; 0 against 4096 gives just the mismatch
    // line.
    if (c.halves(f.pathTableBytes, "path table size") && f.pathTableBytes.little == 0) {
        c.add(fmt::format("{} gives a path table size of 0 bytes; a path table holds at least the root's record", label));
    }
    // Both pairs must have the same type for this list to compile, so the two sector fields need
    // one integer type.
    for (const auto &[sector, kind] : {std::pair{f.pathTableL, "L"}, std::pair{f.pathTableM, "M"}}) {
        // setEnd itself is allowed: with setEnd 18, sector 17 is reported and 18 passes.
        if (sector < setEnd) {
            c.add(fmt::format("{} places its type-{} path table at sector {}, before the end of the volume descriptor set (sector {})", label, kind, sector,
                              setEnd));
        }
    }
    // The root directory record: a directory record of its own with the identifier 0x00.
    if (f.rootRecordBytes != kRootRecordBytes || f.rootIdentifierBytes != 1 || f.rootIdentifier != 0 || (f.rootFlags & kDirectoryFlag) == 0) {
        c.add(fmt::format("the root directory record in {} is malformed (length {}, identifier length {}, flags {:#04x}); "
                          "it should be a 34-byte directory record with the identifier 0x00",
                          label, f.rootRecordBytes, f.rootIdentifierBytes, f.rootFlags));
    }
    // The result is dropped on purpose of the flow below: the little half is still compared with
    // setEnd when the halves differ, so this field can give two lines.
    c.halves(f.rootExtent, "root directory extent");
    // A length of 34, room for one record only, is reported; 68 passes.
    if (c.halves(f.rootLengthBytes, "root directory data length") && f.rootLengthBytes.little < kMinRootBytes) {
        c.add(fmt::format("the root directory record in {} gives a data length of {}, too short for the root's own two records", label,
                          plural(f.rootLengthBytes.little, "byte")));
    }
    if (f.rootExtent.little < setEnd) {
        c.add(fmt::format("the root directory record in {} gives sector {}, before the end of the volume descriptor set (sector {})", label,
                          f.rootExtent.little, setEnd));
    }
}

}  // namespace isokit::tool
