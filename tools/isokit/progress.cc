// progress.cc -- a one-line progress bar on standard error.
#include "progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "messages.h"
#include "text.h"

namespace isokit::tool {

namespace {

// The enabled bar that was constructed last, not owned. eraseActive is static and has no object of
// its own, so it finds the bar here.
Progress *gActive = nullptr;

// The monotonic clock keeps the intervals right when the system's time of day is set during a job.
double nowSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Asked anew for each drawing, so the bar follows a resized window. 80 stands in when the call
// fails or reports no columns.
unsigned terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Drops fractions and takes negative values as zero: 125 seconds give "2:05", 3725 give "1:02:05".
std::string clockText(double seconds) {
    const auto total = static_cast<uint64_t>(std::max(0.0, seconds));
    if (total >= 3600) return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
    return fmt::format("{}:{:02}", total / 60, total % 60);
}

}  // namespace

Progress::Progress(bool enabled, uint64_t totalBytes, std::string label)
    : enabled_(enabled), totalBytes_(totalBytes), label_(std::move(label)), startSeconds_(nowSeconds()) {
    if (enabled_) {
        gActive = this;
        setTransientLineEraser(&Progress::eraseActive);
    }
}

Progress::~Progress() { finish(); }

bool Progress::wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

// Clearing enabled_ makes a second call, such as the destructor's, do nothing, and stops later
// calls of advance from drawing.
void Progress::finish() {
    if (!enabled_) return;
    erase();
    enabled_ = false;
    // A bar constructed later may have taken over gActive; its registration must then stay.
    if (gActive == this) {
        gActive = nullptr;
        setTransientLineEraser(nullptr);
    }
}

void Progress::eraseActive() {
    if (gActive != nullptr) gActive->erase();
}

// Returns to the start of the line and clears it to its end. With drawn_ false, the next advance
// may redraw without waiting out the tenth of a second.
void Progress::erase() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void Progress::maybeDraw() {
    const double now = nowSeconds();
    if (drawn_ && now - lastDrawSeconds_ < 0.1) return;
    if (!drawn_ && now - startSeconds_ < 0.2) return;  // quick jobs show no bar at all
    draw(now);
}

void Progress::draw(double now) {
    lastDrawSeconds_ = now;
    const double elapsed = std::max(now - startSeconds_, 1e-6);
    // An empty job counts as complete. The cap at 1.0 keeps filled within barWidth when more bytes
    // arrive than announced; otherwise barWidth - filled would wrap around.
    const double fraction = totalBytes_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_));
    const double rate = static_cast<double>(doneBytes_) / elapsed;
    const std::string left =
        rate > 0 && totalBytes_ > doneBytes_ ? clockText(static_cast<double>(totalBytes_ - doneBytes_) / rate) : std::string("0:00");
    const std::string tail = fmt::format(" {:3.0f}%  {} / {}  {}/s  {} left", fraction * 100.0, humanBytes(doneBytes_),
                                         humanBytes(totalBytes_), humanBytes(static_cast<uint64_t>(rate)), left);
    const unsigned columns = terminalColumns();
    const size_t fixed = label_.size() + 3 + tail.size();
    // The 3 in fixed counts " [" and "]". With 80 columns and fixed at 60 the bar gets 19, which
    // leaves the last column free; at 45% 8 of them are filled.
    const size_t barWidth = columns > fixed + 10 ? std::min<size_t>(40, columns - fixed - 1) : 10;
    const auto filled = static_cast<size_t>(fraction * static_cast<double>(barWidth));
    const std::string bar = std::string(filled, '#') + std::string(barWidth - filled, '.');
    fmt::print(stderr, "\r{} [{}]{}\x1b[K", label_, bar, tail);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace isokit::tool
