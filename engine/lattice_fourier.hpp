// The Fourier measurements of the lattices other than the square (whose
// measurements are _quenlat's, on the run's Ising2D): S(k_min) from the
// lattice's own site positions and shortest wave vectors, the second-moment
// correlation length from its |k_min|, and, where the lattice has one site a
// cell, the correlation function G(d), binned by the rounded minimum-image
// distance on the lattice as the square's is. A grid of one site a cell is
// the L x L grid of an Ising2D's transform (site r * L + c is cell (c, r)),
// so its power spectrum is summed there; the honeycomb's two sites a cell
// are no such grid, and its G is not measured.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/run_settings.hpp"
#include "model/ising2d.hpp"

namespace quenlat {

class LatticeFourier {
public:
    explicit LatticeFourier(const RunSettings &s);

    // |k_min| of the torus.
    double k_min() const { return k_min_; }
    // The mean over the shortest wave vectors k of |sum_i s_i exp(i k.x_i)|^2 / N,
    // of the N spins in site order; allocates nothing.
    double structure_factor_min(const std::int8_t *spins) const;
    // Whether the correlation function is measured (one site a cell).
    bool correlates() const { return !bin_of_site_.empty(); }
    // Per distance bin (L/2 + 1 of them), the mean over its displacements r
    // of sum_x s_x s_(x+r) / N, summed over the measurements whose power
    // spectra `power` sums on `workspace`'s grid: what
    // Ising2D::correlation_sums_from_power() gives on the square.
    std::vector<double> correlation_sums_from_power(Ising2D &workspace, const std::vector<double> &power) const;

private:
    int L_;
    int basis_;
    double N_;
    double k_min_;
    int waves_;
    // exp(i k . x) = column phase of c * row phase of r * basis phase of s, per k
    std::vector<double> column_re_, column_im_, row_re_, row_im_, basis_re_, basis_im_;
    std::vector<int> bin_of_site_;  // distance bin of the displacement from site 0 to each site
    std::vector<std::int64_t> bin_count_;
};

// xi = sqrt(N <m^2> / S(k_min) - 1) / (2 sin(|k_min| / 2)); 0 where the ratio gives no length.
double second_moment_length_at(double N, double mean_mag2, double s_min, double k_min);

}  // namespace quenlat
