// The random bits of MultispinPacked, one stream per lane: Philox4x32-10,
// counter-based, so a lane's bits are a pure function of (its seed, its
// sweep count, colour, chunk, round) and do not depend on which tasks share
// the lattice, on the lanes still undecided or on the threads.
//
// Sites: the N/2 sites of colour c (i + j = c mod 2) are numbered
// f = i L/2 + j/2 (multispin_packed_layout.hpp); chunk g covers the sites
// f = 64 g .. 64 g + 63 (the last one may be partial).
//
// Round r = 0 .. 31 of the bit-serial acceptance (bit_serial_acceptance.hpp)
// of chunk g in a half-sweep of colour c uses one 64-bit word per lane, whose
// bit e is the draw of site 64 g + e. Rounds 2q and 2q + 1 share one call:
//
//   key     = { seed mod 2^32, seed / 2^32 }
//   counter = { g, kPackedTag + 16 c + q, sweep mod 2^32, sweep / 2^32 }
//   round 2q:     word 0 + 2^32 word 1 of Philox4x32-10(counter, key)
//   round 2q + 1: word 2 + 2^32 word 3
//
// where sweep counts the lane's sweeps made before the current one. The
// round's bit is bit 31 - r of the site's uniform 32-bit U. A word is a
// function of its counter alone, so which rounds are computed (a lane makes
// calls only while one of its spins in the chunk is undecided) changes no
// decision.
//
// The initial configuration takes chunk g of colour c from
// counter = { g, kPackedTag + 256 + c, 0, 0 } (words 0 and 1 as above):
// bit 1 is spin +1. The tag keeps every counter apart from those of the
// checkerboard (below 2^16 or from 2^31) and of multispin (below 32 or from
// 2^31), so that one seed gives unrelated streams in the three. The tag is a
// multiple of 16, so that multispin's word counters with the colour
// kPackedTag / 16 + c are this stream's chunk counters (PackedLane uses
// multispin's block kernel so).
#pragma once

#include <cstdint>

#include "engine/algorithms/checkerboard_stream.hpp"

namespace quenlat {

constexpr std::uint32_t kPackedTag = 0x4D500000u;

// The 64-bit words of rounds 2q and 2q + 1 of chunk g, as defined above.
struct PackedRoundPair {
    std::uint64_t even, odd;
};

inline PackedRoundPair packed_rounds(std::uint64_t seed, std::uint64_t sweep, std::uint32_t colour, std::uint32_t g,
                                     std::uint32_t q) {
    const auto w = philox4x32_10(
        {g, kPackedTag + 16u * colour + q, static_cast<std::uint32_t>(sweep), static_cast<std::uint32_t>(sweep >> 32)},
        seed);
    return {w[0] | (std::uint64_t{w[1]} << 32), w[2] | (std::uint64_t{w[3]} << 32)};
}

// Chunk g of colour c of the seed's initial configuration (before masking).
inline std::uint64_t packed_initial_word(std::uint64_t seed, std::uint32_t colour, std::uint32_t g) {
    const auto w = philox4x32_10({g, kPackedTag + 256u + colour, 0u, 0u}, seed);
    return w[0] | (std::uint64_t{w[1]} << 32);
}

}  // namespace quenlat
