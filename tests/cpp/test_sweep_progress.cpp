// A task sweep's progress: log lines with a timestamp and no carriage
// returns or colour, a few of them, and a time left that counts only the
// work of this session after a resume.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "sweep/sweep_progress.hpp"

using quenlat::ProgressBar;
using quenlat::ProgressStyle;
using quenlat::SweepProgress;
using namespace std::chrono_literals;

TEST(SweepProgress, LineNamesTimeTasksElapsedAndTimeLeft) {
    SweepProgress p;
    std::ostringstream out;
    p.begin(ProgressStyle::lines, out, true, 1000, 10, 0, 0);
    const std::string line = p.line(std::chrono::system_clock::now(), 10s, 250, 2);
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d progress  25\.0%, 2 of 10 tasks done, )"
                                                  R"(elapsed 00m:10s, ETA 00m:30s\n)")))
        << line;
    EXPECT_NE(p.line(std::chrono::system_clock::now(), 1s, 0, 0).find("ETA unknown"), std::string::npos);
    // 100.0% only when done, however close the work came.
    EXPECT_NE(p.line(std::chrono::system_clock::now(), 1s, 999, 9).find("progress  99.9%"), std::string::npos);
}

TEST(SweepProgress, TimeLeftAfterAResumeCountsThisSessionsRate) {
    SweepProgress p;
    std::ostringstream out;
    // Half was done before; this session did a quarter in 10 s, so a quarter is left: 10 s.
    p.begin(ProgressStyle::lines, out, false, 1000, 8, 500, 4);
    EXPECT_NE(p.line(std::chrono::system_clock::now(), 10s, 750, 6).find("ETA 00m:10s"), std::string::npos);
    EXPECT_NE(p.line(std::chrono::system_clock::now(), 10s, 500, 4).find("ETA unknown"), std::string::npos);

    ProgressBar bar;  // the terminal's bar, alike
    bar.setup(out, false, 1000, "");
    bar.baseline = 500;
    bar.progress = 750;
    EXPECT_NE(bar.render(10s).find("[00m:10s<00m:10s]"), std::string::npos) << bar.render(10s);
}

TEST(SweepProgress, LogLinesAreFewPlainAndEndComplete) {
    SweepProgress p;
    std::ostringstream out;
    p.begin(ProgressStyle::lines, out, true, 1000000, 100, 0, 0);
    for (int k = 1; k < 1000000; k += 7) p.update(k, k / 10000);
    p.finish(true);
    const std::string log = out.str();
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find('\033'), std::string::npos);
    std::istringstream lines(log);
    std::string line, last;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        last = line;
    }
    EXPECT_EQ(count, 10) << log;  // one at every tenth, the last at the end
    EXPECT_NE(last.find("progress 100.0%, 100 of 100 tasks done"), std::string::npos) << last;
}

TEST(SweepProgress, NoneDrawsNothingAndStylesHaveNames) {
    SweepProgress p;
    std::ostringstream out;
    p.begin(ProgressStyle::none, out, true, 100, 1, 0, 0);
    p.update(50, 0);
    p.finish(true);
    EXPECT_TRUE(out.str().empty());
    EXPECT_EQ(quenlat::progress_style("lines"), ProgressStyle::lines);
    EXPECT_EQ(quenlat::progress_style("bar"), ProgressStyle::bar);
    EXPECT_THROW(quenlat::progress_style("fancy"), std::invalid_argument);
}
