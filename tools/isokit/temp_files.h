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
#include <string_view>

namespace isokit::tool {

// Installs the handlers (once per process; later calls do nothing).
void removeTemporaryOnSignal();

// Every temporary the tool names is ".<target>.isokit-<8 letters and digits>", target the name of
// the file it becomes (cut to 200 bytes; empty for one that becomes none), so that isokit knows
// its own when one survives a SIGKILL or a crash.
bool isTemporaryName(std::string_view name);

// Creates such a temporary for target in dirFd exclusively, with a suffix nobody else would pick,
// registers it for removal on a signal and returns its descriptor (O_RDWR); name gets the name.
// -1 with errno on failure.
int createTemporary(int dirFd, const std::string &target, mode_t mode, std::string &name);

// "isokit: warning: <shown> is a temporary file left by an isokit that did not finish; remove it
// with: rm -- <shown>" (with leftOut, "leaving out <shown>, a temporary file ..."), once per file
// however often it is met. shown: its path for the user.
void warnAboutStaleTemporary(int dirFd, const std::string &name, const std::string &shown, bool leftOut = false);
// The warning above for each temporary in the directory dirFd (shown as shownDirectory) whose
// target is target, or for every one when target is empty.
void warnAboutStaleTemporaries(int dirFd, const std::string &shownDirectory, const std::string &target = {});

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
