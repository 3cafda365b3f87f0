// The random bits of MultispinIsing: Philox4x32-10, counter-based, so every
// bit is a pure function of (seed, sweep, colour, word, round) and does not
// depend on the threads or on which spins were still undecided.
//
// Words: the spins of colour c (multispin_layout.hpp) are packed in L rows
// of W words; word g = i W + w is word w of row i.
//
// Round r = 0 .. 31 of the bit-serial acceptance (bit_serial_acceptance.hpp)
// of word g in a half-sweep of colour c uses one 64-bit word, whose bit b is
// the draw of the spin at bit b. Rounds 2q and 2q + 1 share one call:
//
//   key     = { seed mod 2^32, seed / 2^32 }
//   counter = { g, 16 c + q, sweep mod 2^32, sweep / 2^32 }
//   round 2q:     word 0 + 2^32 word 1 of Philox4x32-10(counter, key)
//   round 2q + 1: word 2 + 2^32 word 3
//
// where sweep counts the sweeps made before the current one. The round's bit
// is bit 31 - r of the spin's uniform 32-bit U. A word is a function of its
// counter alone, so which rounds are computed (the kernel stops once every
// spin of a vector of words is settled) changes no decision.
//
// The initial configuration of randomize() takes word g of colour c from
// counter = { g, 2^31 + c, 0, 0 } (words 0 and 1 as above): bit 1 is spin +1.
// In the sweeps the second counter word is below 32, so the two uses never
// share a counter.
#pragma once

#include <cstdint>

#include "engine/algorithms/checkerboard_stream.hpp"

namespace quenlat {

// The 64-bit words of rounds 2q and 2q + 1 of word g, as defined above.
struct RoundPair {
    std::uint64_t even, odd;
};

inline RoundPair multispin_rounds(std::uint64_t seed, std::uint64_t sweep, std::uint32_t colour, std::uint32_t g,
                                  std::uint32_t q) {
    const auto w = philox4x32_10(
        {g, 16u * colour + q, static_cast<std::uint32_t>(sweep), static_cast<std::uint32_t>(sweep >> 32)}, seed);
    return {w[0] | (std::uint64_t{w[1]} << 32), w[2] | (std::uint64_t{w[3]} << 32)};
}

// Word g of colour c of the seed's initial configuration (before masking).
inline std::uint64_t multispin_initial_word(std::uint64_t seed, std::uint32_t colour, std::uint32_t g) {
    const auto w = philox4x32_10({g, kInitialConfigurationTag + colour, 0u, 0u}, seed);
    return w[0] | (std::uint64_t{w[1]} << 32);
}

}  // namespace quenlat
