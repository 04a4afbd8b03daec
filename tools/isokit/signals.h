// signals.h -- Ctrl-C, SIGTERM and SIGHUP while the tool has a half-written file on disk.
//
// build and extract each have at most one temporary file in progress at a time. It is created
// and registered here with those signals blocked, so that a signal either finds it registered or
// finds no file at all. The handler removes it and ends the process by the same signal, so the
// exit status still says what stopped the tool.
#pragma once

#include <sys/types.h>

#include <string>

namespace isokit::tool {

// Installs the handlers (once per process; later calls do nothing).
void removeTemporaryOnSignal();

// Creates dirFd/"prefix.XXXXXX" exclusively with a fresh random suffix, registers it for removal
// on a signal and returns its descriptor (O_RDWR); name gets the name. -1 with errno on failure.
int createTemporary(int dirFd, const std::string &prefix, mode_t mode, std::string &name);

// prefix + "." + eight characters drawn from a generator seeded once: a name nobody else picks.
std::string temporaryName(const std::string &prefix);

// Renames the registered temporary to target (same directory descriptor for both) and forgets it.
// noReplace: fail with EEXIST rather than replace an existing target. 0 or -1 with errno.
int commitTemporary(int dirFd, const std::string &name, const std::string &target, bool noReplace);

// Removes the registered temporary and forgets it.
void discardTemporary(int dirFd, const std::string &name);

}  // namespace isokit::tool
