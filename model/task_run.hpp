// One task run by one of three algorithms at one temperature: equilibration,
// then measurements of E and m (cheap, integer sums) with the Fourier part
// (S(k_min), the correlation function) on every correlation_every-th one;
// results binned in a bounded BinnedSeries. The run advances in slices and
// its whole state round-trips through bytes, so that a run saved and resumed
// gives the same bits as one made in one go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "binned_series.hpp"
#include "checkerboard_ising.hpp"
#include "fast_draws.hpp"
#include "ising2d.hpp"
#include "measurement_sums.hpp"

namespace quenlat {

enum class Algorithm : std::uint8_t { metropolis = 0, wolff = 1, checkerboard = 2 };

// Clusters per Wolff step when chosen from the warm-up's mean cluster size.
constexpr std::int64_t kAutoClusters = 0;
constexpr int kWolffWarmupDefault = 200;
// An automatic Wolff step warms up until this many times N spins have flipped.
constexpr std::int64_t kAutoWarmupSweeps = 50;
constexpr int kEquilibrationPoints = 64;  // most points of the equilibration series

struct RunSettings {
    Algorithm algorithm = Algorithm::metropolis;
    int L = 16;
    double T = 2.269185314213022;
    std::uint32_t seed = 0;
    // Units: Metropolis and checkerboard sweeps (N attempts / site updates),
    // or Wolff steps of clusters_per_step clusters.
    std::int64_t equilibration = 0;
    std::int64_t measurements = 0;
    std::int64_t measure_every = 1;
    std::int64_t correlation_every = 1;
    int bins = 64;
    std::int64_t clusters_per_step = kAutoClusters;  // Wolff only
    int warmup_clusters = kWolffWarmupDefault;       // Wolff only
    // With a directory, measurement i (from 0) with i % snapshot_interval == 0
    // also writes the configuration to <snapshot_dir>/step_<i>.npy.
    std::string snapshot_dir;
    std::int64_t snapshot_interval = 1;
};

// Throws std::invalid_argument naming the setting and what it must be.
void validate(const RunSettings &s);

// Units of the whole run: equilibration + measurements * measure_every.
inline std::int64_t units_total(const RunSettings &s) { return s.equilibration + s.measurements * s.measure_every; }

// Relative cost of a run in site updates, for ordering and balancing tasks: a
// unit (a sweep, or a Wolff step of about N flips) touches every site, a
// measurement sums the spins, and its Fourier part costs a transform of
// about 5 N log2 N. The checkerboard updates about five times faster.
double cost_estimate(const RunSettings &s);

// The observables of the whole run, with the formulas of
// Ising2D::finalize_observables; the Fourier parts use the correlation
// measurements only.
struct RunObservables {
    std::int64_t measurements = 0;
    std::int64_t correlation_measurements = 0;
    double mean_mag = 0, mean_mag2 = 0, mean_mag4 = 0, mean_ene = 0, mean_ene2 = 0;
    double binder = 0, susceptibility = 0, specific_heat = 0, correlation_length = 0;
    double structure_factor_min = 0;
    std::vector<double> correlation_function;
};

class TaskRun {
public:
    // Entries of a bin record: sums over the bin's measurements.
    enum Entry { kCount, kAbsM, kM2, kM4, kEnergy, kEnergy2, kCorrCount, kStructure, kCorrelation };

    explicit TaskRun(const RunSettings &settings);

    const RunSettings &settings() const { return s_; }
    // Runs at most max_units units (the Wolff warm-up first, uncounted);
    // returns the units run.
    std::int64_t advance(std::int64_t max_units);
    bool done() const { return units_done_ >= units_total(); }
    std::int64_t units_done() const { return units_done_; }
    std::int64_t units_total() const { return quenlat::units_total(s_); }
    // Site updates the whole run costs, roughly, counting a measurement's
    // transform as 5 N log2 N; for ordering and balancing tasks.
    double cost_estimate() const { return quenlat::cost_estimate(s_); }

    bool warmed_up() const { return warmed_up_; }
    std::int64_t clusters_per_step() const { return clusters_per_step_; }  // 0 before an auto warm-up
    double warmup_mean_cluster() const { return warmup_mean_cluster_; }
    std::int64_t measurements_done() const { return measured_; }

    RunObservables observables();
    const BinnedSeries &series() const { return series_; }
    const std::vector<std::int64_t> &equilibration_units() const { return eq_units_; }
    const std::vector<double> &equilibration_energy() const { return eq_energy_; }
    const std::vector<double> &equilibration_abs_m() const { return eq_abs_m_; }

    // Current configuration, row-major +1/-1.
    std::vector<std::int8_t> configuration() const;

    // Whole state (run_state.cpp).
    std::string to_bytes() const;
    static std::unique_ptr<TaskRun> from_bytes(const std::string &bytes);

private:
    RunSettings s_;
    int N_;
    // Metropolis and Wolff simulate on lattice_; the checkerboard on board_,
    // and then lattice_ is only the Fourier workspace of the measurements.
    std::unique_ptr<Ising2D> lattice_;
    std::unique_ptr<CheckerboardIsing> board_;
    UnitThreshold accept_[5];
    double p_add_ = 0.0;

    bool warmed_up_ = false;
    std::int64_t clusters_per_step_ = 0;
    double warmup_mean_cluster_ = 0.0;
    std::int64_t units_done_ = 0;
    std::int64_t measured_ = 0;
    std::int64_t eq_stride_ = 1;

    MeasurementSums total_;            // over the whole run
    std::int64_t correlated_ = 0;      // measurements with the Fourier part
    std::vector<double> bin_record_;   // the bin being filled (Entry layout)
    std::vector<double> bin_power_;    // its summed power spectrum
    BinnedSeries series_;
    std::vector<std::int64_t> eq_units_;
    std::vector<double> eq_energy_, eq_abs_m_;

    void warm_up();
    void run_units(std::int64_t n);
    void measure();
    void close_bin();
    void save_snapshot(std::int64_t index) const;
    std::int64_t magnetization_sum() const;
    double energy() const;
};

}  // namespace quenlat
