// The staggered magnetization of a bipartite lattice: m_s = sum_i e_i s_i / N,
// e = +1 on one sublattice of the lattice's colouring and -1 on the other.
// A run measures it where its torus is bipartite and some coupling is
// antiferromagnetic; elsewhere it has no staggered order to measure.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/run_settings.hpp"

namespace quenlat {

// Whether a run of these settings measures m_s.
bool measures_staggered(const RunSettings &s);

// sum_i e_i s_i of a run's N spins in the lattice's site order, in one pass
// over them: the signs of a row of cells, flipped on the rows where the
// sublattices swap.
class StaggeredSum {
public:
    // Settings of a run that measures_staggered().
    explicit StaggeredSum(const RunSettings &s);
    std::int64_t of(const std::int8_t *spins) const;

private:
    int rows_;
    bool rows_alternate_;                // row r's signs are row 0's times (-1)^r
    std::vector<std::int8_t> row_signs_;  // e of row 0's sites
};

}  // namespace quenlat
