/*
 * Keeps bond energies, spin sums and structure factors in three parallel vectors, thinned together
 * so that their rows stay matched. push() does not check the index, so the caller must ask due()
 * first. The static functions work out the same stride and size from the number of measurements
 * alone.
 */
#include "engine/measurement_series.hpp"

#include <algorithm>
#include <stdexcept>

namespace quenlat {

namespace {

// Keeps rows 0, 2, 4, ... of `width` entries each.
template <class T>
void keep_even_entries(std::vector<T> &v, std::size_t width = 1) {
    const std::size_t rows = v.size() / width;
    // Row k is written from row 2k, so going upwards overwrites no row still to be read.
    for (std::size_t k = 0; 2 * k < rows; ++k)
        for (std::size_t c = 0; c < width; ++c) v[k * width + c] = v[2 * k * width + c];
    v.resize((rows + 1) / 2 * width);  // keeps the capacity
}

// For a >= 0 and b > 0; unlike (a + b - 1) / b it cannot overflow.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return a == 0 ? 0 : (a - 1) / b + 1; }

}  // namespace

void MeasurementSeries::push(const std::int64_t *bond_energy, std::int64_t spin_sum, float structure_factor) {
    bonds_.insert(bonds_.end(), bond_energy, bond_energy + columns_);
    spins_.push_back(spin_sum);
    sfac_.push_back(structure_factor);
    if (limit_ > 0 && static_cast<std::int64_t>(spins_.size()) == limit_) {
        keep_even_entries(bonds_, static_cast<std::size_t>(columns_));
        keep_even_entries(spins_);
        keep_even_entries(sfac_);
        // With limit 4, indices 0 1 2 3 become 0 2 at stride 2; 4 and 6 refill it, leaving 0 4 at
        // stride 4.
        stride_ *= 2;
    }
}

void MeasurementSeries::reserve(std::int64_t measurements) {
    const auto n = static_cast<std::size_t>(capacity(measurements, limit_));
    bonds_.reserve(n * static_cast<std::size_t>(columns_));
    spins_.reserve(n);
    sfac_.reserve(n);
}

// The smallest power of two under which fewer than `limit` entries are kept.
std::int64_t MeasurementSeries::stride_after(std::int64_t measured, std::int64_t limit) {
    // Reaching the limit already thins, hence >= below: 7 measured at limit 4 still make 4 entries
    // at stride 2, so the stride is 4.
    std::int64_t stride = 1;
    if (limit <= 0) return stride;
    while (ceil_div(measured, stride) >= limit) stride *= 2;
    return stride;
}

std::int64_t MeasurementSeries::size_after(std::int64_t measured, std::int64_t limit) {
    return ceil_div(measured, stride_after(measured, limit));
}

std::int64_t MeasurementSeries::capacity(std::int64_t measurements, std::int64_t limit) {
    // The full limit, since push() appends the last entry before it thins.
    return limit > 0 ? std::min(measurements, limit) : measurements;
}

void MeasurementSeries::restore(std::int64_t stride, std::vector<std::int64_t> bonds, std::vector<std::int64_t> spins,
                                std::vector<float> sfac) {
    // Checked before any member changes, so a throw leaves the series as it was.
    if (stride < 1 || bonds.size() != spins.size() * static_cast<std::size_t>(columns_) || sfac.size() != spins.size()) {
        throw std::invalid_argument("the saved series do not fit together");
    }
    stride_ = stride;
    // into the vectors reserved for the whole run
    bonds_.assign(bonds.begin(), bonds.end());
    spins_.assign(spins.begin(), spins.end());
    sfac_.assign(sfac.begin(), sfac.end());
}

}  // namespace quenlat
