// The lattices quenlat knows, one table entry each: a Bravais lattice (two
// primitive vectors), the sites of its unit cell and one bond rule per bond
// direction. Sites, bonds, neighbours, colours and positions of a Lattice
// are all derived from its entry, so a new lattice is one more entry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quenlat {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;
};

// A bond direction: from basis site `from` of cell (c, r) to basis site `to`
// of cell (c + dc, r + dr), cells counted along a1 (c) and a2 (r).
struct BondRule {
    int from;
    int to;
    int dc;
    int dr;
};

// The exact critical temperature for couplings per direction (k_B = 1), 0
// where there is no transition at T > 0, NaN where it is not known.
using CriticalTemperature = double (*)(const std::vector<double> &couplings);

struct LatticeKind {
    const char *name;
    const char *description;
    Vec2 a1;                           // from cell (c, r) to (c + 1, r)
    Vec2 a2;                           // from cell (c, r) to (c, r + 1)
    std::vector<Vec2> basis;           // the cell's sites relative to its origin
    std::vector<BondRule> directions;  // in the order of the couplings
    // The sublattice colouring (c * colour_c + r * colour_r + basis_colour[s])
    // mod colours: proper on every torus whose side `colours` divides, or on
    // every side when colour_c = colour_r = 0.
    int colours;
    int colour_c;
    int colour_r;
    std::vector<int> basis_colour;
    CriticalTemperature critical_temperature;
};

const std::vector<LatticeKind> &lattice_kinds();

// The sublattice of basis site s of cell (c, r), 0 .. kind.colours - 1.
inline int sublattice(const LatticeKind &kind, int c, int r, int s) {
    return (c * kind.colour_c + r * kind.colour_r + kind.basis_colour[static_cast<std::size_t>(s)]) % kind.colours;
}

// Whether the kind's sublattices are a proper colouring of the torus of side L.
inline bool sublattices_fit(const LatticeKind &kind, int L) {
    return (kind.colour_c == 0 && kind.colour_r == 0) || L % kind.colours == 0;
}

// The entry of that name; std::invalid_argument naming the kinds otherwise.
const LatticeKind &lattice_kind(const std::string &name);

}  // namespace quenlat
