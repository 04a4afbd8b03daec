// record_tree.h -- one directory tree of an image as its directory records lay it out, read by the
// tool itself from the image file, for the checks the library's walk cannot make: extents, path
// tables, loops, the two trees against each other.
//
// Unlike the library's directory reader, this one goes by each directory's recorded data length,
// as other readers do, so that a directory is what its records say it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "problems.h"

namespace isokit::tool {

class ImageFile;

struct RecordExtent {
    uint32_t sector = 0;
    uint32_t lengthBytes = 0;
};

struct RecordFile {
    uint32_t directory = 0;   // the index of the directory holding it
    std::string identifier;   // as recorded (UCS-2 in the Joliet tree); recordName() shows it
    RecordExtent extent;      // its first part
    std::vector<RecordExtent> moreExtents;  // the other parts of a file recorded in several
    uint64_t sizeBytes = 0;   // of all parts
    // A Rock Ridge symbolic link (SL) or the place of a directory Rock Ridge relocated (CL): no
    // file of its own, which a Joliet tree need not hold.
    bool rockRidgeLink = false;
};

struct RecordDirectory {
    uint32_t parent = 0;      // the index of its parent; the root is its own parent
    std::string identifier;   // as recorded in the parent (the root's: empty)
    std::string name;
    RecordExtent extent;
    std::vector<uint32_t> subdirectories;  // indices, in record order
    std::vector<uint32_t> files;           // indices, in record order
};

struct RecordTree {
    TreeKind tree = TreeKind::None;
    // Breadth first from the root at index 0, each directory's subdirectories in record order: the
    // order of a path table.
    std::vector<RecordDirectory> directories;
    std::vector<RecordFile> files;
    // Each directory is read once: a record whose extent is that of a directory read before is
    // reported (a loop or a shared directory), kept here and not followed.
    struct Revisit {
        uint32_t holder = 0;  // the directory holding the record
        uint32_t target = 0;  // the directory read before at that extent
        std::string identifier;
    };
    std::vector<Revisit> revisits;

    std::vector<std::string> directoryNames(uint32_t directory) const;
    std::vector<std::string> fileNames(uint32_t file) const;
    std::string fileName(uint32_t file) const;
};

// Reads the tree whose root the descriptor's root record gives. Problems with the records go to
// problems; directories that lie past the image's end are reported only when reportUnreadable
// (the library's walk reports them for the tree it reads).
RecordTree readRecordTree(ImageFile &image, TreeKind tree, RecordExtent root, bool reportUnreadable, Problems &problems);

// True when the root at root holds its own two records ('.' and '..') and nothing else, readably:
// an empty image, valid, which the library refuses to open for want of entries.
bool rootHoldsNothing(ImageFile &image, TreeKind tree, RecordExtent root);

// What one sector read as a directory's first says of the directory, by its first records:
// Empty, a "." record that names this very sector and a directory of one sector, a ".." record,
// and nothing after them; Holds, such a start with more behind it (records, or more sectors);
// NotAStart, anything else (a sector inside a directory, file data, a directory without ".").
enum class DirectoryStart { NotAStart, Empty, Holds };
DirectoryStart directoryStart(uint32_t sector, std::span<const unsigned char> bytes);

// The name of a file identifier as readers show it: the version (";1") and the separator before an
// empty extension go ("README.;1" is README); Joliet identifiers decoded to UTF-8.
std::string recordName(const std::string &identifier, TreeKind tree);

}  // namespace isokit::tool
