// posix_compat.h -- the few POSIX calls that portable tests use, for the Windows test build
// (force-included there; the shipped library needs none of them).
#pragma once

#if defined(_WIN32)
#include <direct.h>
#include <io.h>

#include <cstring>

// mkdtemp: fills in the trailing XXXXXX and makes the folder; the folder's path is kept relative
// to wine's root drive, where /tmp is reachable as well.
inline char *mkdtemp(char *pattern) {
    if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0) return nullptr;
    return _mkdir(pattern) == 0 ? pattern : nullptr;
}
#endif
