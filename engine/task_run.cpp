// TaskRun: the units of its algorithm, the equilibration series and the
// measurements.
#include "engine/task_run.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "engine/algorithms/lattice_spins.hpp"
#include "engine/lattice/lattice_kind.hpp"
#include "model/memory_budget.hpp"
#include "model/npy_writer.hpp"
#include "model/observables.hpp"

namespace quenlat {

namespace {

// Valid settings whose lattice, the algorithm's scratch included, fits:
// refused before anything is allocated.
const RunSettings &validated(const RunSettings &s) {
    validate(s);
    // Comes after validate(), since the estimate looks up the lattice and the algorithm from these
    // settings.
    check_memory_fits(TaskRun::memory_bytes(s), 1, s.L, "a run",
                      "choose a smaller L, or fewer measurements with the series, or a machine with more memory");
    return s;
}

}  // namespace

TaskRun::TaskRun(const RunSettings &settings)
    : s_(validated(settings)),
      info_(&quenlat::algorithm_info(settings.algorithm)),
      N_(site_count(settings)),
      staggered_(measures_staggered(settings)),
      bin_record_(static_cast<std::size_t>(kCorrelation + settings.L / 2 + 1), 0.0),
      bin_power_(spectrum_size(settings), 0.0),
      series_(settings.bins, kCorrelation + settings.L / 2 + 1),
      measured_series_(settings.series_limit, static_cast<int>(series_couplings(settings).size())) {
    total_.power.assign(spectrum_size(s_), 0.0);
    if (transforms(s_)) lattice_ = std::make_unique<Ising2D>(s_.L, s_.seed);
    if (s_.lattice != "square") lattice_fourier_ = std::make_unique<LatticeFourier>(s_);
    // Needed only where there is no lattice_ whose spins can hold a configuration: off the square,
    // or for the staggered fallback. A large square run without staggered order has neither
    // buffer, and measure_square() then passes a null one.
    if (!lattice_ && (lattice_fourier_ || staggered_)) written_.resize(static_cast<std::size_t>(N_));
    if (staggered_) staggered_sum_ = std::make_unique<StaggeredSum>(s_);
    // Takes the transform's lattice, or null where there is none, so lattice_ has to be made
    // first.
    algorithm_ = info_->make(s_, lattice_.get());
    if (s_.start != "random") {
        algorithm_->load_configuration(std::vector<std::int8_t>(static_cast<std::size_t>(N_), s_.start == "up" ? 1 : -1));
    }
    // Rounded up, so that at most kEquilibrationPoints points are recorded and the reserves below
    // suffice. Were that constant 100, an equilibration of 250 units would give 349 / 100 = 3 and
    // 83 points, at 3, 6, ..., 249. The floor of 1 keeps the stride a valid divisor when there is
    // no equilibration.
    eq_stride_ = std::max<std::int64_t>(1, (s_.equilibration + kEquilibrationPoints - 1) / kEquilibrationPoints);
    eq_units_.reserve(kEquilibrationPoints);
    eq_energy_.reserve(kEquilibrationPoints);
    eq_abs_m_.reserve(kEquilibrationPoints);
    if (s_.series) measured_series_.reserve(s_.measurements);
    // Covers the two ways measure_square() reaches it: a kept series entry, or a Fourier
    // measurement without the transform.
    if (!lattice_fourier_ && (s_.series || !lattice_)) row_column_sfac_ = std::make_unique<RowColumnStructureFactor>(s_.L);
}

bool TaskRun::transforms(const RunSettings &s) {
    return s.L <= kMaxSide && lattice_kind(s.lattice).basis.size() == 1;
}

// The axes follow the site order: row, column, then site within the cell. A one-site basis drops
// the last axis, so L = 8 gives 8 x 8, and a basis of two gives 8 x 8 x 2.
std::vector<std::size_t> TaskRun::configuration_shape(const RunSettings &s) {
    const std::size_t side = static_cast<std::size_t>(s.L), basis = lattice_kind(s.lattice).basis.size();
    if (basis == 1) return {side, side};
    return {side, side, basis};
}

std::uint64_t TaskRun::lattice_memory_bytes(const RunSettings &s) {
    const auto sites = static_cast<std::uint64_t>(site_count(s));
    // The algorithms of other lattices and couplings: the lattice's tables,
    // the spins and at most 9 bytes a site of scratch (lattice_spins.hpp).
    const double per_site = unit_square(s) ? quenlat::algorithm_info(s.algorithm).scratch_per_site
                                           : lattice_spins_bytes_per_site(s) + 9.0;
    const auto own = static_cast<std::uint64_t>(per_site * static_cast<double>(sites));
    // Without the transform: the row and column sums and their phases, or
    // off the square (or for m_s) the phases and a copy of the configuration.
    const std::uint64_t copy = s.lattice == "square" && !measures_staggered(s) ? 0 : sites;
    const std::uint64_t lattice = transforms(s) ? lattice_bytes(s.L) : 32 * static_cast<std::uint64_t>(s.L) + copy + 4096;
    // The bins, of L / 2 + kCorrelation + 1 entries each.
    const std::uint64_t bins = std::min<std::uint64_t>(static_cast<std::uint64_t>(s.bins),
                                                       static_cast<std::uint64_t>(std::max<std::int64_t>(s.measurements, 1)));
    // Eight bytes a double, and one record more than the bins for the one being filled. The bins
    // are capped by the number of measurements, since a bin holds at least one.
    return lattice + own + 8 * (bins + 1) * (kCorrelation + static_cast<std::uint64_t>(s.L) / 2 + 1);
}

std::uint64_t TaskRun::series_bytes(const RunSettings &s) {
    const std::uint64_t per = MeasurementSeries::bytes_per_entry(static_cast<int>(series_couplings(s).size()));
    if (!s.series || s.measurements <= 0) return 0;
    const auto n = static_cast<std::uint64_t>(MeasurementSeries::capacity(s.measurements, s.series_limit));
    // Compares by division because the product itself could wrap around to a small number and pass
    // the memory check. An overflow becomes the largest value instead, and memory_bytes()
    // saturates its sum in the same way.
    return n > std::numeric_limits<std::uint64_t>::max() / per ? std::numeric_limits<std::uint64_t>::max() : n * per;
}

std::uint64_t TaskRun::memory_bytes(const RunSettings &s) {
    const std::uint64_t lattice = lattice_memory_bytes(s), series = series_bytes(s);
    return series > std::numeric_limits<std::uint64_t>::max() - lattice ? std::numeric_limits<std::uint64_t>::max()
                                                                        : lattice + series;
}

// Validates a changed copy first, so a refused directory leaves the run's settings as they were.
void TaskRun::set_snapshot_dir(const std::string &dir) {
    RunSettings moved = s_;
    moved.snapshot_dir = dir;
    validate(moved);
    s_.snapshot_dir = dir;
}

// Raises the target of a run, finished or not; the sums and bins collected so far stay. An equal
// count is accepted and adds nothing.
void TaskRun::extend(std::int64_t measurements) {
    if (measurements < s_.measurements) {
        throw std::invalid_argument("a run can only be extended: measurements " + std::to_string(measurements) +
                                    " is below its " + std::to_string(s_.measurements));
    }
    RunSettings longer = s_;
    longer.measurements = measurements;
    validate(longer);
    const std::uint64_t more = series_bytes(longer) - series_bytes(s_);
    // Available memory is asked for only when the series grows by 64 MiB or more; smaller
    // extensions go straight to the reserve.
    if (more >= (64ull << 20) && more > memory_available().bytes) {
        throw LatticeMemoryError("extending the run's series by " + std::to_string(measurements - s_.measurements) +
                                 " measurements needs " + format_bytes(more) + ", but only " +
                                 format_bytes(memory_available().bytes) + " can be had; extend it by fewer");
    }
    s_.measurements = measurements;
    if (s_.series) measured_series_.reserve(measurements);
}

// Runs up to max_units units, stopping early when the update budget is spent or the run is done,
// and returns the units run. The position lives in units_done_, so a run may be cut into calls of
// any size. A return of 0 can mean that preparation is still unfinished; calling again continues
// it.
std::int64_t TaskRun::advance(std::int64_t max_units, std::int64_t max_updates) {
    if (max_units < 0) throw std::invalid_argument("max_units must be >= 0; got " + std::to_string(max_units));
    if (max_updates < 1) throw std::invalid_argument("max_updates must be >= 1; got " + std::to_string(max_updates));
    if (!prepared_ && !done()) {
        if (!algorithm_->prepare_within(max_updates)) return 0;
        prepared_ = true;
    }
    std::int64_t ran = 0;
    std::int64_t budget = max_updates;
    while (ran < max_units && !done() && budget > 0) {
        // Taken before units_done_ moves, so the stretch that ends exactly on the last
        // equilibration unit is recorded as equilibration and not measured.
        const bool equilibrating = units_done_ < s_.equilibration;
        const std::int64_t due = units_to_next_point();
        const Algorithm::Ran r = algorithm_->run_within(std::min(due, max_units - ran), budget, N_);
        budget -= r.updates;
        units_done_ += r.units;
        ran += r.units;
        // Cut short by max_units or the budget, so no point is reached yet. With measure_every =
        // 10 and max_units = 4, the first two calls run 4 units each, and the third runs the
        // missing 2, measures, and then starts on the next stretch.
        if (r.units < due) continue;
        if (equilibrating) {
            // an equilibration that is no multiple of the stride ends between two points
            if (units_done_ % eq_stride_ != 0) continue;
            eq_units_.push_back(units_done_);
            eq_energy_.push_back(energy());
            eq_abs_m_.push_back(std::fabs(static_cast<double>(algorithm_->spin_sum()) / static_cast<double>(N_)));
        } else {
            measure();
        }
    }
    return ran;
}

// At least 1 in either phase, so a stretch is never empty. With an equilibration of 250 and a
// stride of 3, 249 units done give min(250, 252) - 249 = 1. At the end of equilibration the
// remainder is 0 and a full measure_every is due, so the first measurement comes that many units
// later.
std::int64_t TaskRun::units_to_next_point() const {
    if (units_done_ < s_.equilibration)
        return std::min(s_.equilibration, (units_done_ / eq_stride_ + 1) * eq_stride_) - units_done_;
    return s_.measure_every - (units_done_ - s_.equilibration) % s_.measure_every;
}

// Total energy; the bond part is an exact integer where every J is 1, and
// -sum_d J_d B_d of exact direction sums B_d otherwise. Without a field no
// field term is formed, so the bits are those of the bond energy alone.
double TaskRun::energy() const {
    const double bonds = algorithm_->bond_energy();
    if (s_.h == 0.0) return bonds;
    return bonds - s_.h * static_cast<double>(algorithm_->spin_sum());
}

// Adds one measurement both to the run's totals and to the record of the open bin, which must stay
// in step. The index measured_ is raised only after the Fourier, series and snapshot choices have
// used it, so the first measurement has index 0.
void TaskRun::measure() {
    // The same operations, in the same order, as Ising2D::accumulate_measurement.
    const std::int64_t spins = algorithm_->spin_sum();
    const double m = static_cast<double>(spins) / static_cast<double>(N_);
    const double E = energy();
    const double m2 = m * m;
    total_.add_moments(m, E);
    m_sum_ += m;
    phases_.see(spins, N_);
    double *rec = bin_record_.data();
    rec[kCount] += 1.0;
    rec[kAbsM] += std::fabs(m);
    rec[kM] += m;
    rec[kM2] += m2;
    rec[kM4] += m2 * m2;
    rec[kEnergy] += E;
    rec[kEnergy2] += E * E;
    bool written = false;
    if (staggered_) {
        // Sets written when it had to put the configuration in the workspace; the Fourier step
        // below then reuses it instead of writing it again.
        const double ms = measure_staggered(written);
        const double ms2 = ms * ms;
        staggered_total_.add_moments(ms, 0.0);
        rec[kStaggeredCount] += 1.0;
        rec[kStaggeredAbsM] += std::fabs(ms);
        rec[kStaggeredM2] += ms2;
        rec[kStaggeredM4] += ms2 * ms2;
    }
    // Index 0 always qualifies. With correlation_every = 4, ten measurements take the Fourier part
    // at 0, 4 and 8, so correlated_ ends at 3 and a short bin may hold none.
    const bool fourier = measured_ % s_.correlation_every == 0;
    const bool kept = s_.series && measured_series_.due(measured_);
    const double s_min = lattice_fourier_ ? measure_lattice(fourier, kept, written)
                                          : measure_square(fourier, kept, written);
    if (fourier) {
        total_.structure_factor += s_min;
        rec[kCorrCount] += 1.0;
        rec[kStructure] += s_min;
        ++correlated_;
    }
    if (!s_.snapshot_dir.empty() && measured_ % s_.snapshot_interval == 0) save_snapshot(measured_);
    ++measured_;
    // The count is a whole number held in a double, so the equality is exact.
    if (rec[kCount] == static_cast<double>(series_.next_bin_size())) close_bin();
}

double TaskRun::measure_staggered(bool &written) {
    std::int64_t sum = 0;
    // The algorithm may supply the sum itself; only when it reports that it cannot are the spins
    // written out and summed here.
    written = !algorithm_->staggered_sum(&sum);
    if (written) {
        // Into the workspace's own bytes: no allocation per measurement.
        std::int8_t *spins = workspace();
        algorithm_->write_configuration(spins);
        sum = staggered_sum_->of(spins);
    }
    return static_cast<double>(sum) / static_cast<double>(N_);
}

// Returns S(k_min) from the transform where one is made, otherwise from the row and column sums. A
// series entry takes the row and column value even when the same measurement also transforms, so
// the series follows one formula throughout. The transform reads lattice_->spins, so with written
// set it relies on workspace() having handed out those same bytes.
double TaskRun::measure_square(bool fourier, bool kept, bool written) {
    const bool transform = fourier && lattice_;
    // Into the workspace's own bytes: no allocation per measurement.
    if (transform && !written) algorithm_->write_configuration(lattice_->spins.data());
    double row_column_s_min = 0.0;
    if (kept || (fourier && !transform)) {
        // S(k_min) from the row and column sums, without the transform: O(N),
        // or O(L) where the algorithm keeps the sums
        RowColumnStructureFactor &sfac = *row_column_sfac_;
        // The flag tells the algorithm that the workspace already holds the current configuration.
        algorithm_->row_column_sums(written_.empty() && !lattice_ ? nullptr : workspace(), transform || written,
                                    s_.L, sfac.rows(), sfac.cols());
        row_column_s_min = sfac.of_sums();
        if (kept) keep_series(row_column_s_min);
    }
    if (!transform) return row_column_s_min;
    const double s_min = lattice_->transform_spins();
    lattice_->add_power_spectrum(total_.power);
    lattice_->add_power_spectrum(bin_power_);
    return s_min;
}

double TaskRun::measure_lattice(bool fourier, bool kept, bool written) {
    // The 0.0 is never summed: measure() reads the result only for a Fourier measurement.
    if (!fourier && !kept) return 0.0;
    std::int8_t *spins = workspace();
    if (!written) algorithm_->write_configuration(spins);
    const double s_min = lattice_fourier_->structure_factor_min(spins);
    if (kept) keep_series(s_min);
    if (fourier && lattice_) {
        lattice_->transform_spins();  // the power spectrum of the cell grid, for G
        lattice_->add_power_spectrum(total_.power);
        lattice_->add_power_spectrum(bin_power_);
    }
    return s_min;
}

void TaskRun::keep_series(double s_min) {
    // -sum s_i s_j over every bond, or over each direction's (measurement_series.hpp)
    std::int64_t bonds[LatticeSpins::kMaxDirections];
    // A single column holds the sum over all bonds; several hold one sum per direction, and their
    // number must not exceed kMaxDirections.
    if (measured_series_.columns() == 1) {
        bonds[0] = -algorithm_->bond_sum();
    } else {
        algorithm_->direction_bond_sums(bonds);
        for (int d = 0; d < measured_series_.columns(); ++d) bonds[d] = -bonds[d];
    }
    measured_series_.push(bonds, algorithm_->spin_sum(), static_cast<float>(s_min));
}

// Both branches use lattice_, so callers check that it exists first.
std::vector<double> TaskRun::correlation_sums(const std::vector<double> &power) {
    if (lattice_fourier_) return lattice_fourier_->correlation_sums_from_power(*lattice_, power);
    return lattice_->correlation_sums_from_power(power);
}

void TaskRun::save_snapshot(std::int64_t index) const {
    std::error_code ec;
    // A directory that already exists is no error here; only a real failure sets ec.
    std::filesystem::create_directories(s_.snapshot_dir, ec);
    if (ec) {
        throw std::runtime_error("cannot create the snapshot directory '" + s_.snapshot_dir + "': " + ec.message());
    }
    const std::vector<std::int8_t> spins = configuration();
    const std::vector<std::int32_t> values(spins.begin(), spins.end());
    // The number in the name is the measurement's index, not a unit count: an interval of 5 gives
    // step_0.npy, step_5.npy and so on.
    write_npy_int32(s_.snapshot_dir + "/step_" + std::to_string(index) + ".npy", values.data(), configuration_shape(s_));
}

// Completes the open record, hands it to the series and clears it for the next bin. Without a
// transform in the bin the correlation entries stay 0.0.
void TaskRun::close_bin() {
    double *rec = bin_record_.data();
    if (rec[kCorrCount] > 0.0 && lattice_) {
        // Once per bin: the transform is linear in the summed power spectra.
        const std::vector<double> c = correlation_sums(bin_power_);
        for (std::size_t d = 0; d < c.size(); ++d) rec[kCorrelation + d] = c[d];
        // Cleared only where it was used; a bin without a transform left it at zero.
        std::fill(bin_power_.begin(), bin_power_.end(), 0.0);
    }
    series_.push(rec);
    std::fill(bin_record_.begin(), bin_record_.end(), 0.0);
}

std::vector<std::int8_t> TaskRun::configuration() const {
    std::vector<std::int8_t> out(static_cast<std::size_t>(N_));
    algorithm_->write_configuration(out.data());
    return out;
}

// Turns the sums so far into averages. Before the first measurement the divisions are 0 / 0, which
// gives NaN for the mean of m.
RunObservables TaskRun::observables() {
    // Ising2D::finalize_observables, with the Fourier sums over their own count.
    RunObservables r;
    r.measurements = measured_;
    r.correlation_measurements = correlated_;
    const double n = static_cast<double>(measured_);
    const double nc = static_cast<double>(correlated_);
    const double Nd = static_cast<double>(N_);
    const MomentObservables o = moment_observables(total_, n, Nd, s_.T);
    r.mean_mag = o.mean_mag;
    r.mean_m = m_sum_ / n;
    r.mean_mag2 = o.mean_mag2;
    r.mean_mag4 = o.mean_mag4;
    r.mean_ene = o.mean_ene;
    r.mean_ene2 = o.mean_ene2;
    r.binder = o.binder;
    // Both at any field: that of |m| is _quenlat's finite-lattice estimator,
    // that of m the derivative d<m>/dh, continuous through h = 0.
    r.susceptibility = o.susceptibility;
    // With N = 100, T = 2, a mean square of 0.25 and a mean m of 0.4, this is 50 * (0.25 - 0.16) =
    // 4.5.
    r.thermodynamic_susceptibility = (Nd / s_.T) * (r.mean_mag2 - r.mean_m * r.mean_m);
    r.specific_heat = o.specific_heat;
    // The same formulas of m_s's moments; NaN where it is not measured.
    const MomentObservables so = moment_observables(staggered_total_, staggered_ ? n : std::nan(""), Nd, s_.T);
    r.mean_staggered_mag = so.mean_mag;
    r.mean_staggered_mag2 = so.mean_mag2;
    r.mean_staggered_mag4 = so.mean_mag4;
    r.staggered_binder = so.binder;
    r.staggered_susceptibility = so.susceptibility;
    const int half = s_.L / 2;
    // Starts as NaN, so both early returns below leave it marked as not measured rather than zero.
    r.correlation_function.assign(static_cast<std::size_t>(half + 1), std::nan(""));
    if (correlated_ == 0) {
        r.structure_factor_min = std::nan("");
        r.correlation_length = std::nan("");
        return r;
    }
    // Divided by the Fourier measurements alone, while mean_mag2 in the length below averages over
    // all of them.
    r.structure_factor_min = total_.structure_factor / nc;
    r.correlation_length = lattice_fourier_ ? second_moment_length_at(Nd, r.mean_mag2, r.structure_factor_min, lattice_fourier_->k_min())
                                            : second_moment_length(Nd, r.mean_mag2, r.structure_factor_min, s_.L);
    // The correlations need the whole power spectrum, which only the transform accumulates; the
    // row and column sums give no more than S(k_min).
    if (!lattice_) return r;
    const std::vector<double> c = correlation_sums(total_.power);
    for (int d = 0; d <= half; ++d) {
        // Subtracts the square of mean_mag, not of the signed mean_m, to leave the connected part.
        r.correlation_function[static_cast<std::size_t>(d)] = c[static_cast<std::size_t>(d)] / nc - r.mean_mag * r.mean_mag;
    }
    return r;
}

}  // namespace quenlat
