// Drawings of the progress bar, without and with a terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "sweep/progress_bar.hpp"

using quenlat::format_duration;
using quenlat::ProgressBar;
using namespace std::chrono_literals;

namespace {

// Counts matches that don't overlap, since each search resumes just past the previous match. The
// text sought must not be empty: an empty one would be found at the same position forever.
std::size_t count_of(const std::string &s, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
    return n;
}

}  // namespace

TEST(ProgressBar, RenderedLine) {
    ProgressBar bar;
    std::ostringstream out;
    bar.setup(out, false, 4, "Running simulations...");
    // One step of four fills 50 * 1 / 4 = 12.5 cells, cut to 12, and the head and 37 blanks make
    // up the 50. Five seconds for one step leaves 3 * 5 = 15 for the other three.
    bar.progress = 1;
    EXPECT_EQ(bar.render(5s),
              "\r[" + std::string(12, '=') + ">" + std::string(37, ' ') + "] [00m:05s<00m:15s] Running simulations...");
    // With no step done there is no rate to extrapolate from, so the remaining time reads zero.
    bar.progress = 0;
    EXPECT_EQ(bar.render(0s), "\r[>" + std::string(49, ' ') + "] [00m:00s<00m:00s] Running simulations...");
}

TEST(ProgressBar, DrawsInPlaceAndCompletesOnce) {
    ProgressBar bar;
    std::ostringstream out;
    bar.setup(out, false, 3, "Running simulations...");
    EXPECT_TRUE(out.str().empty());  // nothing drawn at setup
    bar.set_progress(1);
    bar.set_progress(2);
    bar.set_progress(3);
    // Repeating the final value and then marking completion must add neither a drawing nor a
    // newline, hence three carriage returns below.
    bar.set_progress(3);
    bar.mark_as_completed();
    const std::string s = out.str();
    EXPECT_EQ(count_of(s, "\r"), 3u);
    EXPECT_EQ(count_of(s, "\n"), 1u);
    EXPECT_EQ(s.back(), '\n');
    EXPECT_EQ(count_of(s, "[" + std::string(50, '=') + "]"), 1u);
    EXPECT_EQ(s.find("\033"), std::string::npos);
}

TEST(ProgressBar, ColourOnlyOnATerminal) {
    ProgressBar bar;
    std::ostringstream out;
    bar.setup(out, true, 2, "Running simulations...");
    bar.set_progress(1);
    bar.set_progress(2);
    const std::string s = out.str();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(s.rfind("\r\033[1m\033[33m[", 0), 0u);
    EXPECT_EQ(count_of(s, "\033[1m\033[33m"), 2u);
    EXPECT_EQ(s.substr(s.size() - 5), "\033[0m\n");
}

TEST(ProgressBar, EmptySweepDrawsAFullBar) {
    ProgressBar bar;
    std::ostringstream out;
    // A total of zero leaves no fraction to compute; the bar must still finish, full and with a
    // single newline.
    bar.setup(out, false, 0, "Running simulations...");
    bar.set_progress(0);
    bar.mark_as_completed();
    const std::string s = out.str();
    EXPECT_EQ(count_of(s, "\n"), 1u);
    EXPECT_NE(s.find("[" + std::string(50, '=') + "]"), std::string::npos);
}

TEST(ProgressBar, UnconfiguredBarDrawsNothing) {
    ProgressBar bar;
    // Without setup there is no stream to draw on, so both calls must leave the bar untouched,
    // even its completed flag.
    bar.set_progress(1);
    bar.mark_as_completed();
    EXPECT_FALSE(bar.completed);
}

TEST(ProgressBar, DurationFormat) {
    EXPECT_EQ(format_duration(0s), "00m:00s");
    // The hours field appears only once it is needed: 3725 = 3600 + 2 * 60 + 5.
    EXPECT_EQ(format_duration(75s), "01m:15s");
    EXPECT_EQ(format_duration(3725s), "01h:02m:05s");
}
