// Geometry of the L x L periodic lattice, computed from a site's coordinates
// instead of read from a table: the hot loops then touch only the spins,
// which keeps large lattices in cache and saves 16 bytes per site.
#pragma once

#include <cstdint>

#include "fast_draws.hpp"

namespace quenlat {

// The four neighbours of a site, in the order every loop takes them.
struct Neighbours {
    int right;
    int left;
    int down;
    int up;
};

struct Torus {
    int L = 0;
    int N = 0;
    ExactDivider<63> by_side;  // site < 2^30 and L < 2^15, well inside its range

    Torus() = default;
    explicit Torus(int side) : L(side), N(side * side), by_side(static_cast<std::uint32_t>(side)) {}

    int row(int site) const { return static_cast<int>(by_side(static_cast<std::uint32_t>(site))); }

    // Site s = i*L + j: right (i, j+1), left (i, j-1), down (i+1, j), up (i-1, j), mod L.
    Neighbours of(int site) const {
        const int i = row(site);
        const int j = site - i * L;
        Neighbours n;
        n.right = j == L - 1 ? site - (L - 1) : site + 1;
        n.left = j == 0 ? site + (L - 1) : site - 1;
        n.down = i == L - 1 ? site - (N - L) : site + L;
        n.up = i == 0 ? site + (N - L) : site - L;
        return n;
    }
};

// The same geometry for L = 2^k, with masks and shifts in place of the
// quotient and the comparisons: the common sides take fewer instructions.
// Unsigned arithmetic: the indices need no sign extension.
struct PowerOfTwoTorus {
    std::uint32_t L = 0;
    std::uint32_t shift = 0;
    std::uint32_t column_mask = 0;
    std::uint32_t site_mask = 0;

    static bool fits(int side) { return side > 0 && (side & (side - 1)) == 0; }

    explicit PowerOfTwoTorus(int side)
        : L(static_cast<std::uint32_t>(side)),
          column_mask(static_cast<std::uint32_t>(side) - 1),
          site_mask(static_cast<std::uint32_t>(side) * static_cast<std::uint32_t>(side) - 1) {
        while ((1u << shift) < L) ++shift;
    }

    int row(int site) const { return static_cast<int>(static_cast<std::uint32_t>(site) >> shift); }

    Neighbours of(int site) const {
        const std::uint32_t s = static_cast<std::uint32_t>(site);
        const std::uint32_t row_start = s & ~column_mask;
        Neighbours n;
        n.right = static_cast<int>(row_start | ((s + 1) & column_mask));
        n.left = static_cast<int>(row_start | ((s - 1) & column_mask));
        n.down = static_cast<int>((s + L) & site_mask);
        n.up = static_cast<int>((s - L) & site_mask);
        return n;
    }
};

}  // namespace quenlat
