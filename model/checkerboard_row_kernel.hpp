// One row of one colour of a checkerboard half-sweep: make the row's draws,
// then update its spins. Rows of one colour are independent, so a half-sweep
// may run them in any order and on any threads.
#pragma once

#include <cstdint>

#include "acceptance_threshold.hpp"

namespace quenlat {

struct RowUpdate {
    std::int8_t *spins;         // the row being updated, W sites
    const std::int8_t *up;      // the other colour's rows i-1, i+1 and i,
    const std::int8_t *down;    // all three at the same k
    const std::int8_t *same;
    const std::int8_t *side;    // the other colour's row i, shifted to k - 1 + 2p
    std::uint32_t *draw_scratch;  // SublatticeLayout::draw_bytes() bytes
    std::uint32_t width;        // W = L / 2
    std::uint32_t row_word;     // counter word 1: 2 i + colour
    std::uint64_t sweep;
    std::uint64_t seed;
    CheckerboardThresholds thresholds;
};

// Writes whole vectors up to the next 64-byte boundary after the row's last
// site (the layout's slack); the ghosts must be refreshed afterwards.
void update_checkerboard_row(const RowUpdate &job);

}  // namespace quenlat
