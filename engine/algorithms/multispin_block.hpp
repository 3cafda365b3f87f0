// The flips of a block of 64-spin words of one colour, each word given with
// its four neighbour words: the neighbour counts and classes of
// bit_serial_acceptance.hpp and the stream of multispin_stream.hpp, many
// words per vector. One task of the packed lattice (PackedLane) runs its
// chunks through it; multispin's own half-sweep (multispin_rows.cpp) reads
// whole rows in place instead.
#pragma once

#include <cstdint>

#include "engine/algorithms/bit_serial_acceptance.hpp"

namespace quenlat {

constexpr int kBlockWords = 32;

// Word k of the block is the lattice word first + k of its colour: its spins,
// its four neighbour words (multispin_layout.hpp) and the bits that are
// spins (none for the words past a block's end, whose entries are all 0).
struct MultispinBlock {
    std::uint64_t spins[kBlockWords], up[kBlockWords], down[kBlockWords], same[kBlockWords], side[kBlockWords];
    std::uint64_t used[kBlockWords];
    std::uint32_t first;
};

// flip[k]: the spins of word k that flip in the given sweep.
void multispin_block_flips(const MultispinBlock &block, const MultispinClasses &classes, std::uint64_t seed,
                           std::uint64_t sweep, std::uint32_t colour, std::uint64_t *flip);

}  // namespace quenlat
