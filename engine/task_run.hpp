// One task at one temperature and field, run by one algorithm of the
// registry: equilibration, then measurements of E and m (exact integer
// sums) with the Fourier part (S(k_min), the correlation function) on every
// correlation_every-th one, binned in a bounded BinnedSeries. The run
// advances in slices and its whole state round-trips through bytes, so that
// a run saved and resumed gives the same bits as one made in one go.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/algorithm.hpp"
#include "engine/binned_series.hpp"
#include "engine/lattice_fourier.hpp"
#include "engine/measurement_series.hpp"
#include "engine/phase_changes.hpp"
#include "engine/quantities.hpp"
#include "engine/run_settings.hpp"
#include "engine/staggered_sum.hpp"
#include "model/ising2d.hpp"
#include "model/measurement_sums.hpp"
#include "model/structure_factor.hpp"

namespace quenlat {

constexpr int kEquilibrationPoints = 64;  // most points of the equilibration series

// The observables of the whole run: _quenlat's (Ising2D::finalize_observables),
// at any field, and besides the signed m and the susceptibility from its
// fluctuation. The Fourier parts use the correlation
// measurements only.
struct RunObservables {
    std::int64_t measurements = 0;
    std::int64_t correlation_measurements = 0;
    double mean_mag = 0, mean_m = 0, mean_mag2 = 0, mean_mag4 = 0, mean_ene = 0, mean_ene2 = 0;
    double binder = 0, susceptibility = 0, thermodynamic_susceptibility = 0, specific_heat = 0;
    double correlation_length = 0;
    double structure_factor_min = 0;
    // Of the staggered magnetization m_s; NaN where the run does not measure it.
    double mean_staggered_mag = 0, mean_staggered_mag2 = 0, mean_staggered_mag4 = 0;
    double staggered_binder = 0, staggered_susceptibility = 0;
    std::vector<double> correlation_function;
};

class TaskRun {
public:
    explicit TaskRun(const RunSettings &settings);

    const RunSettings &settings() const { return s_; }
    // Where the snapshots go from now on: a resumed task writes into the
    // output it is resumed in, not where its state was first made.
    void set_snapshot_dir(const std::string &dir);
    // Raises the measurement count to `measurements` (not below the
    // current one): a finished run goes on with its chain, and ends with the
    // bits of a run made with that count from the start, since nothing it
    // has done depends on the count.
    void extend(std::int64_t measurements);
    const AlgorithmInfo &algorithm_info() const { return *info_; }
    // Runs at most max_units units (the algorithm's preparation first,
    // uncounted), and returns the units run: fewer once about max_updates
    // site updates are spent, so that the caller can check for a stop. The
    // state stays complete however the run is cut.
    std::int64_t advance(std::int64_t max_units,
                         std::int64_t max_updates = std::numeric_limits<std::int64_t>::max());
    bool done() const { return units_done_ >= units_total(); }
    // Units to the next point of the equilibration series or the next
    // measurement: an advance() by these runs to it and no further.
    std::int64_t units_to_next_point() const;
    // Its algorithm, for a RunPack to join its runs to a shared lattice.
    Algorithm &algorithm() { return *algorithm_; }
    std::int64_t units_done() const { return units_done_; }
    std::int64_t units_total() const { return quenlat::units_total(s_); }
    double cost_estimate() const { return quenlat::cost_estimate(s_); }
    std::int64_t measurements_done() const { return measured_; }
    std::vector<AlgorithmFact> algorithm_facts() const { return algorithm_->facts(); }

    RunObservables observables();
    const BinnedSeries &series() const { return series_; }
    const std::vector<std::int64_t> &equilibration_units() const { return eq_units_; }
    const std::vector<double> &equilibration_energy() const { return eq_energy_; }
    const std::vector<double> &equilibration_abs_m() const { return eq_abs_m_; }
    // The passages of m between the two phases during the measurements.
    const PhaseChanges &phase_changes() const { return phases_; }
    // With the series setting, the kept measurements so far (empty without it).
    const MeasurementSeries &measurement_series() const { return measured_series_; }
    // Bytes the series of a run of these settings takes at the most.
    static std::uint64_t series_bytes(const RunSettings &settings);
    // Whether its Fourier measurements transform the lattice (S(k_min) and
    // the correlation function); above kMaxSide, where no Ising2D is made,
    // they give S(k_min) from the row and column sums only, and on a lattice
    // of two sites a cell (the honeycomb) from its sites (lattice_fourier.hpp).
    static bool transforms(const RunSettings &settings);
    // Entries of its summed power spectra (0 without the transform).
    static std::size_t spectrum_size(const RunSettings &settings) {
        return transforms(settings) ? half_spectrum_size(settings.L) : 0;
    }
    // Bytes its lattice (with the Fourier workspace) and the algorithm's own
    // take at the most, the series aside.
    static std::uint64_t lattice_memory_bytes(const RunSettings &settings);
    // Bytes a run of these settings holds at the most: the lattice, the
    // algorithm's own and the series, which a run reserves whole.
    static std::uint64_t memory_bytes(const RunSettings &settings);

    // Current configuration, +1/-1 in the lattice's site order (the square:
    // row-major); its shape, (L, L) or (L, L, sites a cell).
    std::vector<std::int8_t> configuration() const;
    static std::vector<std::size_t> configuration_shape(const RunSettings &settings);

    // Whole state (run_state.cpp).
    std::string to_bytes() const;
    // The most bytes to_bytes() gives for a run of these settings.
    static std::uint64_t state_size_bound(const RunSettings &settings);
    static std::unique_ptr<TaskRun> from_bytes(const std::string &bytes);

private:
    RunSettings s_;
    const AlgorithmInfo *info_;
    std::int64_t N_;
    // The Fourier workspace of the measurements, and the lattice (stream and
    // spins) of the algorithms that simulate on an Ising2D; null where the
    // run does not transform.
    std::unique_ptr<Ising2D> lattice_;
    std::unique_ptr<Algorithm> algorithm_;
    // Every lattice but the square: its own Fourier measurements, and the
    // configuration where there is no Ising2D to write it into.
    std::unique_ptr<LatticeFourier> lattice_fourier_;
    std::vector<std::int8_t> written_;

    bool prepared_ = false;
    std::int64_t units_done_ = 0;
    std::int64_t measured_ = 0;
    std::int64_t eq_stride_ = 1;

    MeasurementSums total_;            // over the whole run
    double m_sum_ = 0.0;               // signed m over the whole run
    bool staggered_;                   // measures m_s (staggered_sum.hpp)
    std::unique_ptr<StaggeredSum> staggered_sum_;  // where it does
    MeasurementSums staggered_total_;  // its |m_s|, m_s^2, m_s^4 over the whole run
    std::int64_t correlated_ = 0;      // measurements with the Fourier part
    std::vector<double> bin_record_;   // the bin being filled (BinEntry layout)
    std::vector<double> bin_power_;    // its summed power spectrum
    BinnedSeries series_;
    std::vector<std::int64_t> eq_units_;
    std::vector<double> eq_energy_, eq_abs_m_;
    MeasurementSeries measured_series_;  // reserved whole: measuring allocates nothing
    PhaseChanges phases_;
    std::unique_ptr<RowColumnStructureFactor> row_column_sfac_;  // with the series, or without the transform

    void measure();
    // m_s: from the algorithm's own sums, or from the configuration, which
    // it then writes into the workspace (`written`).
    double measure_staggered(bool &written);
    // Where the configuration is written: the Ising2D's spins, or the copy.
    std::int8_t *workspace() { return lattice_ ? lattice_->spins.data() : written_.data(); }
    // The Fourier part of a measurement (fourier) and of the series (kept):
    // S(k_min), the power spectrum; returns S(k_min) (0 where not formed).
    // `written`: the workspace already holds the configuration.
    double measure_square(bool fourier, bool kept, bool written);
    double measure_lattice(bool fourier, bool kept, bool written);
    void keep_series(double s_min);
    std::vector<double> correlation_sums(const std::vector<double> &power);
    void close_bin();
    void save_snapshot(std::int64_t index) const;
    double energy() const;
};

}  // namespace quenlat
