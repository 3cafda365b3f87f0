// The couplings of the square lattice as its kernels read them: Jx on the
// bonds along a row (column j to j + 1), Jy on those between rows (row i to
// i + 1), and the energy of the bonds from their exact sums per direction.
#pragma once

#include <cstdint>

#include "engine/run_settings.hpp"

namespace quenlat {

struct SquareCouplings {
    double x = 1.0, y = 1.0;

    bool isotropic() const { return x == y; }
    bool unit() const { return x == 1.0 && y == 1.0; }
};

// The run's couplings: one for every bond, or (Jx, Jy).
inline SquareCouplings square_couplings(const RunSettings &s) {
    return s.J.size() == 1 ? SquareCouplings{s.J[0], s.J[0]} : SquareCouplings{s.J[0], s.J[1]};
}

// Sums of s s' over the N bonds of each direction, exact.
struct BondSums {
    std::int64_t x = 0, y = 0;
};

// -(Jx Bx + Jy By); with J = 1 the integer -(Bx + By) itself, so that the
// energies of unit couplings keep their bits.
inline double square_bond_energy(const SquareCouplings &J, BondSums b) {
    if (J.unit()) return static_cast<double>(-(b.x + b.y));
    return -(J.x * static_cast<double>(b.x) + J.y * static_cast<double>(b.y));
}

}  // namespace quenlat
