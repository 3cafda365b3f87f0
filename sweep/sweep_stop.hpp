// Stopping a sweep early on every rank. The calling thread of each rank asks
// the host whether the user interrupted (e.g. Ctrl-C) and reads the stop flag
// in rank 0's window; a rank that was interrupted sets that flag, so that
// every rank abandons its runs between two steps and the collective steps
// that follow still run everywhere.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>

#include "progress_counter.hpp"

namespace quenlat {

// Thrown by a run's between-steps hook once the sweep is stopping; the
// driver records no failure for the temperature it abandons.
class RunAbandoned : public std::exception {
public:
    const char *what() const noexcept override { return "run abandoned: the sweep is stopping"; }
};

class SweepStop {
public:
    // Asked at most every kSignalPeriod, on the thread that called the sweep
    // only; true when the host caught an interrupt. May be empty.
    std::function<bool()> interrupt_requested;
    ProgressCounter &counter;
    std::atomic<bool> stopping{false};
    bool interrupted_here = false;  // this rank caught the interrupt
    std::chrono::steady_clock::time_point next_signal_check;
    std::chrono::steady_clock::time_point next_flag_check;

    static constexpr std::chrono::milliseconds kSignalPeriod{100};
    static constexpr std::chrono::milliseconds kFlagPeriod{200};

    SweepStop(std::function<bool()> check, ProgressCounter &shared);

    // Calling thread only (OpenMP thread 0 inside the team). The MPI calls
    // are made inside the critical section progress_update, the one place
    // where worker threads use MPI.
    void poll();

    // Calling thread, after the thread team: the collective barrier over
    // MPI_COMM_WORLD, waited for in small steps so that this rank still
    // notices an interrupt, or a stop set by another rank, while others finish.
    void wait_for_every_rank();

    // Any thread: throws RunAbandoned once the sweep is stopping.
    void check() const {
        if (stopping.load(std::memory_order_relaxed)) throw RunAbandoned();
    }
};

}  // namespace quenlat
