// Construction, destruction and the basic lattice operations of Ising2D.
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "ising2d.hpp"

namespace quenlat {

namespace {

int checked_side(int L) {
    if (L < 1 || L > kMaxSide) {
        throw std::invalid_argument(
            "L must be between 1 and " + std::to_string(kMaxSide) +
            " (the lattice has L*L sites and its neighbour table 4*L*L entries, which must fit "
            "in a 32-bit int); got L = " + std::to_string(L));
    }
    return L;
}

}  // namespace

Ising2D::Ising2D(int L_, std::uint32_t seed)
    : rng(static_cast<std::uint64_t>(seed)),
      site_dist(0, checked_side(L_) * L_ - 1),
      unit_dist(0.0, 1.0),
      spins(static_cast<std::size_t>(L_ * L_), std::int8_t{1}),
      neighbors(static_cast<std::size_t>(4 * L_ * L_), 0),
      L(L_),
      N(L_ * L_),
      energy(0.0),
      save_configs(false),
      fft_in(nullptr),
      fft_out(nullptr),
      fft_plan_forward(nullptr),
      fft_plan_backward(nullptr) {
    const auto n = static_cast<std::size_t>(N);
    cos_x.resize(n);
    sin_x.resize(n);
    cos_y.resize(n);
    sin_y.resize(n);

    // Phase tables for the Fourier components at the smallest non-zero wave
    // vectors, so that no measurement calls a trigonometric function.
    const double k = 6.283185307179586 / static_cast<double>(L);
    for (int i = 0; i < L; ++i) {
        const double cy = std::cos(static_cast<double>(i) * k);
        const double sy = std::sin(static_cast<double>(i) * k);
        for (int j = 0; j < L; ++j) {
            const double cx = std::cos(static_cast<double>(j) * k);
            const double sx = std::sin(static_cast<double>(j) * k);
            const std::size_t s = static_cast<std::size_t>(i) * L + j;
            cos_x[s] = cx;
            sin_x[s] = sx;
            cos_y[s] = cy;
            sin_y[s] = sy;
        }
    }

    compute_correlation_bins();

    const std::size_t bytes = sizeof(fftw_complex) * n;
    fft_in = static_cast<fftw_complex *>(fftw_malloc(bytes));
    fft_out = static_cast<fftw_complex *>(fftw_malloc(bytes));
    if (fft_in == nullptr || fft_out == nullptr) {
        release_fft();
        throw std::bad_alloc();
    }

    // The FFTW planner is not thread-safe; every object in the process plans
    // and destroys its plans inside this one critical section.
#pragma omp critical(fftw_plan_lock)
    {
        fft_plan_forward = fftw_plan_dft_2d(L, L, fft_in, fft_out, FFTW_FORWARD, FFTW_ESTIMATE);
        fft_plan_backward = fftw_plan_dft_2d(L, L, fft_in, fft_out, FFTW_BACKWARD, FFTW_ESTIMATE);
    }
    if (fft_plan_forward == nullptr || fft_plan_backward == nullptr) {
        release_fft();
        throw std::runtime_error("FFTW could not create the " + std::to_string(L) + " x " +
                                 std::to_string(L) + " transform plans for the correlation function");
    }
}

Ising2D::~Ising2D() { release_fft(); }

void Ising2D::release_fft() {
#pragma omp critical(fftw_plan_lock)
    {
        if (fft_plan_forward != nullptr) fftw_destroy_plan(fft_plan_forward);
        if (fft_plan_backward != nullptr) fftw_destroy_plan(fft_plan_backward);
    }
    fft_plan_forward = nullptr;
    fft_plan_backward = nullptr;
    if (fft_in != nullptr) fftw_free(fft_in);
    if (fft_out != nullptr) fftw_free(fft_out);
    fft_in = nullptr;
    fft_out = nullptr;
}

void Ising2D::initialize_spins() {
    // Each spin is an integer in {0, 1} drawn with the rejection mapping:
    // 0 gives -1, 1 gives +1.
    const UniformIntDist coin(0, 1);
    for (int s = 0; s < N; ++s) {
        spins[static_cast<std::size_t>(s)] = coin(rng) == 0 ? std::int8_t{-1} : std::int8_t{1};
    }
    compute_neighbors();
    energy = compute_energy();
}

void Ising2D::compute_neighbors() {
    for (int i = 0; i < L; ++i) {
        for (int j = 0; j < L; ++j) {
            const std::size_t s = static_cast<std::size_t>(i * L + j);
            neighbors[4 * s] = i * L + (j + 1 + L) % L;
            neighbors[4 * s + 1] = i * L + (j - 1 + L) % L;
            neighbors[4 * s + 2] = ((i + 1 + L) % L) * L + j;
            neighbors[4 * s + 3] = ((i - 1 + L) % L) * L + j;
        }
    }
}

double Ising2D::compute_energy() const {
    // Every bond is seen from both ends, hence the factor one half.
    std::int32_t sum = 0;
    const int *nb = neighbors.data();
    const std::int8_t *sp = spins.data();
    for (int s = 0; s < N; ++s) {
        const int h = sp[nb[4 * s]] + sp[nb[4 * s + 1]] + sp[nb[4 * s + 2]] + sp[nb[4 * s + 3]];
        sum += sp[s] * h;
    }
    return -0.5 * static_cast<double>(sum);
}

double Ising2D::magnetization() const {
    double sum = 0.0;
    for (int s = 0; s < N; ++s) sum += static_cast<double>(spins[static_cast<std::size_t>(s)]);
    return sum / static_cast<double>(N);
}

std::vector<int> Ising2D::get_configuration() const {
    return std::vector<int>(spins.begin(), spins.end());
}

}  // namespace quenlat
