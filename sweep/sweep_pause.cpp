/*
 * Raises pausing on a rank once a checkpoint is due: rank 0 compares the clock with due_ and sets
 * the shared flag, and the other ranks learn of it by reading that flag at intervals.
 */
#include "sweep_pause.hpp"

namespace quenlat {

SweepPause::SweepPause(std::chrono::steady_clock::time_point due, ProgressCounter &shared)
    : due_(due), next_flag_check_(std::chrono::steady_clock::now()), counter_(shared) {}

void SweepPause::poll() {
    if (pausing.load(std::memory_order_relaxed)) return;
    const auto now = std::chrono::steady_clock::now();
    if (counter_.rank == 0) {
        // Only rank 0 reads the clock, so the ranks cannot disagree on time.
        if (now >= due_) {
            pausing.store(true);
#pragma omp critical(progress_update)
            counter_.request_pause();
        }
        return;
    }
    if (now < next_flag_check_) return;
    // Spaces out the reads of rank 0's memory to one per kFlagPeriod.
    next_flag_check_ = now + kFlagPeriod;
    bool requested = false;
#pragma omp critical(progress_update)
    requested = counter_.pause_requested();
    if (requested) pausing.store(true);
}

}  // namespace quenlat
