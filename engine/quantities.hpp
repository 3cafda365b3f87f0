// The primary quantities a run measures, in the order of a bin record: the
// one table the bindings, the bins and the Python package take names from.
#pragma once

namespace quenlat {

// Entries of a bin record: sums over the bin's measurements. The Fourier
// entries (kStructure, the correlation sums) count kCorrCount measurements.
enum BinEntry { kCount, kAbsM, kM, kM2, kM4, kEnergy, kEnergy2, kCorrCount, kStructure, kCorrelation };

struct PrimaryQuantity {
    const char *name;
    BinEntry entry;
    BinEntry count;    // the entry counting its measurements
    const char *unit;  // as the bins hold it
    const char *description;
};

inline constexpr PrimaryQuantity kPrimaryQuantities[] = {
    {"abs_m", kAbsM, kCount, "per site", "|m|, m = (1/N) sum s_i"},
    {"m", kM, kCount, "per site", "signed magnetisation m = (1/N) sum s_i"},
    {"m2", kM2, kCount, "per site squared", "m^2"},
    {"m4", kM4, kCount, "per site to the fourth", "m^4"},
    {"energy", kEnergy, kCount, "total, J = 1", "E = -sum_<ij> s_i s_j - h sum_i s_i, the whole lattice"},
    {"energy2", kEnergy2, kCount, "total squared", "E^2"},
    {"structure_factor", kStructure, kCorrCount, "total",
     "S(k_min) = |sum_j s_j exp(i k_min . r_j)|^2 / N at the smallest non-zero wave vector"},
};

}  // namespace quenlat
