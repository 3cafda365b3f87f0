// The settings of one task run, listed once: every place that reads, writes,
// binds or checks them walks for_each_setting() instead of naming the fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenlat {

// Wolff's clusters per step: a count >= 1, or 0 for "auto" (chosen from the
// warm-up's mean cluster size).
struct ClusterCount {
    std::int64_t value = 0;
    bool automatic() const { return value == 0; }
    bool operator==(const ClusterCount &o) const { return value == o.value; }
};

struct RunSettings {
    std::string algorithm = "metropolis";
    int L = 16;
    double T = 2.269185314213022;
    double h = 0.0;
    // The lattice kind (engine/lattice/lattice_kinds.cpp) with L unit cells a
    // side, and its couplings: one for every bond, or one per bond direction.
    std::string lattice = "square";
    std::vector<double> J = {1.0};
    std::string start = "random";  // or "up", "down": every spin +1 or -1
    std::uint32_t seed = 0;
    // Units: sweeps (N attempts or site updates) or cluster-algorithm steps.
    std::int64_t equilibration = 0;
    std::int64_t measurements = 0;
    std::int64_t measure_every = 1;
    std::int64_t correlation_every = 1;
    // A run keeps between half this many and this many bins: fine bins let the
    // Gamma method see the correlations between them, and a thousand doubles
    // per quantity is little next to a lattice. The quenlat tool uses this value.
    int bins = 1024;
    ClusterCount clusters_per_step;  // wolff
    int warmup_clusters = 200;       // wolff
    // With a directory, measurement i (from 0) with i % snapshot_interval == 0
    // also writes the configuration to <snapshot_dir>/step_<i>.npy.
    std::string snapshot_dir;
    std::int64_t snapshot_interval = 1;
    // Keep the series of the measurements (engine/measurement_series.hpp):
    // the bond energy, the spin sum and S(k_min), 20 bytes each (36 where
    // the couplings differ by direction: a bond energy per direction), of
    // every measurement, or of at most series_limit of them (0: no limit).
    bool series = false;
    std::int64_t series_limit = 0;
};

// What a setting is, for messages, bindings and documentation. A required
// setting has no default that a caller may rely on.
struct SettingInfo {
    const char *name;
    const char *description;
    bool required;
    // The first run-state format that stores the setting; older states
    // leave it at its default.
    std::uint32_t since_format = 0;
};

// Calls visit(info, &RunSettings::field) for every setting, in the order of
// the saved state and of Run's positional arguments.
template <class Visit>
void for_each_setting(Visit &&visit) {
    visit(SettingInfo{"algorithm", "update algorithm (see ALGORITHMS)", true}, &RunSettings::algorithm);
    visit(SettingInfo{"L", "unit cells a side of the periodic lattice: N = L*L cells of the kind's sites", true}, &RunSettings::L);
    visit(SettingInfo{"T", "temperature (k_B = 1), in the units of the couplings", true}, &RunSettings::T);
    visit(SettingInfo{"seed", "seed of the run's random stream, 0 <= seed < 2**32", true}, &RunSettings::seed);
    visit(SettingInfo{"measurements", "measurements of E and m to make", true}, &RunSettings::measurements);
    visit(SettingInfo{"h", "magnetic field; E = -sum_<ij> J_ij s_i s_j - h sum s_i", false}, &RunSettings::h);
    visit(SettingInfo{"lattice", "lattice kind, one of LATTICES, L unit cells a side", false, 8},
          &RunSettings::lattice);
    visit(SettingInfo{"J",
                      "coupling of every bond, or one per bond direction of the lattice kind (square: Jx, Jy); "
                      "J < 0 is antiferromagnetic",
                      false, 8},
          &RunSettings::J);
    visit(SettingInfo{"start", "initial configuration: 'random' (drawn from the seed), 'up' or 'down'", false},
          &RunSettings::start);
    visit(SettingInfo{"equilibration", "units run before the first measurement", false},
          &RunSettings::equilibration);
    visit(SettingInfo{"measure_every", "units between two measurements", false}, &RunSettings::measure_every);
    visit(SettingInfo{"correlation_every", "measurements per Fourier measurement (S(k_min), correlation function)",
                      false},
          &RunSettings::correlation_every);
    visit(SettingInfo{"bins", "bins of the time series (even, >= 2); they merge pairwise as the run grows", false},
          &RunSettings::bins);
    visit(SettingInfo{"clusters_per_step", "clusters per Wolff step: 'auto' flips about N spins per step", false},
          &RunSettings::clusters_per_step);
    visit(SettingInfo{"warmup_clusters", "uncounted Wolff clusters before the first unit", false},
          &RunSettings::warmup_clusters);
    visit(SettingInfo{"snapshot_dir", "directory of NPY snapshots ('' for none)", false}, &RunSettings::snapshot_dir);
    visit(SettingInfo{"snapshot_interval", "measurements between two snapshots", false},
          &RunSettings::snapshot_interval);
    visit(SettingInfo{"series",
                      "keep the bond energy, the spin sum and S(k_min) of the measurements (20 bytes each; "
                      "results() gives series_bond_energy, series_spin_sum, series_structure_factor)",
                      false, 6},
          &RunSettings::series);
    visit(SettingInfo{"series_limit",
                      "with series, keep at most this many measurements (even, >= 2), evenly spaced: every "
                      "other one is dropped when it is reached; 0 keeps every one",
                      false, 6},
          &RunSettings::series_limit);
}

// Throws std::invalid_argument naming the setting and what it must be; the
// algorithm's own checks run when it is made (algorithm_registry.cpp).
void validate(const RunSettings &s);

// Sites of the run's lattice: L*L cells of the kind's basis.
std::int64_t site_count(const RunSettings &s);
// Whether the run is the square lattice with J = 1 on every bond, where the
// algorithms simulate on _quenlat's Ising2D.
bool unit_square(const RunSettings &s);

// The largest |E| any configuration of the run's lattice reaches: |J| of
// every bond and |h| of every spin.
double most_energy(const RunSettings &s);

// The couplings of the series' bond energies (measurement_series.hpp): the
// one J where every bond has it, else one per bond direction.
std::vector<double> series_couplings(const RunSettings &s);
// Bonds of the lattice, and of each series bond energy: all of them, or
// those of one direction.
std::int64_t bond_count(const RunSettings &s);
std::int64_t series_bonds_per_column(const RunSettings &s);

// Units of the whole run: equilibration + measurements * measure_every.
inline std::int64_t units_total(const RunSettings &s) { return s.equilibration + s.measurements * s.measure_every; }

// Relative cost of a run in site updates, for ordering and balancing tasks.
double cost_estimate(const RunSettings &s);

}  // namespace quenlat
