// One L x L periodic Ising lattice with its own random stream, neighbour
// table, FFT resources, the results of its last run and its snapshot settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <fftw3.h>
#include <pcg_random.hpp>

#include "measurement_sums.hpp"
#include "random_stream.hpp"

namespace quenlat {

// Largest side for which 4*L*L (the neighbour table size) fits in an int.
constexpr int kMaxSide = 23170;

class Ising2D {
public:
    pcg32 rng;
    UniformIntDist site_dist;
    UniformRealDist unit_dist;
    std::vector<std::int8_t> spins;
    std::vector<int> neighbors;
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
    std::vector<double> cos_x;
    std::vector<double> sin_x;
    std::vector<double> cos_y;
    std::vector<double> sin_y;
    std::vector<double> correlation_function;
    bool save_configs;
    std::string snapshot_dir;
    fftw_complex *fft_in;
    fftw_complex *fft_out;
    fftw_plan fft_plan_forward;
    fftw_plan fft_plan_backward;
    // Distance bin of every displacement (L/2 + 1 for those left out) and the
    // number of displacements per bin: they depend on L alone, so they are
    // formed once instead of at every measurement.
    std::vector<int> correlation_bins;
    std::vector<std::int64_t> correlation_counts;
    // Called by the runs between steps (after every measurement step, every
    // warm-up cluster and every N equilibration attempts); empty by default.
    // It may throw to abandon a run, e.g. on an interrupt: the lattice is then
    // left in a valid configuration, but the run's observables are not set.
    std::function<void()> between_steps;

    Ising2D(int L, std::uint32_t seed);
    ~Ising2D();
    Ising2D(const Ising2D &) = delete;
    Ising2D &operator=(const Ising2D &) = delete;

    // Lattice state (lattice.cpp)
    void initialize_spins();
    void compute_neighbors();
    double compute_energy() const;
    double magnetization() const;
    std::vector<int> get_configuration() const;

    // Runs (metropolis.cpp, wolff.cpp)
    void do_step_metropolis(double T, int N_steps, int equ_N, int snapshot_interval);
    void attempt_spin_flip();
    void do_step_wolff(double T, int N_steps, int snapshot_interval);
    void flip_wolff_cluster(double p_add);

    // Measurement (measurement.cpp, correlation.cpp)
    void accumulate_measurement(MeasurementSums &sums);
    void finalize_observables(const MeasurementSums &sums, int N_steps, double T);
    std::vector<double> compute_correlation_function();

    // Snapshots (sweep/snapshot.cpp)
    void save_snapshot(int step) const;

private:
    void release_fft();
    void compute_correlation_bins();
    bool snapshot_due(int step, int snapshot_interval) const;
};

}  // namespace quenlat
