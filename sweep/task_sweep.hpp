// All the work of a sweep in one collective call: every (L, T, replica) task
// over the ranks of MPI_COMM_WORLD and the OpenMP threads of each rank.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/task_run.hpp"
#include "sweep/sweep_progress.hpp"

namespace quenlat {

struct TaskSweepSettings {
    std::vector<RunSettings> tasks;
    // Asked by the calling thread every ~0.1 s; true when the host caught an
    // interrupt. May be empty.
    std::function<bool()> interrupt_requested;
    ProgressStyle progress = ProgressStyle::bar;  // on rank 0's standard output
    // Saved states to go on from: empty, or one per task (TaskRun::to_bytes,
    // "" to start the task afresh); a finished state is returned as it is.
    // The same on every rank.
    std::vector<std::string> initial_states;
    // With a path, rank 0 writes every task's state there (checkpoint_file.hpp)
    // every checkpoint_seconds (0: never) and once more when interrupted.
    std::string checkpoint_path;
    std::string checkpoint_header;  // the host's bytes at the head of the file
    double checkpoint_seconds = 0;
};

// Collective. Tasks are handed out one at a time from a queue on rank 0,
// costliest first, so that a rank or thread that finishes early takes the
// next one; each task's seed is in its settings, so the results do not
// depend on who ran what. The bar on rank 0 advances with the work done
// (units weighted by each task's cost), not by finished tasks.
// For a checkpoint every rank stops between two slices, the states go to
// rank 0, and the unfinished ones come back to every rank, so that after it
// any rank may take any task; a resumed run gives the same bits as one run
// straight through.
// Returns on rank 0 every task's final state (TaskRun::to_bytes) in task
// order, and nothing elsewhere. Throws on every rank alike (as run_sweep).
std::vector<std::string> run_task_sweep(const TaskSweepSettings &settings);

}  // namespace quenlat
