// identifiers.cc -- the file identifier an element gets in each tree.
#include <cstring>

#include "builder/builder_internal.h"
#include "format/directory_layout.h"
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

    // The reader takes ";" and one character at the end of a name for a version suffix and cuts
    // it off. A file's own suffix is meant to go; a directory of such a name would read back under
    // another name, so the path tables and any lookup by name would miss it.
    if (kind == ISO_KIND_DIRECTORY && nameBytes > 2 && name[nameBytes - 2] == ';') return false;

    if (tree == kTreeIso) {
        if (nameBytes > format::dirrec::kMaxIdentifierBytes - suffixBytes) return false;
        // A one-byte identifier 0x00 or 0x01 is how the "." and ".." records are told apart: a
        // reader takes such an entry for a third dot record and ends the directory there, and the
        // fix-up would link it like a "..".
        if (nameBytes + suffixBytes == 1 &&
            (name[0] == format::dirrec::kDotIdentifier || name[0] == format::dirrec::kDotDotIdentifier))
            return false;
        std::memcpy(out.bytes, name, nameBytes);
        if (suffix) std::memcpy(out.bytes + nameBytes, kSuffix, kSuffixBytes);
        out.length = nameBytes + suffixBytes;
        return true;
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
