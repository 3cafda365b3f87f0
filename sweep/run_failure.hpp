// Failures of a sweep's runs, classified alike by both sweep drivers.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "sweep/sweep_error.hpp"

namespace quenlat {

// The failure a run's exception stands for: memory for an exhausted or
// refused allocation, runtime otherwise; "<where>: <what happened>".
SweepFailure run_failure(std::exception_ptr error, const std::string &where);

// Refuses, before anything is allocated, `at_once` lattices of side L that
// the team of this process would hold at the same time, besides
// `states_bytes` of saved task states (which hold series of measurements
// where `series`); no failure if they fit.
SweepFailure team_memory_failure(int L, int at_once);
// The same for lattices of `per_lattice` bytes each.
SweepFailure team_memory_failure(int L, std::uint64_t per_lattice, int at_once, std::uint64_t states_bytes,
                                 bool series);

}  // namespace quenlat
