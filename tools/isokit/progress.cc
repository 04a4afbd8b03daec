// progress.cc -- a one-line progress bar on standard error.
#include "progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "messages.h"
#include "text.h"

namespace isokit::tool {

namespace {

// The eraser hook gets a plain static function with no object, so eraseActive finds the bar to
// wipe through this pointer. An enabled constructor sets it, replacing an earlier bar; finish
// clears it.
Progress *gActive = nullptr;

double nowSeconds() {
    // Only differences between two readings are used, and the monotonic clock keeps those right
    // when the system time is set.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

unsigned terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string clockText(double seconds) {
    // Fractions of a second are cut off and negative values count as zero: 3725.9 gives "1:02:05",
    // 59.9 gives "0:59".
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

void Progress::finish() {
    // A second call ends here, so the destructor may follow an explicit finish.
    if (!enabled_) return;
    erase();
    enabled_ = false;
    // When a later bar has registered itself, its pointer and eraser stay in place.
    if (gActive == this) {
        gActive = nullptr;
        setTransientLineEraser(nullptr);
    }
}

void Progress::eraseActive() {
    if (gActive != nullptr) gActive->erase();
}

void Progress::erase() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    // With this cleared, maybeDraw no longer waits out the 0.1 second interval: once the job is
    // 0.2 seconds old, the next call redraws the bar at once.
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
    // The lower bound keeps the rate's division away from zero.
    const double elapsed = std::max(now - startSeconds_, 1e-6);
    const double fraction = totalBytes_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(doneBytes_) / static_cast<double>(totalBytes_));
    const double rate = static_cast<double>(doneBytes_) / elapsed;
    // The comparison also keeps the unsigned subtraction from wrapping when more bytes are done
    // than announced. With 30 of 120 MB done after 10 seconds, the rate is 3 MB/s and 90 MB
    // remain, so this gives "0:30".
    const std::string left =
        rate > 0 && totalBytes_ > doneBytes_ ? clockText(static_cast<double>(totalBytes_ - doneBytes_) / rate) : std::string("0:00");
    const std::vector<std::string> figures = {fmt::format("{:3.0f}%", fraction * 100.0),
                                              humanBytes(doneBytes_) + " / " + humanBytes(totalBytes_),
                                              humanBytes(static_cast<uint64_t>(rate)) + "/s", left + " left"};
    const std::string line = progressLine(label_, fraction, figures, terminalColumns());
    if (line.empty()) return;  // not even the percentage fits
    // Clearing to the end of the row removes what a longer previous line left behind.
    fmt::print(stderr, "\r{}\x1b[K", line);
    std::fflush(stderr);
    drawn_ = true;
}

std::string progressLine(const std::string &label, double fraction, const std::vector<std::string> &figures, unsigned columns) {
    // One column stays free: a line that fills the last one wraps on many terminals, and the
    // carriage return that redraws it then leaves the row above behind.
    const size_t room = columns > 0 ? columns - 1 : 0;
    const auto joined = [&](size_t count) {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : "  ") + figures[i];
        return text;
    };
    const std::string all = joined(figures.size());
    constexpr size_t kWidestBar = 40, kNarrowestBar = 10;
    // With a 4-character label and 40 characters of figures this is 48; 80 columns leave room for
    // 79, so the bar is 31 wide, and a fraction of 0.5 fills 15.
    const size_t around = label.size() + 3 + 1 + all.size();  // "label [", "]", " ", the figures
    if (room >= around + kNarrowestBar) {
        const size_t width = std::min(kWidestBar, room - around);
        const auto filled = static_cast<size_t>(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(width));
        return label + " [" + std::string(filled, '#') + std::string(width - filled, '.') + "] " + all;
    }
    // No bar: the label and as many figures as fit, the last ones dropped first; then the
    // percentage alone; then nothing.
    for (size_t count = figures.size(); count > 0; --count) {
        const std::string text = label + " " + joined(count);
        if (text.size() <= room) return text;
    }
    std::string percent = figures.empty() ? std::string() : figures[0];
    // The percentage is padded to a fixed width, so "  7%" becomes "7%" before it is measured.
    percent.erase(0, percent.find_first_not_of(' '));
    return percent.size() <= room ? percent : std::string();
}

}  // namespace isokit::tool
