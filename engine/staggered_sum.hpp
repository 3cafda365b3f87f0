// The staggered magnetization of a bipartite lattice: m_s = sum_i e_i s_i / N,
// e = +1 on one sublattice of the lattice's colouring and -1 on the other.
// A run measures it where its torus is bipartite and some coupling is
// antiferromagnetic; elsewhere it has no staggered order to measure.
#pragma once

#include <cstdint>

#include "engine/run_settings.hpp"

namespace quenlat {

// Whether a run of these settings measures m_s.
bool measures_staggered(const RunSettings &s);

// sum_i e_i s_i of the run's N spins in the lattice's site order; O(N).
std::int64_t staggered_spin_sum(const RunSettings &s, const std::int8_t *spins);

}  // namespace quenlat
