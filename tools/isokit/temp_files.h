// temp_files.h -- the files the tool creates until they are complete, and unnamed temporaries.
//
// Every file the tool creates and has not finished (an extracted file, a build's image under its
// temporary name) stands in one slot of a table allocated once: its directory's descriptor and
// its name. On SIGINT, SIGTERM or SIGHUP the handler removes the file of every slot and ends the
// process by the same signal, so the exit status still says what stopped the tool. Nothing is
// blocked around a file. A slot is marked "creating" before the create and "created" once the
// create has returned, so the handler never removes a name the tool did not create (a create
// that found the name taken leaves the slot free again):
//
//   free --create--> creating --created--> created --release--> free
//                       |                     |
//                       +--not created--> free  +--(handler) unlink--> claimed
//
// A create in progress on another thread is waited out (writer threads keep running while the
// handler runs on the main thread, because they block the signals); one in progress on the
// handler's own thread is finished by that thread, which then completes the handler's work.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace isokit::tool {

// Installs the handlers (once per process; later calls do nothing).
void removeTemporaryOnSignal();

// Blocks the signals above on the calling thread, for threads that write files: the handler then
// always runs on the main thread.
void blockInterruptsOnThisThread();

// One slot of the table, held by one thread and used for one file at a time.
class InflightFile {
public:
    // Takes a free slot; throws ToolError when there is none (more threads than the table holds).
    InflightFile();
    // A file still registered is removed.
    ~InflightFile();
    InflightFile(const InflightFile &) = delete;
    InflightFile &operator=(const InflightFile &) = delete;

    // Creates name in dirFd with O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC added to flags, and
    // registers it until release() or discard(). Returns the descriptor, or -1 with errno as the
    // create left it (EEXIST: something has that name, and it is not touched).
    int create(int dirFd, const std::string &name, int flags, mode_t mode);
    // The same under a fresh hidden name for the file target, temporaryName(target) (another while
    // one is taken), open for reading and writing; name gets it.
    int createTemporary(int dirFd, const std::string &target, mode_t mode, std::string &name);
    // Renames the registered file to target in the same directory, replacing what is there, and
    // releases it. 0, or -1 with errno (the file still registered).
    int renameTo(const std::string &target);
    // The file is complete, or has its own name: it stays on an interrupt from now on.
    void release();
    // Removes the registered file now (a failure) and releases the slot.
    void discard();
    bool holding() const { return holding_; }

private:
    unsigned index_;
    bool holding_ = false;
};

// How many slots the table has: the most threads that can write files at once.
constexpr unsigned kInflightSlots = 72;

// Every temporary the tool names is ".<target>.isokit-<8 letters and digits>", target the name of
// the file it becomes (cut to 200 bytes; empty for one that becomes none), the letters and digits
// drawn from a generator seeded once: a name nobody else picks, and one isokit knows as its own
// when it survives a SIGKILL or a crash.
std::string temporaryName(const std::string &target);
bool isTemporaryName(std::string_view name);

// "isokit: warning: <shown> is a temporary file left by an isokit that did not finish; remove it
// with: rm -- <shown>" (with leftOut, "leaving out <shown>, a temporary file ..."), once per file
// however often it is met. shown: its path for the user.
void warnAboutStaleTemporary(int dirFd, const std::string &name, const std::string &shown, bool leftOut = false);
// The warning above for each temporary in the directory dirFd (shown as shownDirectory) whose
// target is target, or for every one when target is empty.
void warnAboutStaleTemporaries(int dirFd, const std::string &shownDirectory, const std::string &target = {});

// Where unnamed temporaries go: $TMPDIR, or /tmp when it is unset or empty.
std::string temporaryDirectory();
// A descriptor (O_RDWR) of a file in directory that no name leads to, so that nothing is left
// behind however the tool ends: O_TMPFILE where the file system has it, else a named file removed
// again before any signal can end the tool in between. -1 with errno on failure.
int openUnnamedTemporary(const std::string &directory);

}  // namespace isokit::tool
