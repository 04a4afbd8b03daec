// progress.h -- the progress bar of extract and build on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace isokit::tool {

// Shows "label [#####.....]  45%  12.0 MiB / 27.0 MiB  8.5 MiB/s  0:02 left" on standard error,
// redrawn at most ten times a second. Disabled, it does nothing at all.
class Progress {
public:
    Progress(bool enabled, uint64_t totalBytes, std::string label);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void advance(uint64_t bytes) {
        if (!enabled_) return;
        doneBytes_ += bytes;
        maybeDraw();
    }
    // Erases the bar; called by the destructor too.
    void finish();

    // True when standard error is a terminal (and quiet was not asked for).
    static bool wanted(bool quiet);

private:
    void maybeDraw();
    void draw(double now);
    void erase();
    static void eraseActive();

    bool enabled_;
    bool drawn_ = false;
    uint64_t totalBytes_;
    uint64_t doneBytes_ = 0;
    std::string label_;
    double startSeconds_;
    double lastDrawSeconds_ = 0;
};

// The progress line for a terminal of the given width, always narrower than it: the bar shrinks,
// then goes; then the figures go, the last first; then the label. figures: the percentage first.
std::string progressLine(const std::string &label, double fraction, const std::vector<std::string> &figures, unsigned columns);

}  // namespace isokit::tool
