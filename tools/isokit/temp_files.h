// temp_files.h -- the tool's temporary files: named ones that become a file once complete, and
// unnamed ones that vanish with the tool.
//
// build and extract each have at most one named temporary file in progress at a time. It is
// created and registered here with Ctrl-C, SIGTERM and SIGHUP blocked, so that such a signal
// either finds it registered or finds no file at all. The handler removes it and ends the process
// by the same signal, so the exit status still says what stopped the tool.
#pragma once

#include <sys/types.h>

#include <string>

namespace isokit::tool {

// Installs the handlers (once per process; later calls do nothing).
void removeTemporaryOnSignal();

// Creates dirFd/"prefix.<suffix>" exclusively, the suffix 8 letters and digits nobody else would
// pick, registers it for removal on a signal and returns its descriptor (O_RDWR); name gets the
// name. -1 with errno on failure.
int createTemporary(int dirFd, const std::string &prefix, mode_t mode, std::string &name);

// prefix + "." + eight letters and digits drawn from a generator seeded once: a name nobody else
// picks.
std::string temporaryName(const std::string &prefix);

// Renames the registered temporary to target (same directory descriptor for both) and forgets it.
// noReplace: fail with EEXIST rather than replace an existing target. 0 or -1 with errno.
int commitTemporary(int dirFd, const std::string &name, const std::string &target, bool noReplace);

// Removes the registered temporary and forgets it.
void discardTemporary(int dirFd, const std::string &name);

// Where unnamed temporaries go: $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectory();
// A descriptor (O_RDWR) of a file in directory that no name leads to, so that nothing is left
// behind however the tool ends: O_TMPFILE where the file system has it, else a named file removed
// again before any signal can end the tool in between. -1 with errno on failure.
int openUnnamedTemporary(const std::string &directory);

}  // namespace isokit::tool
