// source_ring.cc -- small source files opened, read and closed in batches through io_uring.
#include "source_ring.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "messages.h"

#if ISOKIT_WITH_URING
#include <liburing.h>
#endif

namespace isokit::tool {

bool plainIoForced() {
    const char *plain = std::getenv("ISOKIT_PLAIN_IO");
    return plain != nullptr && *plain != '\0' && *plain != '0';
}

#if ISOKIT_WITH_URING

namespace {

// Files in flight at once: one slot each in the ring's file table, three requests each.
constexpr unsigned kSlots = 512;
constexpr unsigned kEntries = 2048;  // at least 3 * kSlots, a power of two
constexpr uint64_t kOpen = 0, kRead = 1, kClose = 2;  // the requests of a file, by their place in its chain
constexpr uint64_t kRequestsPerFile = 3;

// Flags that spare the kernel work where it knows them: completions run when this thread waits
// for them (one thread submits), and a bad request does not stop the ones behind it. Kernels
// before 6.1 refuse the first set and get the second; before 5.18, neither, and no ring.
constexpr unsigned kFlagSets[] = {
    IORING_SETUP_SUBMIT_ALL | IORING_SETUP_COOP_TASKRUN | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN,
    IORING_SETUP_SUBMIT_ALL,
};

bool opcodesSupported(io_uring &ring) {
    io_uring_probe *probe = io_uring_get_probe_ring(&ring);
    if (probe == nullptr) return false;
    const bool all = io_uring_opcode_supported(probe, IORING_OP_OPENAT) && io_uring_opcode_supported(probe, IORING_OP_READ) &&
                     io_uring_opcode_supported(probe, IORING_OP_CLOSE);
    io_uring_free_probe(probe);
    return all;
}

}  // namespace

struct SourceRing::State {
    io_uring ring{};
    bool live = false;
    ~State() {
        if (live) io_uring_queue_exit(&ring);
    }

    bool setUp() {
        for (const unsigned flags : kFlagSets) {
            io_uring_params params{};
            params.flags = flags | IORING_SETUP_CQSIZE;
            params.cq_entries = 2 * kEntries;
            if (io_uring_queue_init_params(kEntries, &ring, &params) == 0) {
                live = true;
                break;
            }
        }
        return live && opcodesSupported(ring) && io_uring_register_files_sparse(&ring, kSlots) == 0;
    }

    // Queues the chain of one file: open into slot, read (which runs whatever became of the open:
    // a failed open cancels it), close (which runs whatever became of the read: a read always
    // ends short of want+1 bytes, and a short read would cancel a softly linked close).
    void queue(const RingRead &read, unsigned slot, int openFlags, uint64_t tag) {
        io_uring_sqe *sqe = io_uring_get_sqe(&ring);
        io_uring_prep_openat_direct(sqe, read.directory, read.name, openFlags, 0, slot);
        sqe->flags |= IOSQE_IO_LINK;
        sqe->user_data = tag + kOpen;
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_read(sqe, static_cast<int>(slot), read.into, read.want, 0);
        sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        sqe->user_data = tag + kRead;
        sqe = io_uring_get_sqe(&ring);
        io_uring_prep_close_direct(sqe, slot);
        sqe->user_data = tag + kClose;
    }

    // Submits what is queued and takes in a completion for every request the kernel accepted,
    // so that none is left writing to the caller's buffers. False when some were not accepted.
    bool submitAndReap(RingRead *reads, unsigned requests) {
        unsigned submitted = 0;
        int got = io_uring_submit_and_wait(&ring, requests);
        while (got > 0 && submitted + static_cast<unsigned>(got) < requests) {
            submitted += static_cast<unsigned>(got);
            got = io_uring_submit(&ring);
        }
        if (got > 0) submitted += static_cast<unsigned>(got);
        for (unsigned reaped = 0; reaped < submitted;) {
            io_uring_cqe *cqe = nullptr;
            const int waited = io_uring_wait_cqe_nr(&ring, &cqe, submitted - reaped);
            if (waited == -EINTR || waited == -EAGAIN || waited == -ETIME) continue;
            // The completion queue holds every request of a batch, so none can be lost; a ring
            // that still fails here ends the build rather than leave reads in flight unseen.
            if (waited < 0) fail("reading the source files: {}", systemError(-waited));
            unsigned head = 0, seen = 0;
            io_uring_for_each_cqe(&ring, head, cqe) {
                RingRead &read = reads[cqe->user_data / kRequestsPerFile];
                const uint64_t step = cqe->user_data % kRequestsPerFile;
                // The open's failure explains the read's cancellation, which comes after it.
                if (step == kOpen && cqe->res < 0) read.result = cqe->res;
                if (step == kRead && read.result >= 0) read.result = cqe->res;
                ++seen;
            }
            io_uring_cq_advance(&ring, seen);
            reaped += seen;
        }
        return submitted == requests;
    }
};

SourceRing::SourceRing(std::unique_ptr<State> state) : state_(std::move(state)) {}
SourceRing::~SourceRing() = default;

std::unique_ptr<SourceRing> SourceRing::open() {
    // Once refused, refused for every thread: each need not find out again.
    static std::atomic<bool> refused{false};
    if (refused.load() || plainIoForced()) return nullptr;
    auto state = std::make_unique<State>();
    if (!state->setUp()) {
        refused.store(true);
        return nullptr;
    }
    return std::unique_ptr<SourceRing>(new SourceRing(std::move(state)));
}

bool SourceRing::readFiles(RingRead *reads, size_t count, int openFlags) {
    if (state_ == nullptr) return false;
    // Direct descriptors never enter the process's table, so close-on-exec is meaningless there
    // (and refused).
    openFlags = (openFlags | O_RDONLY) & ~O_CLOEXEC;
    for (size_t first = 0; first < count; first += kSlots) {
        const unsigned files = static_cast<unsigned>(std::min<size_t>(kSlots, count - first));
        for (unsigned i = 0; i < files; ++i) {
            reads[first + i].result = 0;
            state_->queue(reads[first + i], i, openFlags, i * kRequestsPerFile);
        }
        if (!state_->submitAndReap(reads + first, files * static_cast<unsigned>(kRequestsPerFile))) {
            state_.reset();
            return false;
        }
    }
    return true;
}

#else  // built without liburing: never a ring

struct SourceRing::State {};
SourceRing::SourceRing(std::unique_ptr<State> state) : state_(std::move(state)) {}
SourceRing::~SourceRing() = default;
std::unique_ptr<SourceRing> SourceRing::open() { return nullptr; }
bool SourceRing::readFiles(RingRead *, size_t, int) { return false; }

#endif

}  // namespace isokit::tool
