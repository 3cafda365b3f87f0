// Construction, destruction and the basic lattice operations of Ising2D.
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "ising2d.hpp"
#include "memory_budget.hpp"

namespace quenlat {

namespace {

// Runs before any member allocates: a bad side or a lattice that cannot fit
// is refused before memory is touched.
int checked_side(int L) {
    if (L < 1 || L > kMaxSide) {
        throw std::invalid_argument(
            "L must be between 1 and " + std::to_string(kMaxSide) +
            " (the lattice has L*L sites, and 4*L*L must fit in a 32-bit int); got L = " +
            std::to_string(L));
    }
    check_lattices_fit(L, 1, "a lattice", "choose a smaller L or a machine with more memory");
    return L;
}

}  // namespace

Ising2D::Ising2D(int L_, std::uint32_t seed) try
    : rng(static_cast<std::uint64_t>(seed)),
      site_dist(0, checked_side(L_) * L_ - 1),
      unit_dist(0.0, 1.0),
      spins(static_cast<std::size_t>(L_ * L_), std::int8_t{1}),
      neighbors_ready(false),
      L(L_),
      N(L_ * L_),
      energy(0.0),
      save_configs(false),
      torus(L_),
      fast_site(L_ * L_),
      fft_real(nullptr),
      fft_spectrum(nullptr),
      fft_plan_r2c(nullptr),
      fft_plan_c2r(nullptr),
      last_cluster_size(0),
      join_p_add(0.0),
      join_ready(false) {
    compute_correlation_bins();

    fft_real = static_cast<double *>(fftw_malloc(sizeof(double) * static_cast<std::size_t>(N)));
    fft_spectrum = static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * half_spectrum_size(L)));
    if (fft_real == nullptr || fft_spectrum == nullptr) {
        release_fft();
        throw std::bad_alloc();
    }

    // The FFTW planner is not thread-safe; every object in the process plans
    // and destroys its plans inside this one critical section. FFTW_ESTIMATE
    // plans depend on the sizes alone, never on timing, so every process
    // computes with the same plan and gets the same bits.
#pragma omp critical(fftw_plan_lock)
    {
        fft_plan_r2c = fftw_plan_dft_r2c_2d(L, L, fft_real, fft_spectrum, FFTW_ESTIMATE);
        fft_plan_c2r = fftw_plan_dft_c2r_2d(L, L, fft_spectrum, fft_real, FFTW_ESTIMATE);
    }
    if (fft_plan_r2c == nullptr || fft_plan_c2r == nullptr) {
        release_fft();
        throw std::runtime_error("FFTW could not create the " + std::to_string(L) + " x " +
                                 std::to_string(L) + " transform plans for the correlation function");
    }
} catch (const std::bad_alloc &) {
    throw LatticeMemoryError("out of memory while building a lattice of L = " + std::to_string(L_) +
                             " (about " + format_bytes(lattice_bytes(L_)) + " for L*L = " +
                             std::to_string(static_cast<long long>(L_) * L_) + " sites)");
}

Ising2D::~Ising2D() { release_fft(); }

void Ising2D::release_fft() {
#pragma omp critical(fftw_plan_lock)
    {
        if (fft_plan_r2c != nullptr) fftw_destroy_plan(fft_plan_r2c);
        if (fft_plan_c2r != nullptr) fftw_destroy_plan(fft_plan_c2r);
    }
    fft_plan_r2c = nullptr;
    fft_plan_c2r = nullptr;
    if (fft_real != nullptr) fftw_free(fft_real);
    if (fft_spectrum != nullptr) fftw_free(fft_spectrum);
    fft_real = nullptr;
    fft_spectrum = nullptr;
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

void Ising2D::compute_neighbors() { neighbors_ready = true; }

int Ising2D::neighbor(int site, int k) const {
    const Neighbours n = torus.of(site);
    const int all[4] = {n.right, n.left, n.down, n.up};
    return all[k];
}

void Ising2D::require_neighbors(const char *run) const {
    if (!neighbors_ready) {
        throw std::runtime_error(std::string(run) +
                                 " needs an initialised lattice: call initialize_spins() first "
                                 "(it draws the spins and sets up the neighbours)");
    }
}

double Ising2D::compute_energy() const {
    // Sum over sites of s * (right + left + down + up) counts every bond
    // twice; the left and up terms repeat the right and down ones of the
    // neighbouring site, so 2 * s * (right + down) gives the same integer.
    std::int32_t sum = 0;
    const std::int8_t *sp = spins.data();
    for (int i = 0; i < L; ++i) {
        const std::int8_t *row = sp + static_cast<std::size_t>(i) * L;
        const std::int8_t *below = sp + static_cast<std::size_t>(i == L - 1 ? 0 : i + 1) * L;
        std::int32_t row_sum = 0;
        for (int j = 0; j < L - 1; ++j) row_sum += row[j] * (row[j + 1] + below[j]);
        row_sum += row[L - 1] * (row[0] + below[L - 1]);
        sum += row_sum;
    }
    return -0.5 * static_cast<double>(2 * sum);
}

double Ising2D::magnetization() const {
    double sum = 0.0;
    for (int s = 0; s < N; ++s) sum += static_cast<double>(spins[static_cast<std::size_t>(s)]);
    return sum / static_cast<double>(N);
}

std::int64_t Ising2D::magnetization_sum() const {
    std::int64_t sum = 0;
    const std::int8_t *sp = spins.data();
    for (int s = 0; s < N; ++s) sum += sp[s];
    return sum;
}

std::vector<int> Ising2D::get_configuration() const {
    return std::vector<int>(spins.begin(), spins.end());
}

}  // namespace quenlat
