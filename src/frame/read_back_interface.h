// read_back_interface.h -- the interface of the one service the reader offers the builder: reading
// a directory area back. Only the types live here; the reader implements it (reader/read_back_impl.cc).
//
// The builder lists its path tables from the tree as a reader finds it, not from its own layout,
// so that the tables name exactly what a reader of the image meets. The entry point hands the
// reader's implementation to the builder; neither includes the other.
#pragma once

#include <cstdint>

#include "frame/context.h"
#include "frame/status.h"

namespace isokit {

// Called just before the read-back enters each subdirectory: level is its depth below the root
// (1 for the root's children), firstSector and name as recorded. A status other than Ok ends the
// read-back with it.
using CollectDirectory = Status (*)(void *collector, std::uint32_t level, std::uint32_t firstSector,
                                    const char *name);

struct TreeReadBack {
    std::uint32_t rootSector;  // the area's first sector, its root directory
    std::uint32_t lastSector;  // the area's last sector: where a directory without "." stops
    NameMode nameMode;         // how the area's identifiers are decoded
    CollectDirectory collect;
    void *collector;
    // Set by the read-back: whether the reader left out a record for lack of memory while
    // reading this tree (it reads on without it and reports no status for it).
    bool recordsLeftOut = false;
};

// Reads the tree depth first through the directory reader with the builder's transferSectors.
// Ok, or the reader's, the walk's or the collector's status. The name mode is put back however it
// ends, an exception from the host included.
using ReadBackTree = Status (*)(TreeReadBack &request);

}  // namespace isokit
