// One measurement of the current configuration, and the observables formed
// from the running sums at the end of a run.
#include <cmath>

#include "ising2d.hpp"

namespace quenlat {

void Ising2D::accumulate_measurement(MeasurementSums &sums) {
    const std::int8_t *sp = spins.data();
    double M = 0.0;
    for (int s = 0; s < N; ++s) M += static_cast<double>(sp[s]);
    const double m = M / static_cast<double>(N);
    const double E = energy;
    const double m2 = m * m;
    sums.abs_m += std::fabs(m);
    sums.m2 += m2;
    sums.m4 += m2 * m2;
    sums.energy += E;
    sums.energy2 += E * E;

    // Fourier components at (2 pi / L, 0) and (0, 2 pi / L).
    double A = 0.0, B = 0.0, C = 0.0, D = 0.0;
    for (int s = 0; s < N; ++s) {
        const double v = static_cast<double>(sp[s]);
        A += v * cos_x[static_cast<std::size_t>(s)];
        B += v * sin_x[static_cast<std::size_t>(s)];
        C += v * cos_y[static_cast<std::size_t>(s)];
        D += v * sin_y[static_cast<std::size_t>(s)];
    }
    const double n = static_cast<double>(N);
    sums.structure_factor += ((A * A + B * B) / n + (C * C + D * D) / n) * 0.5;

    const std::vector<double> c = compute_correlation_function();
    for (std::size_t d = 0; d < c.size(); ++d) sums.correlation[d] += c[d];
}

void Ising2D::finalize_observables(const MeasurementSums &sums, int N_steps, double T) {
    const double n = static_cast<double>(N_steps);
    const double Nd = static_cast<double>(N);
    mean_mag = sums.abs_m / n;
    mean_mag2 = sums.m2 / n;
    mean_mag4 = sums.m4 / n;
    mean_ene = sums.energy / n;
    mean_ene2 = sums.energy2 / n;
    binder = 1.0 - mean_mag4 / (3.0 * mean_mag2 * mean_mag2);
    // The fluctuation of |m|, not of m: finite lattices never break the symmetry.
    susceptibility = (Nd / T) * (mean_mag2 - mean_mag * mean_mag);
    specific_heat = (mean_ene2 - mean_ene * mean_ene) / (Nd * T * T);

    // Second-moment correlation length from S(0) = N <m^2> and S(k_min).
    const double s_min = sums.structure_factor / n;
    const double q = Nd * mean_mag2 / s_min - 1.0;
    if (q > 0.0 && s_min > 1e-12) {
        correlation_length = std::sqrt(q) / (2.0 * std::sin(3.141592653589793 / static_cast<double>(L)));
    } else {
        correlation_length = 0.0;
    }

    const int h = L / 2;
    correlation_function.resize(static_cast<std::size_t>(h + 1));
    for (int d = 0; d <= h; ++d) {
        correlation_function[static_cast<std::size_t>(d)] =
            sums.correlation[static_cast<std::size_t>(d)] / n - mean_mag * mean_mag;
    }
}

}  // namespace quenlat
