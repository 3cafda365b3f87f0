// One L x L periodic Ising lattice with its own random stream, FFT resources,
// the results of its last run and its snapshot settings.
//
// This is _quenlat's lattice: its surface, random stream and trajectories
// are fixed, and users rely on them bit for bit. The engine builds on it
// (engine/algorithms/) but never changes what it does; new behaviour goes
// into the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fftw3.h>
#include <pcg_random.hpp>

#include "fast_draws.hpp"
#include "measurement_sums.hpp"
#include "random_stream.hpp"
#include "torus.hpp"

namespace quenlat {

// Largest side for which 4*L*L fits in an int: N and every site index are ints.
constexpr int kMaxSide = 23170;

class Ising2D {
public:
    pcg32 rng;
    UniformIntDist site_dist;
    UniformRealDist unit_dist;
    std::vector<std::int8_t> spins;
    // Set by compute_neighbors(); the runs refuse to start without it. The
    // neighbours themselves come from the coordinates (torus.hpp).
    bool neighbors_ready;
    int L;
    int N;
    double energy;
    std::vector<double> acceptance;
    double mean_mag;
    double mean_mag2;
    double mean_mag4;
    double mean_ene;
    double mean_ene2;
    double binder;
    double susceptibility;
    double specific_heat;
    double correlation_length;
    std::vector<double> correlation_function;
    bool save_configs;
    std::string snapshot_dir;
    // Called by the runs between steps (after every measurement step, every
    // warm-up cluster and every N equilibration attempts); empty by default.
    // It may throw to abandon a run, e.g. on an interrupt: the lattice is then
    // left in a valid configuration, but the run's observables are not set.
    std::function<void()> between_steps;

    Torus torus;
    FastSiteDraw fast_site;  // site_dist's draw, without the division

    // Real-to-complex transform of the configuration and its inverse: the
    // measurement needs one forward transform; the correlation function is
    // formed from the power spectrum once per run (correlation.cpp).
    double *fft_real;             // N doubles, row-major
    fftw_complex *fft_spectrum;   // L x (L/2 + 1), the non-redundant half
    fftw_plan fft_plan_r2c;
    fftw_plan fft_plan_c2r;
    // Distance bin of each minimum-image offset (dy, dx), 0 <= dy, dx <= L/2,
    // at dy*(L/2 + 1) + dx (L/2 + 1 for those left out), and the number of
    // displacements per bin: they depend on L alone.
    std::vector<int> correlation_bins;
    std::vector<std::int64_t> correlation_counts;

    // Wolff scratch, allocated at the first cluster and reused; a cluster's
    // marks live in the spin bytes and are undone site by site (wolff.cpp).
    std::vector<int> cluster_stack;
    std::vector<int> cluster_sites;
    int last_cluster_size;     // spins flipped by the last cluster
    double join_p_add;         // the bond probability join_threshold is for
    UnitThreshold join_threshold;
    bool join_ready;

    Ising2D(int L, std::uint32_t seed);
    ~Ising2D();
    Ising2D(const Ising2D &) = delete;
    Ising2D &operator=(const Ising2D &) = delete;

    // Lattice state (lattice.cpp)
    void initialize_spins();
    void compute_neighbors();
    int neighbor(int site, int k) const;  // k: 0 right, 1 left, 2 down, 3 up
    double compute_energy() const;
    double magnetization() const;
    std::int64_t magnetization_sum() const;  // sum of the spins, exact
    std::vector<int> get_configuration() const;

    // Runs (metropolis.cpp, wolff.cpp)
    void do_step_metropolis(double T, int N_steps, int equ_N, int snapshot_interval);
    void attempt_spin_flip();
    void metropolis_attempts(int count, const UnitThreshold (&accept)[5]);
    void do_step_wolff(double T, int N_steps, int snapshot_interval);
    void flip_wolff_cluster(double p_add);

    // Measurement (measurement.cpp, correlation.cpp)
    void accumulate_measurement(MeasurementSums &sums);
    void finalize_observables(const MeasurementSums &sums, int N_steps, double T);
    std::vector<double> compute_correlation_function();
    std::vector<double> correlation_sums_from_power(const std::vector<double> &power);
    // The Fourier half of accumulate_measurement on its own, for runs that
    // take it less often than E and m: transform_spins() transforms the
    // configuration and returns its S(k_min) (the term accumulate_measurement
    // adds to structure_factor); add_power_spectrum() then adds |S(k)|^2 of
    // that transform to `power` (half_spectrum_size(L) entries).
    double transform_spins();
    void add_power_spectrum(std::vector<double> &power) const;

    // Snapshots (sweep/snapshot.cpp)
    void save_snapshot(int step) const;

private:
    void release_fft();
    void compute_correlation_bins();
    void bin_displacements(std::vector<double> &c) const;
    double structure_factor_min() const;
    void require_neighbors(const char *run) const;
    void prepare_cluster_scratch(double p_add);
    bool snapshot_due(int step, int snapshot_interval) const;
};

}  // namespace quenlat
