// One measurement of the current configuration, and the observables formed
// from the running sums at the end of a run.
#include <cmath>

#include "ising2d.hpp"
#include "observables.hpp"

namespace quenlat {

void Ising2D::accumulate_measurement(MeasurementSums &sums) {
    // One pass loads the transform's input and sums the spins. The sum is an
    // integer, so it is the same double as a sum formed in doubles.
    const std::int8_t *sp = spins.data();
    std::int32_t M = 0;
    for (int s = 0; s < N; ++s) {
        fft_real[s] = static_cast<double>(sp[s]);
        M += sp[s];
    }
    sums.add_moments(static_cast<double>(M) / static_cast<double>(N), energy);

    fftw_execute(fft_plan_r2c);

    sums.structure_factor += structure_factor_min();
    add_power_spectrum(sums.power);
}

double Ising2D::transform_spins() {
    const std::int8_t *sp = spins.data();
    for (int s = 0; s < N; ++s) fft_real[s] = static_cast<double>(sp[s]);
    fftw_execute(fft_plan_r2c);
    return structure_factor_min();
}

// S(k_min) of the transform in fft_spectrum, averaged over the two axes.
double Ising2D::structure_factor_min() const {
    // S(k) = sum_x s_x e^{-i k.x}; at k = (2 pi / L, 0) along the rows it is
    // A - iB with A, B the cosine and sine sums over columns, at (0, 2 pi / L)
    // it is C - iD over rows. On L = 1 the smallest wave vector wraps to 0.
    const std::size_t width = static_cast<std::size_t>(L / 2 + 1);
    const std::size_t one = L > 1 ? 1 : 0;
    const double *along_x = fft_spectrum[one];
    const double *along_y = fft_spectrum[one * width];
    const double n = static_cast<double>(N);
    const double sx = along_x[0] * along_x[0] + along_x[1] * along_x[1];
    const double sy = along_y[0] * along_y[0] + along_y[1] * along_y[1];
    return (sx / n + sy / n) * 0.5;
}

void Ising2D::add_power_spectrum(std::vector<double> &power_sums) const {
    // The correlation function is linear in |S(k)|^2: sum the power spectrum
    // now and transform it once at the end of the run.
    double *power = power_sums.data();
    const std::size_t half = half_spectrum_size(L);
    for (std::size_t k = 0; k < half; ++k) {
        const double re = fft_spectrum[k][0];
        const double im = fft_spectrum[k][1];
        power[k] += re * re + im * im;
    }
}

void Ising2D::finalize_observables(const MeasurementSums &sums, int N_steps, double T) {
    const double n = static_cast<double>(N_steps);
    const double Nd = static_cast<double>(N);
    const MomentObservables o = moment_observables(sums, n, Nd, T);
    mean_mag = o.mean_mag;
    mean_mag2 = o.mean_mag2;
    mean_mag4 = o.mean_mag4;
    mean_ene = o.mean_ene;
    mean_ene2 = o.mean_ene2;
    binder = o.binder;
    susceptibility = o.susceptibility;
    specific_heat = o.specific_heat;
    correlation_length = second_moment_length(Nd, mean_mag2, sums.structure_factor / n, L);

    const std::vector<double> correlation = correlation_sums_from_power(sums.power);
    const int h = L / 2;
    correlation_function.resize(static_cast<std::size_t>(h + 1));
    for (int d = 0; d <= h; ++d) {
        correlation_function[static_cast<std::size_t>(d)] =
            correlation[static_cast<std::size_t>(d)] / n - mean_mag * mean_mag;
    }
}

}  // namespace quenlat
