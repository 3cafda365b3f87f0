// All the work of a sweep in one collective call: every (L, T, replica) task
// over the ranks of MPI_COMM_WORLD and the OpenMP threads of each rank.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/task_run.hpp"

namespace quenlat {

struct TaskSweepSettings {
    std::vector<RunSettings> tasks;
    // Asked by the calling thread every ~0.1 s; true when the host caught an
    // interrupt. May be empty.
    std::function<bool()> interrupt_requested;
    bool show_progress = true;  // a bar on rank 0's standard output
};

// Collective. Tasks are handed out one at a time from a queue on rank 0,
// costliest first, so that a rank or thread that finishes early takes the
// next one; each task's seed is in its settings, so the results do not
// depend on who ran what. The bar on rank 0 advances with the work done
// (units weighted by each task's cost), not by finished tasks.
// Returns on rank 0 every task's final state (TaskRun::to_bytes) in task
// order, and nothing elsewhere. Throws on every rank alike (as run_sweep).
std::vector<std::string> run_task_sweep(const TaskSweepSettings &settings);

}  // namespace quenlat
