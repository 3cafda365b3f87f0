// A range of rows of one colour in a multi-spin half-sweep. Rows of one
// colour are independent and their draws counter-based, so a half-sweep may
// split them over threads in any way.
#pragma once

#include <cstdint>

#include "engine/algorithms/bit_serial_acceptance.hpp"
#include "engine/algorithms/multispin_layout.hpp"

namespace quenlat {

struct MultispinRows {
    std::uint64_t *words;  // the lattice (multispin_layout.hpp)
    MultispinLayout layout;
    std::uint32_t colour;  // 0: i + j even, 1: odd
    int first_row;         // rows first_row .. end_row - 1 are updated
    int end_row;
    std::uint64_t sweep;
    std::uint64_t seed;
    const MultispinClasses *classes;
};

void update_multispin_rows(const MultispinRows &job);

}  // namespace quenlat
