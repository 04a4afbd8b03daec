// mount_loop.h -- the loop that reads the kernel's requests of a mount and serves them on a few threads.
//
// On the machines this was measured on (virtual ones), waking a thread asleep on /dev/fuse took longer than
// serving the request: most of a request's round trip was the two wake-ups. So the thread that reads the
// device (the leader) goes on asking, without sleeping, for a short while after each request, and only then
// sleeps in poll(). There is one leader at a time; the other threads wait for their turn on a condition
// variable, not on the device, so that no request wakes a thread that then finds nothing. The leader serves
// what it reads itself (no wake-up either), except where a request will take a while: its handler calls
// handOverRequests() first, another thread becomes the leader, and a slow read holds up no other request.
#pragma once

#include <functional>

struct fuse_session;

namespace isokit::tool {

// Serves requests on up to `threads` threads (made as they are needed) until the mount is unmounted or SIGINT, SIGTERM or SIGHUP arrives
// (caught from here on, SIGPIPE ignored). started, if set, is called once those are caught, just before the
// first request is read. 0, the signal's number, or -1 when reading the device failed.
int runRequestLoop(fuse_session *session, unsigned threads, const std::function<void()> &started);

// Called by a request's handler before work that takes a while (reading much of the image): another
// thread takes over reading requests meanwhile. Does nothing when called twice, or outside the loop.
void handOverRequests();

}  // namespace isokit::tool
