// tree_choice.h -- which tree of an image is read, by the library's rule for the volume descriptor
// set, and why; and the same with --iso-names, for which the tool hides the Joliet descriptors
// from the library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace isokit::tool {

struct Descriptor;

struct TreeChoice {
    const Descriptor *used = nullptr;  // nullptr: no tree the library can read
    std::string reason;                // why this tree, for `info`
    // The sectors the library is to find no descriptor in: with --iso-names, the first Joliet
    // descriptor's, where its scan of the set then ends.
    std::vector<uint32_t> hiddenSectors;
};

// The library's rule: boot records, partition descriptors and supplementary descriptors without
// the Joliet escape sequences are passed over; the last primary or Joliet descriptor accepted
// wins (a primary after a Joliet descriptor too); a second primary while a primary is the one
// accepted ends the set, as the terminator does. descriptors: the set as read, in order.
// isoNames: read the ISO 9660 tree even where a Joliet tree would win.
TreeChoice chooseTree(const std::vector<Descriptor> &descriptors, bool isoNames);

}  // namespace isokit::tool
