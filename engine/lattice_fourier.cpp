/*
 * Tabulates the phases of a lattice's shortest wave vectors once, so that S(k_min) of a spin
 * configuration needs no trigonometry. The constructor's Lattice is temporary: only the tables
 * and, for one site a cell, the distance bins outlive it. correlation_sums_from_power() transforms
 * summed power spectra back on the caller's Ising2D, overwriting its Fourier buffers, and averages
 * the result over those bins.
 */
#include "engine/lattice_fourier.hpp"

#include <cmath>

#include "engine/lattice/lattice.hpp"
#include "engine/lattice/lattice_geometry.hpp"

namespace quenlat {

LatticeFourier::LatticeFourier(const RunSettings &s) : L_(s.L), basis_(0), N_(0.0), k_min_(0.0), waves_(0) {
    const Lattice lattice(s.lattice, s.L, s.J);
    const LatticeKind &kind = lattice.kind();
    basis_ = static_cast<int>(kind.basis.size());
    N_ = static_cast<double>(lattice.sites());
    const std::vector<Vec2> ks = shortest_wave_vectors(lattice);
    waves_ = static_cast<int>(ks.size());
    k_min_ = std::hypot(ks[0].x, ks[0].y);
    const auto phase = [](const Vec2 &k, const Vec2 &x, std::vector<double> &re, std::vector<double> &im) {
        const double a = k.x * x.x + k.y * x.y;
        re.push_back(std::cos(a));
        im.push_back(std::sin(a));
    };
    // Each k appends L_ column, L_ row and basis_ basis entries, so structure_factor_min() finds
    // those of wave w from w * L_ and w * basis_.
    for (const Vec2 &k : ks) {
        for (int n = 0; n < L_; ++n) {
            phase(k, {n * kind.a1.x, n * kind.a1.y}, column_re_, column_im_);
            phase(k, {n * kind.a2.x, n * kind.a2.y}, row_re_, row_im_);
        }
        for (const Vec2 &b : kind.basis) phase(k, b, basis_re_, basis_im_);
    }
    // With several sites a cell bin_of_site_ stays empty, which makes correlates() false.
    if (basis_ != 1) return;
    // d = the nearest integer to the minimum-image length, as on the square
    const int half = L_ / 2;
    const std::vector<double> d = minimum_image_distances(lattice, 0);
    bin_of_site_.resize(d.size());
    bin_count_.assign(static_cast<std::size_t>(half + 1), 0);
    for (std::size_t i = 0; i < d.size(); ++i) {
        const int bin = static_cast<int>(std::round(d[i]));
        // Bins past half share the marker half + 1 and enter no sum: on a square of L = 4, cell
        // (2, 2) is 2.83 away and rounds to 3, above half = 2.
        bin_of_site_[i] = bin <= half ? bin : half + 1;
        if (bin <= half) ++bin_count_[static_cast<std::size_t>(bin)];
    }
}

double LatticeFourier::structure_factor_min(const std::int8_t *spins) const {
    double total = 0.0;
    for (int w = 0; w < waves_; ++w) {
        const std::size_t line = static_cast<std::size_t>(w) * L_, cell_basis = static_cast<std::size_t>(w) * basis_;
        const double *cre = &column_re_[line], *cim = &column_im_[line];
        const double *bre = &basis_re_[cell_basis], *bim = &basis_im_[cell_basis];
        double re = 0.0, im = 0.0;
        for (int r = 0; r < L_; ++r) {
            // the row's cells, each its spins times their basis phases, times its column phase
            double row_re = 0.0, row_im = 0.0;
            const std::int8_t *cell = spins + static_cast<std::size_t>(r) * L_ * basis_;
            for (int c = 0; c < L_; ++c, cell += basis_) {
                double sre = 0.0, sim = 0.0;
                for (int b = 0; b < basis_; ++b) {
                    sre += cell[b] * bre[b];
                    sim += cell[b] * bim[b];
                }
                row_re += sre * cre[c] - sim * cim[c];
                row_im += sre * cim[c] + sim * cre[c];
            }
            // The row phase is common to all cells of the row, so it is multiplied in once per
            // row.
            const double pre = row_re_[line + r], pim = row_im_[line + r];
            re += row_re * pre - row_im * pim;
            im += row_re * pim + row_im * pre;
        }
        total += (re * re + im * im) / N_;
    }
    return total / waves_;
}

std::vector<double> LatticeFourier::correlation_sums_from_power(Ising2D &workspace, const std::vector<double> &power) const {
    const int half = L_ / 2;
    std::vector<double> c(static_cast<std::size_t>(half + 1), 0.0);
    bool any_power = false;
    for (const double p : power) any_power = any_power || p != 0.0;
    // Empty or all-zero power returns zeros here, before power[k] is read.
    if (!any_power || !correlates()) return c;
    const std::size_t size = half_spectrum_size(L_);
    for (std::size_t k = 0; k < size; ++k) {
        workspace.fft_spectrum[k][0] = power[k];
        workspace.fft_spectrum[k][1] = 0.0;
    }
    // N sum_x s_x s_(x+r) for the displacement r from site 0 to site i, at i
    fftw_execute(workspace.fft_plan_c2r);
    for (std::size_t i = 0; i < bin_of_site_.size(); ++i) {
        const int bin = bin_of_site_[i];
        // One factor N_ goes here and the other with the bin's count below, leaving the bin's mean
        // of sum_x s_x s_(x+r) / N.
        if (bin <= half) c[static_cast<std::size_t>(bin)] += workspace.fft_real[i] / N_;
    }
    for (int d = 0; d <= half; ++d) {
        const std::int64_t k = bin_count_[static_cast<std::size_t>(d)];
        if (k > 0) c[static_cast<std::size_t>(d)] /= static_cast<double>(k) * N_;
    }
    return c;
}

double second_moment_length_at(double N, double mean_mag2, double s_min, double k_min) {
    // With s_min = 0 this is infinite or NaN, and the test below turns both into 0. N = 100, <m^2>
    // = 0.5, s_min = 10 give q = 4; with k_min = 0.628 the length is 2 / 0.618 = 3.24.
    const double q = N * mean_mag2 / s_min - 1.0;
    if (q > 0.0 && s_min > 1e-12) return std::sqrt(q) / (2.0 * std::sin(0.5 * k_min));
    return 0.0;
}

}  // namespace quenlat
