// The random stream of CheckerboardIsing: Philox4x32-10, counter-based, so
// the draw of a site in a sweep is a pure function of (seed, sweep, site) and
// does not depend on the order in which sites are visited, on the number of
// threads or on the SIMD width.
//
// Sites: row i, column j of the L x L lattice; colour c = (i + j) mod 2 (the
// even sites are updated first in every sweep). Within row i the sites of
// colour c are numbered k = 0 .. L/2 - 1 from the left, k = j / 2.
//
// One Philox call serves four consecutive sites of one colour in one row:
//
//   key     = { seed mod 2^32, seed / 2^32 }
//   counter = { k / 4, 2 i + c, sweep mod 2^32, sweep / 2^32 }
//   draw(seed, sweep, i, j) = output word (k mod 4) of Philox4x32-10(counter, key)
//
// where sweep counts the sweeps made before the current one (0 for the first).
// When L/2 is not a multiple of 4 the last call of a row leaves words unused.
//
// The initial configuration of randomize() uses the same calls with
// counter = { k / 4, 2^31 + 2 i + c, 0, 0 }: spin +1 if the word is below
// 2^31, else -1. Rows are below 2^15, so the two uses never share a counter.
#pragma once

#include <array>
#include <cstdint>

namespace quenlat {

// Marks the second counter word of the initial-configuration calls.
constexpr std::uint32_t kInitialConfigurationTag = 0x80000000u;

// The four words of one Philox4x32-10 call (Random123's implementation).
std::array<std::uint32_t, 4> philox4x32_10(std::array<std::uint32_t, 4> counter,
                                           std::uint64_t seed);

// The draw of site (i, j) in the given sweep, as defined above.
std::uint32_t checkerboard_draw(std::uint64_t seed, std::uint64_t sweep, int i, int j);

}  // namespace quenlat
