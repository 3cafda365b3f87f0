// The series of a run's measurements, for reweighting and for analyses of
// the user's own: the bond energy in units of the couplings and the spin sum
// M (exact integers) and S(k_min), of every measurement, or with a limit of at
// most `limit` of them, evenly spaced: when the limit is reached every other
// entry is dropped and the stride doubles, so that a long run keeps a
// bounded, still exact sample. Which measurements are kept depends only on
// their index and the limit, so a run cut, resumed or extended keeps the
// entries of one made in one go.
#pragma once

#include <cstdint>
#include <vector>

namespace quenlat {

// The bond energy of a measurement is `columns` integers -sum s_i s_j: over
// every bond where all bonds have one coupling J (E_bonds = J * column),
// else over the bonds of each direction (E_bonds = sum_d J_d column_d);
// series_couplings() (run_settings.hpp) gives those J.
class MeasurementSeries {
public:
    // limit: 0 for every measurement, else even and >= 2.
    explicit MeasurementSeries(std::int64_t limit = 0, int columns = 1) : limit_(limit), columns_(columns) {}

    std::int64_t limit() const { return limit_; }
    int columns() const { return columns_; }
    std::int64_t stride() const { return stride_; }
    std::size_t size() const { return spins_.size(); }
    // Whether measurement `index` (from 0) is kept.
    bool due(std::int64_t index) const { return index % stride_ == 0; }
    // Adds a due measurement (its `columns` bond energies); allocates nothing
    // once reserve() has run.
    void push(const std::int64_t *bond_energy, std::int64_t spin_sum, float structure_factor);
    // Room for a run of `measurements` measurements: address space only.
    void reserve(std::int64_t measurements);

    // size() rows of columns() entries.
    const std::vector<std::int64_t> &bond_energy() const { return bonds_; }
    const std::vector<std::int64_t> &spin_sum() const { return spins_; }
    const std::vector<float> &structure_factor() const { return sfac_; }

    // Where a series stands after `measured` measurements: its stride and entries.
    static std::int64_t stride_after(std::int64_t measured, std::int64_t limit);
    static std::int64_t size_after(std::int64_t measured, std::int64_t limit);
    // The most entries a run of `measurements` measurements holds at once.
    static std::int64_t capacity(std::int64_t measurements, std::int64_t limit);
    static constexpr std::uint64_t bytes_per_entry(int columns) {
        return (static_cast<std::uint64_t>(columns) + 1) * sizeof(std::int64_t) + sizeof(float);
    }

    // Whole state, for saving and restoring a run.
    void restore(std::int64_t stride, std::vector<std::int64_t> bonds, std::vector<std::int64_t> spins,
                 std::vector<float> sfac);

private:
    std::int64_t limit_;
    int columns_;
    std::int64_t stride_ = 1;
    std::vector<std::int64_t> bonds_, spins_;
    std::vector<float> sfac_;
};

}  // namespace quenlat
