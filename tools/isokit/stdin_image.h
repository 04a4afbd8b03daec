// stdin_image.h -- an image given as '-': standard input copied into a temporary file.
//
// The library reads sectors in any order and more than once, which a pipe cannot give; the copy
// is a file without a name (or one unlinked at once), so that nothing is left behind however the
// tool ends, a signal included.
#pragma once

namespace isokit::tool {

// A descriptor of a temporary file holding all of standard input, read from its start; throws
// ToolError when standard input is a terminal or cannot be copied.
int spoolStandardInput();

}  // namespace isokit::tool
