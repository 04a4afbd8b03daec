// name_rules.h -- how a directory record's identifier reads as a name, for the reader and the builder.
//
// The reader decodes names by these rules, and the builder refuses the names that would read back
// as something else, so both must use the same ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"
#include "format/directory_layout.h"

namespace isokit::format {

// A directory's own record and its parent's record are told apart from every other record by
// their one-byte identifiers, 0x00 for "." and 0x01 for "..", wherever they stand: a reader
// takes any record so named for one of the two.
inline bool isDotIdentifier(Bytes identifier, std::uint8_t dot) {
    return identifier.size() == 1 && identifier[0] == dot;
}
inline bool isDotIdentifier(Bytes identifier) {
    return isDotIdentifier(identifier, dirrec::kDotIdentifier) || isDotIdentifier(identifier, dirrec::kDotDotIdentifier);
}
// The same test on a whole record of at least dirrec::kMinimumBytes bytes.
inline bool isDotRecord(Bytes record, std::uint8_t dot) {
    const auto identifier = sliceChecked(record, dirrec::kIdentifier, record[dirrec::kIdentifierLength]);
    return identifier && isDotIdentifier(*identifier, dot);
}

// How much of a decoded identifier of length bytes is the name: all of it but a version suffix.
//   - The suffix is ";" and one character at the end of a name longer than two, and only that:
//     FILE.TXT;1 reads as FILE.TXT and A;1 as A, while ";1", X;12 and ABC; stay as they are.
//   - A '.' right before the suffix goes with it: it is the separator ECMA-119 writes before an
//     empty extension, so README.;1 reads as README (in both trees, as other readers show it).
//     It stays when only dots would be left (".;1", "...;1"): cutting it would make a name empty
//     or turn it into another run of dots.
//   - An identifier without a suffix keeps every dot: "trail." and "trail" are two names.
constexpr std::size_t nameLengthWithoutVersion(const char *name, std::size_t length) {
    if (length <= 2 || name[length - 2] != ';') return length;
    std::size_t kept = length - 2;
    if (name[kept - 1] != '.') return kept;
    for (std::size_t i = 0; i + 1 < kept; ++i) {
        if (name[i] != '.') return kept - 1;
    }
    return kept;
}

}  // namespace isokit::format
