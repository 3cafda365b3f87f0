// The table of lattices, each entry with its exact critical temperature.
// Bond length 1 on every lattice; a1 runs along a row of cells, a2 to the
// next row, and the square's (c, r) are the model's (column, row), so that
// its slots come out right, left, down, up. A new lattice is one entry here.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/lattice/critical_temperature.hpp"
#include "engine/lattice/lattice_kind.hpp"

namespace quenlat {

namespace {

const double kHalfRoot3 = 0.5 * std::sqrt(3.0);

// sinh(2|Jx|/T) sinh(2|Jy|/T) = 1 (Onsager); 0 when a coupling is 0.
double square_critical_temperature(const std::vector<double> &J) {
    if (any_zero(J)) return 0.0;  // decoupled chains
    const double a = std::fabs(J[0]);
    const double b = std::fabs(J[1]);
    return solve_for_temperature(
        [=](double K) { return std::sinh(2.0 * a * K) * std::sinh(2.0 * b * K) - 1.0; });
}

// sum over pairs of sinh(2|Ji|/T) sinh(2|Jj|/T) = 1 (Houtappel) when the
// couplings' product is >= 0 (gauge equivalent to the ferromagnet); 0 for the
// isotropic antiferromagnet (Wannier); NaN for other frustrated couplings.
double triangular_critical_temperature(const std::vector<double> &J) {
    if (J[0] * J[1] * J[2] < 0.0) {
        // an odd number of antiferromagnetic directions: every triangle is frustrated
        const double a = std::fabs(J[0]);
        if (std::fabs(J[1]) == a && std::fabs(J[2]) == a) return 0.0;
        return std::numeric_limits<double>::quiet_NaN();
    }
    int nonzero = 0;
    for (double j : J) nonzero += j != 0.0;
    if (nonzero < 2) return 0.0;  // chains or nothing
    return solve_for_temperature([&J](double K) {
        const auto [s1, s2, s3] = sinh_2JK(J, K);
        // a zero coupling's sinh stays 0 where the others overflow: no inf * 0
        auto product = [](double x, double y) { return x == 0.0 || y == 0.0 ? 0.0 : x * y; };
        return product(s1, s2) + product(s2, s3) + product(s3, s1) - 1.0;
    });
}

// The triangular criterion at the dual couplings, sinh 2K sinh 2K* = 1:
// s1 s2 s3 = s1 + s2 + s3 with si = sinh(2|Ji|/T); every sign pattern is
// gauge equivalent to the ferromagnet (a hexagon holds two bonds of each
// direction); 0 when a coupling is 0 (the lattice falls apart into chains).
double honeycomb_critical_temperature(const std::vector<double> &J) {
    if (any_zero(J)) return 0.0;  // zigzag chains or dimers
    // s1 s2 s3 = s1 + s2 + s3 divided by s1 s2 s3: increasing in K
    return solve_for_temperature([&J](double K) {
        const auto [s1, s2, s3] = sinh_2JK(J, K);
        return 1.0 - 1.0 / (s1 * s2) - 1.0 / (s2 * s3) - 1.0 / (s3 * s1);
    });
}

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
