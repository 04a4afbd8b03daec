// identifiers.cc -- the file identifier an element gets in each tree.
#include <cstring>

#include "builder/builder_internal.h"
#include "format/directory_layout.h"
#include "format/name_rules.h"
#include "format/text_fields.h"
#include "frame/local_text.h"

namespace isokit::builder {

namespace {

constexpr char kSuffix[] = ";1";
constexpr std::size_t kSuffixBytes = 2;

}  // namespace

bool formIdentifier(std::uint8_t tree, bool addSuffix, const char *name, std::size_t nameBytes,
                    std::uint8_t kind, Identifier &out) {
    // A name of no bytes would make a record that reads back as nothing at all (or as ";1").
    if (nameBytes == 0) return false;
    const bool suffix = addSuffix && kind != ISO_KIND_DIRECTORY;
    const std::size_t suffixBytes = suffix ? kSuffixBytes : 0;

    // A reader cuts what looks like a version suffix off a name. A file's own suffix is meant to
    // go; a directory of such a name would read back under another name, so the path tables and
    // any lookup by name would miss it.
    if (kind == ISO_KIND_DIRECTORY && format::nameLengthWithoutVersion(name, nameBytes) != nameBytes) return false;

    if (tree == kTreeIso) {
        if (nameBytes > format::dirrec::kMaxIdentifierBytes - suffixBytes) return false;
        std::memcpy(out.bytes, name, nameBytes);
        if (suffix) std::memcpy(out.bytes + nameBytes, kSuffix, kSuffixBytes);
        out.length = nameBytes + suffixBytes;
        // A reader takes an entry named like a "." or ".." record for a third dot record and
        // ends the directory there, and the fix-up would link it like a "..".
        return !format::isDotIdentifier(format::Bytes(out.bytes, out.length));
    }

    // Room for two units more than allowed: the conversion never splits a surrogate pair, so a
    // name too long for a record always fills more than kMaxJolietUnits here.
    char16_t units[kMaxJolietUnits + 2];
    std::size_t count = localToUtf16(name, nameBytes, units, kMaxJolietUnits + 2);
    if (count == 0) return false;
    // ";1" is plain ASCII, the same units in every character set a host can select.
    if (suffix) {
        if (count > kMaxJolietUnits - suffixBytes) return false;
        units[count++] = u';';
        units[count++] = u'1';
    }
    if (count > kMaxJolietUnits) return false;
    format::storeUcs2Be(format::MutableBytes(out.bytes, sizeof out.bytes), 0, units, count);
    out.length = 2 * count;
    return true;
}

}  // namespace isokit::builder
