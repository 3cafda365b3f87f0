// The table of lattices. Bond length 1 on every lattice; a1 runs along a
// row of cells, a2 to the next row, and the square's (c, r) are the model's
// (column, row), so that its slots come out right, left, down, up.
#include <cmath>
#include <stdexcept>

#include "engine/lattice/critical_temperature.hpp"
#include "engine/lattice/lattice_kind.hpp"

namespace quenlat {

namespace {

const double kHalfRoot3 = 0.5 * std::sqrt(3.0);

std::vector<LatticeKind> make_kinds() {
    std::vector<LatticeKind> kinds;
    kinds.push_back({"square", "square lattice, 4 neighbours; couplings (Jx, Jy) along rows and columns",
                     {1.0, 0.0}, {0.0, 1.0}, {{0.0, 0.0}},
                     {{0, 0, 1, 0}, {0, 0, 0, 1}},
                     2, 1, 1, {0}, &square_critical_temperature});
    // c - r mod 3 changes by 1 or 2 along each of the three directions
    kinds.push_back({"triangular", "triangular lattice, 6 neighbours; couplings along a1, a2 and a2 - a1",
                     {1.0, 0.0}, {0.5, kHalfRoot3}, {{0.0, 0.0}},
                     {{0, 0, 1, 0}, {0, 0, 0, 1}, {0, 0, -1, 1}},
                     3, 1, 2, {0}, &triangular_critical_temperature});
    // two sites a cell (A at the origin, B one bond above it); every bond
    // joins A to B, so the basis site is the colour on any torus
    kinds.push_back({"honeycomb", "honeycomb lattice, 3 neighbours, 2 sites a cell; couplings per bond direction",
                     {2.0 * kHalfRoot3, 0.0}, {kHalfRoot3, 1.5}, {{0.0, 0.0}, {0.0, 1.0}},
                     {{0, 1, 0, 0}, {0, 1, 0, -1}, {0, 1, 1, -1}},
                     2, 0, 0, {0, 1}, &honeycomb_critical_temperature});
    return kinds;
}

}  // namespace

const std::vector<LatticeKind> &lattice_kinds() {
    static const std::vector<LatticeKind> kinds = make_kinds();
    return kinds;
}

const LatticeKind &lattice_kind(const std::string &name) {
    std::string names;
    for (const LatticeKind &k : lattice_kinds()) {
        if (name == k.name) return k;
        names += names.empty() ? "" : ", ";
        names += k.name;
    }
    throw std::invalid_argument("unknown lattice '" + name + "': choose one of " + names);
}

}  // namespace quenlat
