// TaskRun: settings, the Wolff warm-up, the units of each algorithm and the
// measurements.
#include "task_run.hpp"

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>

#include "observables.hpp"
#include "sweep/npy_writer.hpp"

namespace quenlat {

namespace {

void require(bool ok, const std::string &message) {
    if (!ok) throw std::invalid_argument(message);
}

std::string str(std::int64_t v) { return std::to_string(v); }

// Hands back the reference it was given, so the check can run inside the constructor's initializer
// list, before any other member is sized from L.
const RunSettings &validated(const RunSettings &s) {
    validate(s);
    return s;
}

}  // namespace

void validate(const RunSettings &s) {
    require(s.algorithm == Algorithm::metropolis || s.algorithm == Algorithm::wolff ||
                s.algorithm == Algorithm::checkerboard,
            "algorithm must be 'metropolis', 'wolff' or 'checkerboard'");
    require(s.L >= 2 && s.L <= kMaxSide,
            "L must be between 2 and " + str(kMaxSide) + "; got L = " + str(s.L));
    require(s.algorithm != Algorithm::checkerboard || s.L % 2 == 0,
            "L must be even for the checkerboard algorithm (the two sublattices must alternate "
            "around the torus); got L = " + str(s.L));
    require(std::isfinite(s.T) && s.T > 0.0, "T must be a positive finite temperature; got T = " + std::to_string(s.T));
    require(s.equilibration >= 0, "equilibration must be >= 0; got " + str(s.equilibration));
    require(s.measurements >= 0, "measurements must be >= 0; got " + str(s.measurements));
    require(s.measure_every >= 1, "measure_every must be >= 1; got " + str(s.measure_every));
    require(s.correlation_every >= 1, "correlation_every must be >= 1; got " + str(s.correlation_every));
    require(s.snapshot_interval >= 1, "snapshot_interval must be >= 1; got " + str(s.snapshot_interval));
    require(s.snapshot_dir.find('\0') == std::string::npos,
            "snapshot_dir contains a NUL character, which no file name can hold; remove it");
    require(s.bins >= 2 && s.bins % 2 == 0, "bins must be an even number >= 2 (e.g. 64); got " + str(s.bins));
    // Tests units_total for overflow by dividing, because the product measurements * measure_every
    // could itself overflow. It relies on the earlier checks: equilibration >= 0 keeps the
    // subtraction in range and measure_every >= 1 keeps the divisor from being zero.
    require(s.measurements <= (std::numeric_limits<std::int64_t>::max() - s.equilibration) / s.measure_every,
            "measurements * measure_every + equilibration must fit in 64 bits; use fewer measurements");
    if (s.algorithm == Algorithm::wolff) {
        require(s.clusters_per_step >= 0,
                "clusters_per_step must be 'auto' or an integer >= 1; got " + str(s.clusters_per_step));
        require(s.warmup_clusters >= 0, "warmup_clusters must be >= 0; got " + str(s.warmup_clusters));
        require(s.clusters_per_step != kAutoClusters || s.warmup_clusters >= 1,
                "warmup_clusters must be >= 1 when clusters_per_step is 'auto' (the warm-up measures "
                "the mean cluster size)");
    } else {
        // Settings that have no effect on this algorithm are refused unless they hold their
        // defaults, so a caller learns of the mismatch instead of having the value ignored.
        require(s.clusters_per_step == kAutoClusters,
                "clusters_per_step applies to the wolff algorithm only; leave it at 'auto'");
        require(s.warmup_clusters == kWolffWarmupDefault,
                "warmup_clusters applies to the wolff algorithm only; leave it at its default");
    }
}

// s_ is declared first in the class, so validated() throws before the vectors are allocated. A bin
// record holds the kCorrelation = 8 scalar sums and then one entry per distance 0 to L/2: for L =
// 16 that is 8 + 9 = 17 doubles.
TaskRun::TaskRun(const RunSettings &settings)
    : s_(validated(settings)),
      N_(settings.L * settings.L),
      total_(settings.L),
      bin_record_(static_cast<std::size_t>(kCorrelation + settings.L / 2 + 1), 0.0),
      bin_power_(half_spectrum_size(settings.L), 0.0),
      series_(settings.bins, kCorrelation + settings.L / 2 + 1) {
    lattice_ = std::make_unique<Ising2D>(s_.L, s_.seed);
    if (s_.algorithm == Algorithm::checkerboard) {
        board_ = std::make_unique<CheckerboardIsing>(s_.L, s_.seed);
        board_->randomize();
    } else {
        // The draws of a _quenlat run: same seed, same start, same stream.
        lattice_->initialize_spins();
    }
    // Flipping a spin with four neighbours changes the energy by -8, -4, 0, 4 or 8, which (dE + 8)
    // / 4 maps to slots 0 to 4. At T = 2, dE = 4 lands in slot 3 with acceptance exp(-2), about
    // 0.135, while the first three slots accept with probability 1.
    for (int dE = -8; dE <= 8; dE += 4) {
        accept_[(dE + 8) / 4] = UnitThreshold(dE <= 0 ? 1.0 : std::exp(static_cast<double>(-dE) / s_.T));
    }
    p_add_ = 1.0 - std::exp(-2.0 / s_.T);
    if (s_.algorithm == Algorithm::wolff) {
        clusters_per_step_ = s_.clusters_per_step;
    } else {
        // No warm-up exists for these algorithms, so the flag is set here and advance() goes
        // straight to the counted units.
        clusters_per_step_ = 0;
        warmed_up_ = true;
    }
    // Rounded up so that the series holds at most kEquilibrationPoints points: 1000 units give
    // 1063 / 64 = 16, hence 62 points at 16, 32, ..., 992. With no equilibration the quotient is
    // 0, and the lower bound of 1 keeps advance() from dividing by zero.
    eq_stride_ = std::max<std::int64_t>(1, (s_.equilibration + kEquilibrationPoints - 1) / kEquilibrationPoints);
    eq_units_.reserve(kEquilibrationPoints);
    eq_energy_.reserve(kEquilibrationPoints);
    eq_abs_m_.reserve(kEquilibrationPoints);
}

// May be called on settings that were not validated, hence the guard against a zero
// correlation_every in the divisor.
double cost_estimate(const RunSettings &t) {
    const double N = static_cast<double>(t.L) * t.L;
    const double per_unit = t.algorithm == Algorithm::checkerboard ? 0.2 : 1.0;
    const double units = static_cast<double>(units_total(t));
    const double fourier = static_cast<double>(t.measurements) /
                           static_cast<double>(std::max<std::int64_t>(t.correlation_every, 1));
    return N * (per_unit * units + static_cast<double>(t.measurements) + 5.0 * std::log2(N + 1.0) * fourier);
}

void TaskRun::warm_up() {
    // As Ising2D::do_step_wolff: the clusters update the energy
    // incrementally, so start and end from the truth.
    lattice_->energy = lattice_->compute_energy();
    // With a fixed step, exactly warmup_clusters clusters, as _quenlat's
    // runs. For an automatic step the warm-up also goes on until
    // kAutoWarmupSweeps * N spins have flipped: from a random start, clusters
    // near and below T_c stay small until the domains have grown, which
    // takes tens of sweeps' worth of flips on large lattices. The mean
    // cluster size is taken over the clusters of the later half only.
    const bool automatic = clusters_per_step_ == kAutoClusters;
    // For L = 16 an automatic step asks for 50 * 256 = 12800 flipped spins. With a fixed step the
    // target is 0, so the second loop condition is false at once and the count alone ends the
    // loop.
    const std::int64_t target = automatic ? kAutoWarmupSweeps * static_cast<std::int64_t>(N_) : 0;
    const int first_counted = s_.warmup_clusters / 2;
    std::int64_t flipped = 0, total = 0, counted = 0;
    for (std::int64_t c = 0; c < s_.warmup_clusters || (s_.warmup_clusters > 0 && total < target); ++c) {
        lattice_->flip_wolff_cluster(p_add_);
        total += lattice_->last_cluster_size;
        // Both halves must be over: half of the required clusters and half of the required flips.
        // With the default 200 clusters and a target of 12800, counting starts no earlier than
        // cluster index 100 and once total reaches 6400.
        if (c >= first_counted && 2 * total >= target) {
            flipped += lattice_->last_cluster_size;
            ++counted;
        }
    }
    lattice_->energy = lattice_->compute_energy();
    // In automatic mode validate() demands at least one warm-up cluster, and the last cluster of
    // the loop meets both counting conditions, so the mean is positive before the division below.
    // With a fixed step and no warm-up clusters nothing is counted and the mean stays 0.
    if (counted > 0) warmup_mean_cluster_ = static_cast<double>(flipped) / static_cast<double>(counted);
    // The member still holds kAutoClusters here and is replaced once by the chosen number: N = 256
    // with a mean cluster of 40 gives 6.4, rounded to 6. Later units all use that number.
    if (clusters_per_step_ == kAutoClusters) {
        // Enough clusters to flip about N spins: one sweep's worth of work.
        clusters_per_step_ = std::max<std::int64_t>(1, std::llround(static_cast<double>(N_) / warmup_mean_cluster_));
    }
    warmed_up_ = true;
}

// Only moves the configuration on; counting the units and deciding when to measure is left to
// advance().
void TaskRun::run_units(std::int64_t n) {
    switch (s_.algorithm) {
    case Algorithm::metropolis:
        for (std::int64_t u = 0; u < n; ++u) lattice_->metropolis_attempts(N_, accept_);
        break;
    case Algorithm::wolff:
        for (std::int64_t u = 0; u < n; ++u) {
            for (std::int64_t c = 0; c < clusters_per_step_; ++c) lattice_->flip_wolff_cluster(p_add_);
        }
        break;
    case Algorithm::checkerboard:
        // One call for many sweeps: the counter-based draws do not depend on how
        // the sweeps are grouped.
        for (std::int64_t left = n; left > 0;) {
            // The sweep count is passed as an int, so a 64-bit count is split into pieces that
            // fit.
            const int chunk = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
            board_->sweep(s_.T, chunk);
            left -= chunk;
        }
        break;
    }
}

// Each pass runs up to the nearest of three limits: the next equilibration point, the next
// measurement, or the end of the caller's budget. Positions are derived from units_done_ alone, so
// splitting a run into other slices leaves the points and measurements where they were. A call
// with max_units = 0 still performs a pending warm-up.
std::int64_t TaskRun::advance(std::int64_t max_units) {
    if (max_units < 0) throw std::invalid_argument("max_units must be >= 0; got " + str(max_units));
    if (!warmed_up_ && !done()) warm_up();
    std::int64_t ran = 0;
    while (ran < max_units && !done()) {
        if (units_done_ < s_.equilibration) {
            // The next multiple of the stride, cut off at the end of equilibration: with stride 16
            // and 20 units done it is 32. If the end is not a multiple, the last stretch runs
            // without recording a point.
            const std::int64_t next = std::min(s_.equilibration, (units_done_ / eq_stride_ + 1) * eq_stride_);
            const std::int64_t n = std::min(next - units_done_, max_units - ran);
            run_units(n);
            units_done_ += n;
            ran += n;
            if (units_done_ % eq_stride_ == 0) {
                eq_units_.push_back(units_done_);
                eq_energy_.push_back(energy());
                eq_abs_m_.push_back(std::fabs(static_cast<double>(magnetization_sum()) / static_cast<double>(N_)));
            }
        } else {
            // With equilibration 100, measure_every 10 and 123 units done, into is 3 and due is 7.
            // A remaining budget of 5 stops short without measuring, and the next call finds due =
            // 2 and measures after those units.
            const std::int64_t into = (units_done_ - s_.equilibration) % s_.measure_every;
            const std::int64_t due = s_.measure_every - into;
            const std::int64_t n = std::min(due, max_units - ran);
            run_units(n);
            units_done_ += n;
            ran += n;
            if (n == due) measure();
        }
    }
    return ran;
}

std::int64_t TaskRun::magnetization_sum() const {
    return board_ ? board_->magnetization_sum() : lattice_->magnetization_sum();
}

double TaskRun::energy() const {
    return board_ ? static_cast<double>(board_->energy()) : lattice_->energy;
}

void TaskRun::measure() {
    // The same operations, in the same order, as Ising2D::accumulate_measurement.
    const double m = static_cast<double>(magnetization_sum()) / static_cast<double>(N_);
    const double E = energy();
    const double m2 = m * m;
    total_.add_moments(m, E);
    double *rec = bin_record_.data();
    rec[kCount] += 1.0;
    rec[kAbsM] += std::fabs(m);
    rec[kM2] += m2;
    rec[kM4] += m2 * m2;
    rec[kEnergy] += E;
    rec[kEnergy2] += E * E;

    // measured_ is still the zero-based index of this measurement, so the first one includes the
    // Fourier part; the increment has to stay below this test and the snapshot test.
    if (measured_ % s_.correlation_every == 0) {
        // Into the workspace's own bytes: no allocation per measurement.
        if (board_) board_->copy_configuration(lattice_->spins.data());
        const double s_min = lattice_->transform_spins();
        total_.structure_factor += s_min;
        // The spectrum is added twice because the two sums live for different times: total_.power
        // covers the whole run, while bin_power_ is cleared when its bin closes.
        lattice_->add_power_spectrum(total_.power);
        lattice_->add_power_spectrum(bin_power_);
        rec[kCorrCount] += 1.0;
        rec[kStructure] += s_min;
        ++correlated_;
    }
    if (!s_.snapshot_dir.empty() && measured_ % s_.snapshot_interval == 0) save_snapshot(measured_);
    ++measured_;
    // Must come last, since close_bin() pushes and then clears the record that the lines above
    // fill.
    if (rec[kCount] == static_cast<double>(series_.next_bin_size())) close_bin();
}

void TaskRun::save_snapshot(std::int64_t index) const {
    std::error_code ec;
    // A directory that already exists is not an error, so this can run for each snapshot; a real
    // failure arrives in ec and is rethrown with the path.
    std::filesystem::create_directories(s_.snapshot_dir, ec);
    if (ec) {
        throw std::runtime_error("cannot create the snapshot directory '" + s_.snapshot_dir + "': " + ec.message());
    }
    const std::vector<std::int8_t> spins = configuration();
    const std::vector<std::int32_t> values(spins.begin(), spins.end());
    const std::size_t side = static_cast<std::size_t>(s_.L);
    write_npy_int32(s_.snapshot_dir + "/step_" + std::to_string(index) + ".npy", values.data(), side, side);
}

void TaskRun::close_bin() {
    double *rec = bin_record_.data();
    // A bin without a Fourier measurement keeps zeros in its correlation entries, and its
    // kCorrCount of 0 tells them apart from measured zeros. Otherwise the entries are sums, to be
    // divided by kCorrCount.
    if (rec[kCorrCount] > 0.0) {
        // Once per bin: the transform is linear in the summed power spectra.
        const std::vector<double> c = lattice_->correlation_sums_from_power(bin_power_);
        // The transform must return no more than L/2 + 1 values, the space reserved behind
        // kCorrelation.
        for (std::size_t d = 0; d < c.size(); ++d) rec[kCorrelation + d] = c[d];
        std::fill(bin_power_.begin(), bin_power_.end(), 0.0);
    }
    series_.push(rec);
    std::fill(bin_record_.begin(), bin_record_.end(), 0.0);
}

std::vector<std::int8_t> TaskRun::configuration() const {
    return board_ ? board_->configuration() : lattice_->spins;
}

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
    r.mean_mag2 = o.mean_mag2;
    r.mean_mag4 = o.mean_mag4;
    r.mean_ene = o.mean_ene;
    r.mean_ene2 = o.mean_ene2;
    r.binder = o.binder;
    r.susceptibility = o.susceptibility;
    r.specific_heat = o.specific_heat;
    const int h = s_.L / 2;
    // Prefilled with NaN so that the early return below yields L/2 + 1 undefined entries rather
    // than zeros or a division by nc = 0.
    r.correlation_function.assign(static_cast<std::size_t>(h + 1), std::nan(""));
    if (correlated_ == 0) {
        r.structure_factor_min = std::nan("");
        r.correlation_length = std::nan("");
        return r;
    }
    r.structure_factor_min = total_.structure_factor / nc;
    r.correlation_length = second_moment_length(Nd, r.mean_mag2, r.structure_factor_min, s_.L);
    const std::vector<double> c = lattice_->correlation_sums_from_power(total_.power);
    for (int d = 0; d <= h; ++d) {
        // The sum is averaged over the correlation measurements, while the subtracted mean_mag
        // comes from all measurements.
        r.correlation_function[static_cast<std::size_t>(d)] = c[static_cast<std::size_t>(d)] / nc - r.mean_mag * r.mean_mag;
    }
    return r;
}

}  // namespace quenlat
