/*
 * Draws a sweep's progress as a bar or as log lines, at a limited rate. begin sets the scale and
 * the starting point and has to come first, update takes running totals and decides whether a
 * drawing is due, and finish makes the last one, after which further calls draw nothing until the
 * next begin. Totals include earlier sessions, but the time left is worked out from this session's
 * work alone.
 */
#include "sweep/sweep_progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace quenlat {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBarEvery = std::chrono::milliseconds(200);
// Lines come every 20 s at first, then every 1/60 of the time so far, so
// that a sweep of a day still logs a few hundred lines.
constexpr auto kLineEvery = std::chrono::seconds(20);
// With 60, the 20 s minimum holds for the first 20 minutes; after an hour a line comes every 60 s.
constexpr int kLinePerElapsed = 60;

}  // namespace

ProgressStyle progress_style(const std::string &name) {
    if (name == "none") return ProgressStyle::none;
    if (name == "bar") return ProgressStyle::bar;
    if (name == "lines") return ProgressStyle::lines;
    throw std::invalid_argument("progress must be 'bar', 'lines' or 'none'; got '" + name + "'");
}

void SweepProgress::begin(ProgressStyle style, std::ostream &out, bool colour, std::int64_t units, int tasks,
                          std::int64_t done_before, int tasks_before) {
    style_ = style;
    out_ = &out;
    // At least 1, because the tenths and the percentage divide by it.
    units_ = std::max<std::int64_t>(units, 1);
    before_ = done_ = std::min(done_before, units_);
    tasks_ = tasks;
    tasks_done_ = tasks_before;
    // A sweep resumed at 37% starts with 3 tenths shown, so the next tenth to force a line is 40%.
    tenths_shown_ = static_cast<int>(10 * before_ / units_);
    finished_ = false;
    start_ = last_draw_ = Clock::now();
    if (style_ == ProgressStyle::bar) {
        bar_.setup(out, colour, static_cast<std::uint64_t>(units_), "Running the sweep...");
        bar_.baseline = static_cast<std::uint64_t>(before_);
        bar_.set_progress(static_cast<std::uint64_t>(before_));  // starts its clock
    }
}

void SweepProgress::update(std::int64_t done, int tasks_done) {
    if (style_ == ProgressStyle::none || finished_) return;
    // The inner max ignores a total lower than one already seen, as when reports come out of
    // order.
    done_ = std::min(std::max(done, done_), units_ - 1);  // full only when finished
    tasks_done_ = std::max(tasks_done, tasks_done_);
    const auto now = Clock::now();
    if (style_ == ProgressStyle::bar) {
        if (now - last_draw_ < kBarEvery) return;
        last_draw_ = now;
        bar_.set_progress(static_cast<std::uint64_t>(done_));
        return;
    }
    const int tenths = static_cast<int>(10 * done_ / units_);
    const auto every = std::max<Clock::duration>(kLineEvery, (now - start_) / kLinePerElapsed);
    // A new tenth prints at once, even if the last line is recent.
    if (tenths > tenths_shown_ || now - last_draw_ >= every) print_line();
}

void SweepProgress::finish(bool completed) {
    if (style_ == ProgressStyle::none || finished_) return;
    if (completed) {
        done_ = units_;
        tasks_done_ = tasks_;
    }
    if (style_ == ProgressStyle::bar) {
        if (completed) bar_.set_progress(static_cast<std::uint64_t>(units_));
        bar_.mark_as_completed();
    } else {
        print_line();
    }
    finished_ = true;
}

std::string SweepProgress::line(std::chrono::system_clock::time_point now, Clock::duration elapsed,
                                std::int64_t done, int tasks_done) const {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // Rounded down, so that 100.0% means done.
    const double percent = std::floor(1000.0 * static_cast<double>(done) / static_cast<double>(units_)) / 10.0;
    std::string eta = "unknown";
    if (done >= units_) {
        eta = format_duration(Clock::duration::zero());
    } else if (done > before_) {
        // Scales the elapsed time by work left over work done this session: with 100 units, 20
        // done before and 60 now, 10 minutes elapsed give 10 * 40 / 40 = 10 minutes.
        eta = format_duration(std::chrono::duration_cast<Clock::duration>(
            elapsed * (static_cast<double>(units_ - done) / static_cast<double>(done - before_))));
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s progress %5.1f%%, %d of %d tasks done, elapsed %s, ETA %s\n", stamp,
                  percent, tasks_done, tasks_, format_duration(elapsed).c_str(), eta.c_str());
    return text;
}

void SweepProgress::print_line() {
    const auto now = Clock::now();
    last_draw_ = now;
    // Recorded for time-driven lines too, so the same tenth does not force a second line.
    tenths_shown_ = static_cast<int>(10 * done_ / units_);
    *out_ << line(std::chrono::system_clock::now(), now - start_, done_, tasks_done_) << std::flush;
}

}  // namespace quenlat
