// Collective agreement on failures, so that no rank goes on into a later
// collective call while another one has already given up.
#pragma once

#include "sweep_error.hpp"

namespace quenlat {

// Collective over MPI_COMM_WORLD. Returns, on every rank, the failure of the
// lowest-ranked process that was interrupted, else of the lowest-ranked
// process that has any failure (kind and message), or no failure. An
// interrupt wins so that every rank raises the same kind of exception as the
// rank where the user stopped the job.
SweepFailure agree_on_failure(const SweepFailure &local, int rank, int size);

}  // namespace quenlat
