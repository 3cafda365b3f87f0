// A one-line terminal progress bar: "[=====>    ] [00m:05s<00m:12s] text".
//
// Every drawing starts with a carriage return and rewrites the line in place;
// the completed bar ends the line with a newline and is drawn only once.
// Colour and style codes are written only when the stream is a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace quenlat {

class ProgressBar {
public:
    std::ostream *out = nullptr;  // null: the bar is not configured and draws nothing
    bool use_colour = false;
    std::size_t width = 50;
    std::string start = "[";
    std::string fill = "=";
    std::string lead = ">";
    std::string remainder = " ";
    std::string end = "]";
    std::string postfix;
    std::uint64_t max_progress = 0;
    std::uint64_t progress = 0;
    // Progress made before the clock started (a resumed run): the time left
    // is estimated from the rate of what came after it.
    std::uint64_t baseline = 0;
    bool started = false;
    bool completed = false;
    std::chrono::steady_clock::time_point start_time;
    std::chrono::steady_clock::duration frozen_elapsed{};
    std::mutex mutex;

    // Configures the bar for `total` steps on `stream`; nothing is drawn yet
    // and the clock starts at the first progress update.
    void setup(std::ostream &stream, bool colour, std::uint64_t total, std::string text);

    // Sets the progress and redraws; reaching the maximum completes the bar.
    void set_progress(std::uint64_t value);

    // Completes the bar; draws it unless its completed line is already shown.
    void mark_as_completed();

    // The text of one drawing (exposed for tests).
    std::string render(std::chrono::steady_clock::duration elapsed) const;

private:
    void draw_locked();
};

// "05s"-style durations: "[mm]m:[ss]s", with hours "hh:mm:ss" style prefix.
std::string format_duration(std::chrono::steady_clock::duration d);

}  // namespace quenlat
