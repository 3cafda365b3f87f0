#include "engine/staggered_sum.hpp"

#include <algorithm>

#include "engine/lattice/lattice_kind.hpp"

namespace quenlat {

bool measures_staggered(const RunSettings &s) {
    const LatticeKind &kind = lattice_kind(s.lattice);
    const bool bipartite = kind.colours == 2 && sublattices_fit(kind, s.L);
    return bipartite && std::any_of(s.J.begin(), s.J.end(), [](double j) { return j < 0.0; });
}

std::int64_t staggered_spin_sum(const RunSettings &s, const std::int8_t *spins) {
    const LatticeKind &kind = lattice_kind(s.lattice);
    const int b = static_cast<int>(kind.basis.size());
    // Sublattice 0 minus sublattice 1, summed apart: no sign per site.
    std::int64_t on[2] = {0, 0};
    const std::int8_t *site = spins;
    for (int r = 0; r < s.L; ++r)
        for (int c = 0; c < s.L; ++c)
            for (int k = 0; k < b; ++k) on[sublattice(kind, c, r, k)] += *site++;
    return on[0] - on[1];
}

}  // namespace quenlat
