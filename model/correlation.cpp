// Spin-spin correlation function from the power spectrum of the configuration.
//
// The inverse transform of |S(k)|^2 gives N * sum_x s_x s_{x+r} for every
// displacement r at once; the displacements are then binned by their rounded
// minimum-image length on the torus. The transform is linear, so the sum of
// the power spectra of a run's measurements gives the sum of their
// correlation functions with one transform.
#include <cmath>
#include <cstdint>
#include <vector>

#include "ising2d.hpp"

namespace quenlat {

void Ising2D::compute_correlation_bins() {
    // d = the nearest integer to the minimum-image length; ties cannot occur,
    // since the root of an integer is never an odd multiple of one half.
    const int h = L / 2;
    correlation_bins.assign(static_cast<std::size_t>((h + 1) * (h + 1)), h + 1);
    correlation_counts.assign(static_cast<std::size_t>(h + 1), 0);
    for (int dy = 0; dy <= h; ++dy) {
        for (int dx = 0; dx <= h; ++dx) {
            const int d = static_cast<int>(std::round(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
            if (d <= h) correlation_bins[static_cast<std::size_t>(dy * (h + 1) + dx)] = d;
        }
    }
    for (int i = 0; i < L; ++i) {
        const int dy = i <= h ? i : L - i;
        for (int j = 0; j < L; ++j) {
            const int dx = j <= h ? j : L - j;
            const int d = correlation_bins[static_cast<std::size_t>(dy * (h + 1) + dx)];
            if (d <= h) correlation_counts[static_cast<std::size_t>(d)] += 1;
        }
    }
}

// Bins the inverse transform in fft_real into c (L/2 + 1 zeroed entries).
void Ising2D::bin_displacements(std::vector<double> &c) const {
    const int h = L / 2;
    const double n = static_cast<double>(N);
    // Displacement r = (i, j) sits at index i*L + j; binned in that order.
    for (int i = 0; i < L; ++i) {
        const int dy = i <= h ? i : L - i;
        const int *bins = &correlation_bins[static_cast<std::size_t>(dy * (h + 1))];
        const double *row = fft_real + static_cast<std::size_t>(i) * L;
        for (int j = 0; j < L; ++j) {
            const int d = bins[j <= h ? j : L - j];
            if (d <= h) c[static_cast<std::size_t>(d)] += row[j] / n;
        }
    }
    for (int d = 0; d <= h; ++d) {
        const std::int64_t k = correlation_counts[static_cast<std::size_t>(d)];
        if (k > 0) c[static_cast<std::size_t>(d)] /= static_cast<double>(k * static_cast<std::int64_t>(N));
    }
}

std::vector<double> Ising2D::compute_correlation_function() {
    for (int s = 0; s < N; ++s) fft_real[s] = static_cast<double>(spins[static_cast<std::size_t>(s)]);
    fftw_execute(fft_plan_r2c);
    const std::size_t half = half_spectrum_size(L);
    for (std::size_t k = 0; k < half; ++k) {
        const double re = fft_spectrum[k][0];
        const double im = fft_spectrum[k][1];
        fft_spectrum[k][0] = re * re + im * im;
        fft_spectrum[k][1] = 0.0;
    }
    fftw_execute(fft_plan_c2r);
    std::vector<double> c(static_cast<std::size_t>(L / 2 + 1), 0.0);
    bin_displacements(c);
    return c;
}

std::vector<double> Ising2D::correlation_sums_from_power(const std::vector<double> &power) {
    std::vector<double> c(static_cast<std::size_t>(L / 2 + 1), 0.0);
    // A zero spectrum (a run without measurements) transforms to exact
    // zeros: skip the transform, which costs as much as a measurement.
    bool any_power = false;
    for (const double p : power) any_power = any_power || p != 0.0;
    if (!any_power) return c;
    const std::size_t half = half_spectrum_size(L);
    for (std::size_t k = 0; k < half; ++k) {
        fft_spectrum[k][0] = power[k];
        fft_spectrum[k][1] = 0.0;
    }
    fftw_execute(fft_plan_c2r);  // overwrites its input, which is scratch
    bin_displacements(c);
    return c;
}

}  // namespace quenlat
