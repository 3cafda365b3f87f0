/*
 * Works out coupling terms by size alone, ignoring sign, and detects zero couplings.
 */
#include "engine/lattice/critical_temperature.hpp"

#include <cmath>

namespace quenlat {

// J must have at least three entries; later ones are not read.
std::array<double, 3> sinh_2JK(const std::vector<double> &J, double K) {
    return {std::sinh(2.0 * std::fabs(J[0]) * K), std::sinh(2.0 * std::fabs(J[1]) * K),
            std::sinh(2.0 * std::fabs(J[2]) * K)};
}

bool any_zero(const std::vector<double> &J) {
    for (double j : J)
        if (j == 0.0) return true;
    return false;
}

}  // namespace quenlat
