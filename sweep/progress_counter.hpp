// Finished-temperature counter, stop and pause flags, task queue and progress units in
// the memory of rank 0, which
// every rank updates and reads through passive-target one-sided
// communication. The stop flag lets a rank that was interrupted tell the
// others to abandon their runs.
//
// MPI allocates the counter itself (MPI_Win_allocate): on some Open MPI
// installations a window over MPI_Alloc_mem memory cannot be created in a
// one-process job. If the window cannot be set up or used, counting falls
// back to the finished temperatures of this process, so the progress display
// degrades instead of aborting the job; a stop then reaches only the rank
// that requested it, and the others stop when their runs end.
#pragma once

#include <mpi.h>

namespace quenlat {

class ProgressCounter {
public:
    MPI_Win window = MPI_WIN_NULL;
    int *counter = nullptr;  // rank 0: the window's memory, [count, stop flag]
    int rank = 0;
    bool usable = false;  // the window exists on every rank and works
    int local_count = 0;  // finished temperatures of this process (fallback)
    int local_taken = 0;  // tasks taken by this process (fallback)
    int local_units = 0;  // progress units of this process (fallback)

    // Collective over MPI_COMM_WORLD.
    explicit ProgressCounter(int rank);
    // Collective over MPI_COMM_WORLD: frees the window.
    ~ProgressCounter();
    ProgressCounter(const ProgressCounter &) = delete;
    ProgressCounter &operator=(const ProgressCounter &) = delete;

    // Adds one finished temperature. On rank 0 returns the count over all
    // ranks, elsewhere the value is meaningless. Call from one thread at a time.
    int report_finished();

    // Rank 0: the finished count over all ranks (this process's without
    // the window). Call from one thread at a time.
    int finished_count();

    // Sets the stop flag for every rank. Call from one thread at a time.
    void request_stop();

    // Whether any rank has set the stop flag. Call from one thread at a time.
    bool stop_requested();

    // Sets the pause flag (a checkpoint is due) for every rank; whether any
    // rank set it. Call from one thread at a time.
    void request_pause();
    bool pause_requested();

    // The next position of a shared task queue, counted over all ranks from
    // 0; without the window, positions rank, rank + size, ... of this
    // process. Call from one thread at a time.
    int take_task(int size);

    // Adds progress units; returns the total over all ranks so far (only
    // this process's without the window). Call from one thread at a time.
    int add_units(int units);

private:
    void set_flag(MPI_Aint slot);
    bool flag_set(MPI_Aint slot);
};

}  // namespace quenlat
