// The end-of-run formulas every run shares: the means of the moments, the
// Binder cumulant, susceptibility and specific heat per site, and the
// second-moment correlation length.
#pragma once

#include <cmath>

#include "measurement_sums.hpp"

namespace quenlat {

struct MomentObservables {
    double mean_mag, mean_mag2, mean_mag4, mean_ene, mean_ene2;
    double binder, susceptibility, specific_heat;
};

// n measurements of a lattice of N sites at temperature T.
inline MomentObservables moment_observables(const MeasurementSums &sums, double n, double N, double T) {
    MomentObservables o;
    o.mean_mag = sums.abs_m / n;
    o.mean_mag2 = sums.m2 / n;
    o.mean_mag4 = sums.m4 / n;
    o.mean_ene = sums.energy / n;
    o.mean_ene2 = sums.energy2 / n;
    o.binder = 1.0 - o.mean_mag4 / (3.0 * o.mean_mag2 * o.mean_mag2);
    // The fluctuation of |m|, not of m: finite lattices never break the symmetry.
    o.susceptibility = (N / T) * (o.mean_mag2 - o.mean_mag * o.mean_mag);
    o.specific_heat = (o.mean_ene2 - o.mean_ene * o.mean_ene) / (N * T * T);
    return o;
}

// From S(0) = N <m^2> and the mean S(k_min); 0 where the ratio gives no length.
inline double second_moment_length(double N, double mean_mag2, double s_min, int L) {
    const double q = N * mean_mag2 / s_min - 1.0;
    if (q > 0.0 && s_min > 1e-12) return std::sqrt(q) / (2.0 * std::sin(3.141592653589793 / static_cast<double>(L)));
    return 0.0;
}

}  // namespace quenlat
