// source_copy.h -- a build's file data: every source file's bytes at its extent in the image.
//
// The files are taken in image order, in runs. A run of small files, which lie back to back in
// the image, is read file by file into one buffer, each padded with zeros to whole sectors, and
// written with one pwrite; a large file is a run of its own and is copied in the kernel where it
// can (copy_file_range). With more than one job, that many threads take the runs in turn, each
// writing at its run's own place in the image, while this thread opens the directories ahead of
// them. Every source file is opened once, here: a file that cannot be opened or read, or that has
// become shorter than the scan found it (its short count shows it), ends the build with a
// ToolError naming it, and the caller's temporary image goes with it.
#pragma once

#include <cstdint>

namespace isokit::tool {

class Progress;
class SourceTree;

// Writes the data of every file of tree into imageFd from firstSector on, file after file, each
// taking its size rounded up to whole sectors; returns the sector after the last file. Takes the
// directory descriptors the scan kept.
uint64_t copySourceData(SourceTree &tree, int imageFd, uint32_t firstSector, unsigned jobs, Progress &progress);

}  // namespace isokit::tool
