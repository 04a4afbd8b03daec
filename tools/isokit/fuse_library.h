// fuse_library.h -- loads libfuse3 for `isokit mount` before the mount begins.
#pragma once

namespace isokit::tool {

// Loads libfuse3.so.3 and every FUSE function the mount calls, once; throws a ToolError naming
// what is missing. The mount runs it before its work begins, so that nothing of the mount has
// been set up when it fails.
void loadFuseLibrary();

}  // namespace isokit::tool
