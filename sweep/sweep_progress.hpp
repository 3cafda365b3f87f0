// How a task sweep shows its progress on rank 0: a bar redrawn in place for
// a terminal, plain timestamped lines for a log (no carriage returns, no
// colour, a few a minute and one at every tenth of the work), or nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "sweep/progress_bar.hpp"

namespace quenlat {

enum class ProgressStyle { none, bar, lines };

// "none", "bar" or "lines"; std::invalid_argument otherwise.
ProgressStyle progress_style(const std::string &name);

class SweepProgress {
public:
    // `units` is the scale of the work; `done_before` of it and
    // `tasks_before` tasks were done by earlier sessions (a resumed sweep),
    // so the rate and the time left count only the work of this one.
    void begin(ProgressStyle style, std::ostream &out, bool colour, std::int64_t units, int tasks,
               std::int64_t done_before, int tasks_before);
    // The work and the tasks done so far, over all sessions; drawn at most a
    // few times a second (a bar) or a few times a minute (lines).
    void update(std::int64_t done, int tasks_done);
    // The last drawing: completed, or where the sweep stopped.
    void finish(bool completed);

    // One log line (exposed for tests).
    std::string line(std::chrono::system_clock::time_point now, std::chrono::steady_clock::duration elapsed,
                     std::int64_t done, int tasks_done) const;

private:
    ProgressStyle style_ = ProgressStyle::none;
    std::ostream *out_ = nullptr;
    ProgressBar bar_;
    std::int64_t units_ = 1, before_ = 0, done_ = 0;
    int tasks_ = 0, tasks_done_ = 0;
    int tenths_shown_ = 0;
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_, last_draw_;

    void print_line();
};

}  // namespace quenlat
