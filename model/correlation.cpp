// Spin-spin correlation function from the power spectrum of the configuration.
//
// The backward transform of |S(k)|^2 gives N * sum_x s_x s_{x+r} for every
// displacement r at once; the displacements are then binned by their rounded
// minimum-image length on the torus.
#include <cmath>
#include <cstdint>
#include <vector>

#include "ising2d.hpp"

namespace quenlat {

void Ising2D::compute_correlation_bins() {
    // d = the nearest integer to the minimum-image length; ties cannot occur,
    // since the root of an integer is never an odd multiple of one half.
    const int h = L / 2;
    correlation_bins.assign(static_cast<std::size_t>(N), h + 1);
    correlation_counts.assign(static_cast<std::size_t>(h + 1), 0);
    for (int i = 0; i < L; ++i) {
        const int dy = i <= h ? i : L - i;
        for (int j = 0; j < L; ++j) {
            const int dx = j <= h ? j : L - j;
            const int d = static_cast<int>(std::round(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
            if (d <= h) {
                correlation_bins[static_cast<std::size_t>(i * L + j)] = d;
                correlation_counts[static_cast<std::size_t>(d)] += 1;
            }
        }
    }
}

std::vector<double> Ising2D::compute_correlation_function() {
    const int h = L / 2;
    std::vector<double> c(static_cast<std::size_t>(h + 1), 0.0);

    for (int s = 0; s < N; ++s) {
        fft_in[s][0] = static_cast<double>(spins[static_cast<std::size_t>(s)]);
        fft_in[s][1] = 0.0;
    }
    fftw_execute(fft_plan_forward);
    for (int s = 0; s < N; ++s) {
        const double re = fft_out[s][0];
        const double im = fft_out[s][1];
        fft_in[s][0] = re * re + im * im;
        fft_in[s][1] = 0.0;
    }
    fftw_execute(fft_plan_backward);

    // Displacement r = (i, j) sits at index i*L + j; binned in that order.
    const double n = static_cast<double>(N);
    for (int r = 0; r < N; ++r) {
        const int d = correlation_bins[static_cast<std::size_t>(r)];
        if (d <= h) c[static_cast<std::size_t>(d)] += fft_out[r][0] / n;
    }
    for (int d = 0; d <= h; ++d) {
        const std::int64_t k = correlation_counts[static_cast<std::size_t>(d)];
        if (k > 0) c[static_cast<std::size_t>(d)] /= static_cast<double>(k * static_cast<std::int64_t>(N));
    }
    return c;
}

}  // namespace quenlat
