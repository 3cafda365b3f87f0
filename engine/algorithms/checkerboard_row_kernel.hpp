// A range of rows of one colour in a checkerboard half-sweep: make each row's
// draws and update its spins. Rows of one colour are independent, so a
// half-sweep may split them over threads in any way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acceptance_threshold.hpp"

namespace quenlat {

struct HalfSweepRows {
    std::int8_t *rows;         // row 0 of the colour updated (SublatticeLayout)
    const std::int8_t *other;  // row 0 of the other colour
    std::size_t stride;        // bytes between rows
    std::uint32_t L;
    std::uint32_t colour;      // 0: i + j even, 1: odd
    std::uint32_t first_row;   // rows first_row .. end_row - 1 are updated
    std::uint32_t end_row;
    std::uint64_t sweep;
    std::uint64_t seed;
    CheckerboardThresholds thresholds;
    // The classes by rank, for the couplings the thresholds' fast paths do
    // not take (thresholds.monotone false); null otherwise.
    const ClassRanks *ranks;
};

// Writes whole vectors up to the next 64-byte boundary after each row's last
// site (the layout's slack) and refreshes the rows' ghosts.
void update_checkerboard_rows(const HalfSweepRows &job);

}  // namespace quenlat
