// The random stream of WolffPhiloxLattice: Philox4x32-10, counter-based, so
// every draw of a run is a pure function of (seed, cluster, draw) and does
// not depend on how far ahead the draws were computed, nor on the SIMD width.
//
// Cluster c (the clusters made before it, warm-up included) reads the words
//
//   key     = { seed mod 2^32, seed / 2^32 }
//   counter = { k / 4, c mod 2^32, c / 2^32, kWolffClusterTag }
//   draw(seed, c, k) = word (k mod 4) of Philox4x32-10(counter, key)
//
// in this order:
//
//   k = 0, 1   the seed site: floor((draw 0 + 2^32 draw 1) * N / 2^64)
//   k = 2      the field's test, only where 2 h a |C| > 0 (a the cluster's
//              spin before the flip): it flips iff draw < ceil(exp(-2 h a |C|
//              / T) 2^32); otherwise it always flips
//   k = 3 ...  the bond tests, in the order of the growth: sites leave a
//              first-in first-out queue that starts with the seed site; each
//              looks at its right, left, down and up neighbour (torus.hpp);
//              one of spin a not yet in the cluster takes the next draw and
//              joins the back of the queue iff draw < ceil(p 2^32),
//              p = 1 - exp(-2 / T) (both thresholds computed in doubles and
//              exact, as in acceptance_threshold.hpp; 2^32 joins always)
//
// A cluster takes at most 4 N + 3 draws, so k / 4 fits 32 bits.
//
// The random start: spin i (row-major) is +1 iff word (i mod 4) of
// Philox4x32-10({ i / 4, 0, 0, kWolffStartTag }, key) is below 2^31.
#pragma once

#include <cstdint>

#include "engine/algorithms/checkerboard_stream.hpp"

namespace quenlat {

// Counter word 3 ("WO" in the high half; the low half tells the uses apart).
constexpr std::uint32_t kWolffClusterTag = 0x574F0000u;
constexpr std::uint32_t kWolffStartTag = 0x574F0001u;

// Draw k of cluster c, as defined above (one Philox call per draw: for
// tests and checks, not for the kernel).
inline std::uint32_t wolff_draw(std::uint64_t seed, std::uint64_t cluster, std::uint64_t k) {
    const auto w = philox4x32_10({static_cast<std::uint32_t>(k / 4), static_cast<std::uint32_t>(cluster),
                                  static_cast<std::uint32_t>(cluster >> 32), kWolffClusterTag},
                                 seed);
    return w[k % 4];
}

// The seed site of N from draws 0 and 1.
inline std::uint32_t wolff_seed_site(std::uint32_t draw0, std::uint32_t draw1, std::uint32_t N) {
    const std::uint64_t x = draw0 | (std::uint64_t{draw1} << 32);
    // the high 64 bits of the 128-bit product x * N, from 32-bit halves
    const std::uint64_t lo = (x & 0xFFFFFFFFu) * N, hi = (x >> 32) * N;
    return static_cast<std::uint32_t>((hi + (lo >> 32)) >> 32);
}

// Spin i of the random start.
inline std::int8_t wolff_start_spin(std::uint64_t seed, std::uint32_t i) {
    const auto w = philox4x32_10({i / 4, 0u, 0u, kWolffStartTag}, seed);
    return w[i % 4] < 0x80000000u ? 1 : -1;
}

// The words of calls first .. first + calls - 1 of the counters
// { j, c mod 2^32, c / 2^32, tag } for c = cluster .. cluster + clusters - 1:
// out[4 (calls (c - cluster) + j - first) + w] = word w of call j of c.
// Computed in SIMD vectors, several calls in flight.
void philox_words(std::uint64_t seed, std::uint32_t tag, std::uint64_t cluster, std::uint32_t clusters,
                  std::uint32_t first, std::uint32_t calls, std::uint32_t *out);

}  // namespace quenlat
