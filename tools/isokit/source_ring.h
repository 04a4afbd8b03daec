// source_ring.h -- reading many small source files with few system calls, through io_uring.
//
// A batch of files is opened, read and closed by the kernel from one submission: each file is a
// chain of three requests (open into a slot of the ring's own file table, read, close the slot),
// so that a run of hundreds of small files costs one system call instead of three a file. Where
// io_uring is missing or refused (an old kernel, a container's seccomp policy, a tool built
// without liburing), or ISOKIT_PLAIN_IO is set in the environment (the tests set it to compare
// both paths), there is no ring and the caller reads the files with plain system calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace isokit::tool {

struct RingRead {
    int directory = -1;         // the descriptor name is relative to
    const char *name = nullptr;
    char *into = nullptr;       // room for want bytes
    uint32_t want = 0;
    int64_t result = 0;         // the bytes read, or -errno of the open or the read that failed
};

// True when ISOKIT_PLAIN_IO asks for plain system calls only.
bool plainIoForced();

class SourceRing {
public:
    // nullptr when no ring can be had here, or plain I/O is forced. Once made, a ring belongs to
    // the thread that first reads through it.
    static std::unique_ptr<SourceRing> open();
    ~SourceRing();
    SourceRing(const SourceRing &) = delete;
    SourceRing &operator=(const SourceRing &) = delete;

    // Opens each file with openFlags (on top of O_RDONLY), reads up to want bytes from its start
    // into `into` and closes it; every result is in once this returns. False when the ring itself
    // failed: then no result counts, the ring is of no further use, and nothing writes to the
    // buffers any more.
    bool readFiles(RingRead *reads, size_t count, int openFlags);

private:
    struct State;
    explicit SourceRing(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace isokit::tool
