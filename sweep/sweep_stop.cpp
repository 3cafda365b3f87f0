/*
 * Brings an interrupt caught on one rank to the others: poll asks the host, sets the shared stop
 * flag on a hit, and otherwise reads that flag at intervals. Once stopping is set, poll returns at
 * once.
 */
#include "sweep_stop.hpp"

#include <mpi.h>

#include <thread>
#include <utility>

namespace quenlat {

SweepStop::SweepStop(std::function<bool()> check, ProgressCounter &shared)
    : interrupt_requested(std::move(check)), counter(shared) {
    next_signal_check = next_flag_check = std::chrono::steady_clock::now();
}

void SweepStop::poll() {
    if (stopping.load(std::memory_order_relaxed)) return;
    const auto now = std::chrono::steady_clock::now();
    if (interrupt_requested && now >= next_signal_check) {
        next_signal_check = now + kSignalPeriod;
        if (interrupt_requested()) {
            interrupted_here = true;
            stopping.store(true);
#pragma omp critical(progress_update)
            counter.request_stop();
            return;
        }
    }
    if (now >= next_flag_check) {
        next_flag_check = now + kFlagPeriod;
        bool requested = false;
#pragma omp critical(progress_update)
        requested = counter.stop_requested();
        if (requested) stopping.store(true);
    }
}

void SweepStop::wait_for_every_rank() {
    MPI_Request request;
    // Every rank has to get here, or the loop never ends; the non-blocking barrier leaves room to
    // poll while slower ranks finish their runs.
    MPI_Ibarrier(MPI_COMM_WORLD, &request);
    for (;;) {
        int done = 0;
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done) return;
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quenlat
