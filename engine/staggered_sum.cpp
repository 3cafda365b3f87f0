/*
 * Sums a configuration's spins, each with the sign of its sublattice, in one pass and without a
 * sign table for the whole lattice. The constructor stores the signs of a single row of cells, and
 * of() applies them to every row, negating the row's sum where the sublattices have swapped.
 * measures_staggered() gates construction, so a run that fails it gets a logic_error.
 */
#include "engine/staggered_sum.hpp"

#include <algorithm>
#include <stdexcept>

#include "engine/lattice/lattice_kind.hpp"

namespace quenlat {

bool measures_staggered(const RunSettings &s) {
    const LatticeKind &kind = lattice_kind(s.lattice);
    const bool bipartite = kind.colours == 2 && sublattices_fit(kind, s.L);
    return bipartite && std::any_of(s.J.begin(), s.J.end(), [](double j) { return j < 0.0; });
}

StaggeredSum::StaggeredSum(const RunSettings &s) : rows_(s.L) {
    if (!measures_staggered(s)) throw std::logic_error("a staggered sum of a run without staggered order");
    const LatticeKind &kind = lattice_kind(s.lattice);
    const int b = static_cast<int>(kind.basis.size());
    // An odd colour_r swaps the sublattices from one row to the next; an even one leaves them in
    // place.
    rows_alternate_ = kind.colour_r % 2 != 0;
    row_signs_.reserve(static_cast<std::size_t>(s.L) * static_cast<std::size_t>(b));
    for (int c = 0; c < s.L; ++c)
        for (int k = 0; k < b; ++k) row_signs_.push_back(sublattice(kind, c, 0, k) == 0 ? 1 : -1);
}

std::int64_t StaggeredSum::of(const std::int8_t *spins) const {
    const std::size_t width = row_signs_.size();
    const std::int8_t *e = row_signs_.data();
    std::int64_t sum = 0;
    for (int r = 0; r < rows_; ++r, spins += width) {
        std::int32_t row = 0;  // |row| <= width, which fits
        for (std::size_t j = 0; j < width; ++j) row += spins[j] * e[j];
        sum += rows_alternate_ && r % 2 != 0 ? -row : row;
    }
    return sum;
}

}  // namespace quenlat
