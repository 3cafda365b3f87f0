// Pausing a sweep on every rank so that a checkpoint can be written: rank 0
// keeps the clock and, when a checkpoint is due, sets the pause flag in its
// window; every rank's threads then save their runs between two slices and
// leave the team, and the sweep gathers the states and goes on.
#pragma once

#include <atomic>
#include <chrono>

#include "progress_counter.hpp"

namespace quenlat {

class SweepPause {
public:
    // due: when rank 0 asks for the pause (time_point::max(): never).
    SweepPause(std::chrono::steady_clock::time_point due, ProgressCounter &shared);

    // Calling thread only (OpenMP thread 0), like SweepStop::poll.
    void poll();

    std::atomic<bool> pausing{false};

private:
    std::chrono::steady_clock::time_point due_;
    std::chrono::steady_clock::time_point next_flag_check_;
    ProgressCounter &counter_;
    static constexpr std::chrono::milliseconds kFlagPeriod{200};
};

}  // namespace quenlat
