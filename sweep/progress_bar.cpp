/*
 * Keeps the state of a progress bar and redraws it as the count grows. setup binds the stream and
 * resets the counts, set_progress and mark_as_completed update them and draw, and render turns the
 * state into text. The mutex is held over change and drawing together, so updates from several
 * threads do not mix. After completion, updates are ignored until the next setup.
 */
#include "progress_bar.hpp"

#include <cstdio>

namespace quenlat {

namespace {

constexpr const char *kBoldYellow = "\033[1m\033[33m";
constexpr const char *kReset = "\033[0m";

}  // namespace

// Cuts to whole seconds and shows a negative duration as zero: 3725 s gives "01h:02m:05s".
std::string format_duration(std::chrono::steady_clock::duration d) {
    long long total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    if (total < 0) total = 0;
    const long long h = total / 3600, m = (total / 60) % 60, s = total % 60;
    char buf[48];
    if (h > 0) {
        std::snprintf(buf, sizeof buf, "%02lldh:%02lldm:%02llds", h, m, s);
    } else {
        std::snprintf(buf, sizeof buf, "%02lldm:%02llds", m, s);
    }
    return buf;
}

void ProgressBar::setup(std::ostream &stream, bool colour, std::uint64_t total, std::string text) {
    std::lock_guard<std::mutex> lock(mutex);
    out = &stream;
    use_colour = colour;
    max_progress = total;
    postfix = std::move(text);
    progress = 0;
    started = false;
    completed = false;
}

std::string ProgressBar::render(std::chrono::steady_clock::duration elapsed) const {
    // An empty sweep (maximum 0) is shown as a full bar rather than 0/0.
    const std::size_t pos =
        max_progress == 0 || progress >= max_progress
            ? width
            : static_cast<std::size_t>(static_cast<double>(progress) / static_cast<double>(max_progress) *
                                       static_cast<double>(width));
    std::string line = "\r";
    if (use_colour) line += kBoldYellow;
    line += start;
    // With width 50 and progress 3 of 8, pos is 18.75 cut to 18: 18 fill cells, the lead, then 31
    // remainder cells. A full bar has pos equal to width and shows no lead.
    for (std::size_t i = 0; i < width; ++i) {
        if (i < pos) line += fill;
        else if (i == pos) line += lead;
        else line += remainder;
    }
    line += end;

    std::chrono::steady_clock::duration remaining{};
    // Without a step beyond the baseline there is no rate and the division would be by zero. With
    // baseline 0, 4 of 10 steps in 20 s leave 20 * 6 / 4 = 30 s.
    if (progress > baseline && progress < max_progress) {
        remaining = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            elapsed * (static_cast<double>(max_progress - progress) / static_cast<double>(progress - baseline)));
    }
    line += " [" + format_duration(elapsed) + "<" + format_duration(remaining) + "]";
    if (!postfix.empty()) line += " " + postfix;
    if (completed) {
        if (use_colour) line += kReset;
        line += "\n";
    }
    return line;
}

// The caller must hold the mutex, which is not recursive. The flush is needed because an
// unfinished line has no newline.
void ProgressBar::draw_locked() {
    if (out == nullptr) return;
    const auto elapsed = completed ? frozen_elapsed : std::chrono::steady_clock::now() - start_time;
    *out << render(elapsed) << std::flush;
}

void ProgressBar::set_progress(std::uint64_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    if (out == nullptr || completed) return;
    progress = value;
    if (!started) {
        start_time = std::chrono::steady_clock::now();
        started = true;
    }
    if (progress >= max_progress) {
        frozen_elapsed = std::chrono::steady_clock::now() - start_time;
        completed = true;
    }
    draw_locked();
}

void ProgressBar::mark_as_completed() {
    std::lock_guard<std::mutex> lock(mutex);
    if (out == nullptr || completed) return;
    if (!started) {
        start_time = std::chrono::steady_clock::now();
        started = true;
    }
    frozen_elapsed = std::chrono::steady_clock::now() - start_time;
    completed = true;
    draw_locked();
}

}  // namespace quenlat
