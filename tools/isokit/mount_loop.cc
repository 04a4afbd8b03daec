// mount_loop.cc -- leader and followers over /dev/fuse, the leader polling briefly before it sleeps.
#define FUSE_USE_VERSION 312
#include "mount_loop.h"

#include <fuse_lowlevel.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "messages.h"

namespace isokit::tool {

namespace {

// How long a leader goes on asking after a request before it sleeps: long enough to cover what a
// reader does between two requests of a walk (stat and read a few small files from the kernel's
// pages), short enough that an idle mount costs nothing.
constexpr auto kPollWithoutSleep = std::chrono::microseconds(250);

// Written by the signal handler: what woke the leader, and why.
int stopFd = -1;
volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
    stopSignal = signal;
    const uint64_t one = 1;
    (void)!::write(stopFd, &one, sizeof one);
}

class RequestLoop {
public:
    RequestLoop(fuse_session *session, unsigned threads) : session_(session), fd_(fuse_session_fd(session)), threads_(threads) {}

    int run() {
        serve();
        // No thread is made after the loop ended, so none is missing here.
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            workers.swap(workers_);
        }
        for (std::thread &worker : workers) worker.join();
        if (failed_) return -1;
        return stopSignal != 0 ? static_cast<int>(stopSignal) : 0;
    }

private:
    bool stopping() const { return stopSignal != 0 || fuse_session_exited(session_) != 0; }

    void stop(bool failed) {
        std::lock_guard<std::mutex> hold(mutex_);
        ended_ = true;
        failed_ = failed_ || failed;
        turn_.notify_all();
    }

    // One request read: > 0 its size, 0 the end (unmounted or stopped), < 0 -errno.
    int receive(fuse_buf &buffer) {
        const auto giveUp = std::chrono::steady_clock::now() + kPollWithoutSleep;
        for (;;) {
            if (stopping()) return 0;
            const int got = fuse_session_receive_buf(session_, &buffer);
            if (got != -EAGAIN && got != -EINTR) return got;
            if (got == -EINTR) continue;
            if (std::chrono::steady_clock::now() < giveUp) {
                // Lets a reader that shares this processor run; it is the one being waited for.
                sched_yield();
                continue;
            }
            pollfd wait[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(wait, 2, -1) < 0 && errno != EINTR) return -errno;
        }
    }

    void serve() {
        fuse_buf buffer{};
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(mutex_);
                ++waiting_;
                turn_.wait(hold, [this] { return ended_ || !leaderTaken_; });
                --waiting_;
                if (ended_) break;
                leaderTaken_ = true;
            }
            // The leader serves what it reads itself, which costs no wake-up, until a request
            // says it will take a while (handOver).
            current = this;
            leading = true;
            int got = 0;
            while (leading) {
                got = receive(buffer);
                if (got <= 0) break;
                fuse_session_process_buf(session_, &buffer);
            }
            current = nullptr;
            if (got > 0) continue;  // handed over: back in line for the role
            if (got < 0) reportError(fmt::format("reading the mount's requests: {}", systemError(-got)));
            stop(got < 0);
            break;
        }
        std::free(buffer.mem);
    }

public:
    // Threads are made when a hand-over finds none waiting, up to the number asked for: a mount
    // that only lists makes none, and a new mount answers its first request without waiting for them.
    void handOver() {
        leading = false;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            leaderTaken_ = false;
            if (waiting_ == 0 && !ended_ && workers_.size() + 1 < threads_) {
                try {
                    workers_.emplace_back([this] { serve(); });
                } catch (const std::system_error &) {
                    // No thread to be had: this one reads again once it is done.
                }
            }
        }
        turn_.notify_one();
    }

    static thread_local RequestLoop *current;
    static thread_local bool leading;

private:

    fuse_session *session_;
    int fd_;
    std::mutex mutex_;
    std::condition_variable turn_;
    unsigned threads_;
    std::vector<std::thread> workers_;
    unsigned waiting_ = 0;
    bool leaderTaken_ = false;
    bool ended_ = false;
    bool failed_ = false;
};

thread_local RequestLoop *RequestLoop::current = nullptr;
thread_local bool RequestLoop::leading = false;

}  // namespace

void handOverRequests() {
    if (RequestLoop::current != nullptr && RequestLoop::leading) RequestLoop::current->handOver();
}

int runRequestLoop(fuse_session *session, unsigned threads, const std::function<void()> &started) {
    stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        reportError(fmt::format("cannot serve the mount: {}", systemError(errno)));
        return -1;
    }
    const int fd = fuse_session_fd(session);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        reportError(fmt::format("cannot serve the mount: {}", systemError(errno)));
        ::close(stopFd);
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction before[3];
    const int signals[3] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &action, &before[i]);
    std::signal(SIGPIPE, SIG_IGN);
    if (started) started();
    const int result = RequestLoop(session, threads == 0 ? 1 : threads).run();
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
    ::close(stopFd);
    stopFd = -1;
    return result;
}

}  // namespace isokit::tool
