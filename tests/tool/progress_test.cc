// progress_test.cc -- the progress line fits every terminal width.
#include <gtest/gtest.h>

#include "progress.h"

namespace isokit::tool {
namespace {

// The order matters: as the terminal narrows, figures are dropped from the end, so the percentage
// stays longest.
const std::vector<std::string> kFigures = {" 45%", "12.0 MiB / 27.0 MiB", "8.5 MiB/s", "0:02 left"};

TEST(ToolProgress, LineNarrowsWithTheTerminal) {
    struct Case {
        unsigned columns;
        const char *line;
    };
    // A line must be shorter than the terminal. With all figures the text is 58 characters, so it
    // needs 59 columns. A bar of 10 cells adds 13 with its brackets and space, so it appears from
    // 72 on; at 80 it has 18 cells, and at 200 it has 40. The percentage alone loses its leading
    // space.
    const std::vector<Case> cases = {
        {200, "extracting [##################......................]  45%  12.0 MiB / 27.0 MiB  8.5 MiB/s  0:02 left"},
        {80, "extracting [########..........]  45%  12.0 MiB / 27.0 MiB  8.5 MiB/s  0:02 left"},
        {72, "extracting [####......]  45%  12.0 MiB / 27.0 MiB  8.5 MiB/s  0:02 left"},
        {71, "extracting  45%  12.0 MiB / 27.0 MiB  8.5 MiB/s  0:02 left"},
        {59, "extracting  45%  12.0 MiB / 27.0 MiB  8.5 MiB/s  0:02 left"},
        {58, "extracting  45%  12.0 MiB / 27.0 MiB  8.5 MiB/s"},
        {47, "extracting  45%  12.0 MiB / 27.0 MiB"},
        {36, "extracting  45%"},
        {16, "extracting  45%"},
        {15, "45%"},
        {4, "45%"},
        {3, ""},
        {0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(progressLine("extracting", 0.45, kFigures, c.columns), c.line);
    }
    // Every width in between: never as wide as the terminal, so the line never wraps.
    for (unsigned columns = 0; columns <= 200; ++columns) {
        const std::string line = progressLine("extracting", 0.45, kFigures, columns);
        // At 0 columns the bound is raised to 1, which the empty line meets; no length is below 0.
        EXPECT_LT(line.size(), std::max(columns, 1u)) << columns << " columns: " << line;
    }
}

TEST(ToolProgress, BarFillsWithTheFraction) {
    for (const double fraction : {0.0, 0.5, 1.0, 1.5}) {
        SCOPED_TRACE(fraction);
        const std::string line = progressLine("building", fraction, {"x"}, 200);
        const size_t open = line.find('['), close = line.find(']');
        ASSERT_NE(close, std::string::npos);
        const std::string bar = line.substr(open + 1, close - open - 1);
        EXPECT_EQ(bar.size(), 40u);
        // The first cell that is not '#' gives the number of filled ones: 20 for 0.5 and 0 for
        // 0.0. A full bar has no such cell, and 1.5 must fill the 40 cells without going past
        // them.
        EXPECT_EQ(bar.find_first_not_of('#'), fraction >= 1.0 ? std::string::npos : static_cast<size_t>(fraction * 40));
    }
}

}  // namespace
}  // namespace isokit::tool
