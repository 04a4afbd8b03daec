// entry_record.h -- the host's entry record, IsoEntryInfo when listed and IsoBuildEntry when built.
//
//   OFFSET  SIZE  MEANING
//   0       4     sizeLow, the data length of a file
//   4       1     sizeHigh
//   5       1     kind: 0 file, 1 hidden file, 2 directory
//   6       2     year
//   8       5     month, day, hour, minute, second
//   13      n+1   name, then NUL
//
// Records stand back to back: the next one begins right behind the NUL, at byte 14 + n.
#pragma once

#include <cstddef>

#include "format/directory_layout.h"
#include "isokit.h"

namespace isokit::format::entry {

inline constexpr std::size_t kSizeLow = 0;
inline constexpr std::size_t kKind = 5;
inline constexpr std::size_t kYear = 6;
inline constexpr std::size_t kMonth = 8;
inline constexpr std::size_t kHeaderBytes = 13;
// What a record costs besides its name's bytes: the header and the NUL.
inline constexpr std::size_t kOverheadBytes = kHeaderBytes + 1;

static_assert(kHeaderBytes == ISO_ENTRY_HEADER_SIZE && sizeof(IsoEntryInfo) == kHeaderBytes,
              "the public record keeps its 13-byte header");

// The builder writes an element's kind as its record's file-flags byte, and its fix-up takes the
// byte back for the kind; the reader decodes the same kinds from it. Each kind the builder takes
// is therefore exactly the flag bits it stands for.
static_assert(ISO_KIND_FILE == 0, "a file records no flag");
static_assert(ISO_KIND_HIDDEN_FILE == dirrec::kFlagExistence, "a hidden file records the existence bit alone");
static_assert(ISO_KIND_DIRECTORY == dirrec::kFlagDirectory, "a directory records the directory bit alone");

}  // namespace isokit::format::entry
