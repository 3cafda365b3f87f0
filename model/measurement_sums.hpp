// Running sums of one simulation run, turned into observables at its end.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace quenlat {

// Complex entries of the real-to-complex transform of an L x L lattice.
inline std::size_t half_spectrum_size(int L) {
    return static_cast<std::size_t>(L) * static_cast<std::size_t>(L / 2 + 1);
}

struct MeasurementSums {
    double abs_m = 0.0;
    double m2 = 0.0;
    double m4 = 0.0;
    double energy = 0.0;
    double energy2 = 0.0;
    double structure_factor = 0.0;
    // |S(k)|^2 summed over the measurements, on the non-redundant half of
    // the wave vectors; the correlation function is its transform.
    std::vector<double> power;

    explicit MeasurementSums(int L) : power(half_spectrum_size(L), 0.0) {}
    // Without a power spectrum, for measurements that do not transform.
    MeasurementSums() = default;

    // Adds one measurement's |m|, m^2, m^4, E and E^2 (m per site, E total),
    // in the one order every run uses, so that equal samples give equal bits.
    void add_moments(double m, double E) {
        const double square = m * m;
        abs_m += std::fabs(m);
        m2 += square;
        m4 += square * square;
        energy += E;
        energy2 += E * E;
    }
};

}  // namespace quenlat
