// The primary quantities a run measures: the one table the bin records, the
// checks of a restored state, the bindings (quenlat._engine.PRIMARY_QUANTITIES)
// and through them the Python package's files, bounds checks, tables and
// figures take their names, units, scales and bounds from.
#pragma once

#include <cmath>

namespace quenlat {

// Entries of a bin record: sums over the bin's measurements. The Fourier
// entries (kStructure, the correlation sums) count kCorrCount measurements,
// the staggered ones kStaggeredCount: every measurement of a run that
// measures m_s (staggered_sum.hpp), none of any other, whose bins of them
// are then NaN. The layout is that of saved states: a new entry changes
// their format.
enum BinEntry {
    kCount, kAbsM, kM, kM2, kM4, kEnergy, kEnergy2, kCorrCount, kStructure,
    kStaggeredCount, kStaggeredAbsM, kStaggeredM2, kStaggeredM4,
    kCorrelation
};

// The values one measurement can take, on a lattice of N sites whose
// configurations have |E| <= most_energy (most_energy() of the settings).
struct Range {
    double least, most;
};

struct PrimaryQuantity {
    const char *name;         // bin_<name> in results() and the files
    BinEntry entry;           // its sum in a bin record
    BinEntry count;           // the entry counting its measurements
    const char *scale;        // "per site" or "lattice total"
    const char *unit;         // as the files give it (J = k_B = 1)
    const char *description;  // as the files give it
    const char *run_key;      // the run's own mean in results(); nullptr for none
    Range (*range)(double N, double most_energy);
};

// In the order of the files' columns: a new quantity goes last, so that the
// sums over the table leave those of the others bit for bit. The bins of
// results() come in the order of the record instead (entry), as they always have.
inline constexpr PrimaryQuantity kPrimaryQuantities[] = {
    {"abs_m", kAbsM, kCount, "per site", "1", "absolute magnetization |m| = |sum s| / N", "mean_mag",
     [](double, double) { return Range{0.0, 1.0}; }},
    {"m2", kM2, kCount, "per site", "1", "squared magnetization m^2", "mean_mag2",
     [](double, double) { return Range{0.0, 1.0}; }},
    {"m4", kM4, kCount, "per site", "1", "fourth power of the magnetization m^4", "mean_mag4",
     [](double, double) { return Range{0.0, 1.0}; }},
    {"energy", kEnergy, kCount, "lattice total", "J", "energy E = -sum_<ij> J_ij s_i s_j - h sum_i s_i", "mean_ene",
     [](double, double most) { return Range{-most, most}; }},
    {"energy2", kEnergy2, kCount, "lattice total", "J^2", "squared energy E^2", "mean_ene2",
     [](double, double most) { return Range{0.0, most * most}; }},
    // |sum_j s_j exp(i k.r_j)|^2 <= N^2
    {"structure_factor", kStructure, kCorrCount, "lattice total", "1",
     "structure factor S(k_min) = |sum s e^(ik.x)|^2 / N at the smallest wave vector", "structure_factor_min",
     [](double N, double) { return Range{0.0, N}; }},
    {"m", kM, kCount, "per site", "1", "magnetization m = sum s / N, signed", "mean_m",
     [](double, double) { return Range{-1.0, 1.0}; }},
    {"staggered_abs_m", kStaggeredAbsM, kStaggeredCount, "per site", "1",
     "absolute staggered magnetization |m_s| = |sum e s| / N, e = +1 and -1 on the two sublattices; NaN where "
     "the lattice is not bipartite or no coupling is antiferromagnetic", "mean_staggered_mag",
     [](double, double) { return Range{0.0, 1.0}; }},
    {"staggered_m2", kStaggeredM2, kStaggeredCount, "per site", "1", "squared staggered magnetization m_s^2",
     "mean_staggered_mag2", [](double, double) { return Range{0.0, 1.0}; }},
    {"staggered_m4", kStaggeredM4, kStaggeredCount, "per site", "1",
     "fourth power of the staggered magnetization m_s^4", "mean_staggered_mag4",
     [](double, double) { return Range{0.0, 1.0}; }},
};

}  // namespace quenlat
