// Exact critical temperatures of the lattices' ferromagnets and of what
// gauge symmetry maps onto them (k_B = 1, couplings per bond direction).
#pragma once

#include <vector>

namespace quenlat {

// sinh(2|Jx|/T) sinh(2|Jy|/T) = 1 (Onsager); 0 when a coupling is 0.
double square_critical_temperature(const std::vector<double> &J);

// sum over pairs of sinh(2|Ji|/T) sinh(2|Jj|/T) = 1 (Houtappel) when the
// couplings' product is >= 0 (gauge equivalent to the ferromagnet); 0 for the
// isotropic antiferromagnet (Wannier); NaN for other frustrated couplings.
double triangular_critical_temperature(const std::vector<double> &J);

// The triangular criterion at the dual couplings, sinh 2K sinh 2K* = 1:
// s1 s2 s3 = s1 + s2 + s3 with si = sinh(2|Ji|/T); every sign pattern is
// gauge equivalent to the ferromagnet (a hexagon holds two bonds of each
// direction); 0 when a coupling is 0 (the lattice falls apart into chains).
double honeycomb_critical_temperature(const std::vector<double> &J);

}  // namespace quenlat
