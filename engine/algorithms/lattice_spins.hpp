// The state the algorithms of every lattice and coupling share: the run's
// Lattice (neighbours and couplings per slot), its spins in the lattice's
// site order, a pcg32 stream seeded from the run's seed, and the exact
// totals kept as the spins flip: the bond sum sum s_i s_j of each bond
// direction and the spin sum. The energy is formed from the direction sums,
// -sum_d J_d B_d, so that it is exact up to one rounding per direction.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/algorithm.hpp"
#include "engine/algorithms/pcg32_block.hpp"
#include "engine/lattice/lattice.hpp"

namespace quenlat {

// Bytes per site the lattice's tables and the spins take (an estimate from
// above, for the memory check before anything is made).
double lattice_spins_bytes_per_site(const RunSettings &s);

class LatticeSpins {
public:
    static constexpr int kMaxDirections = 3;
    static constexpr int kMaxSlots = 6;  // the largest coordination number

    // The seed's random start (one draw of the stream per site).
    explicit LatticeSpins(const RunSettings &s);

    const Lattice &lattice() const { return lattice_; }
    int sites() const { return lattice_.sites(); }
    int directions() const { return lattice_.direction_count(); }
    // The direction of every slot: the same for every site of every kind
    // (checked when made), so a slot's coupling is one number per slot.
    int slot_direction(int slot) const { return slot_direction_[static_cast<std::size_t>(slot)]; }
    double slot_coupling(int slot) const { return lattice_.couplings()[static_cast<std::size_t>(slot_direction(slot))]; }

    Pcg32Block rng;
    std::vector<std::int8_t> spins;
    std::array<std::int64_t, kMaxDirections> bond_sums{};  // B_d
    std::int64_t spin_sum = 0;

    // -sum_d J_d B_d.
    double bond_energy() const;
    // The totals of `spins`, from scratch.
    void recount();
    // Replaces the spins (N of +1/-1; std::invalid_argument otherwise).
    void load(const std::vector<std::int8_t> &configuration);

    // pcg32's text form, the direction sums, the spin sum and the spins;
    // restore() refuses spins that are not +1/-1 and totals that are not theirs.
    // An algorithm that reads its draws ahead saves the engine at its first
    // unread draw (`engine`).
    void save(ByteWriter &w) const { save(w, rng); }
    void save(ByteWriter &w, const pcg32 &engine) const;
    void restore(ByteReader &r);

private:
    Lattice lattice_;
    std::vector<int> slot_direction_;
};

// The Algorithm surface over a LatticeSpins: totals, configuration and
// state. The algorithms read their draws through draws_, computed ahead in
// blocks of the state's engine; the state saved holds the engine at the
// first draw not read.
class OnLatticeSpins : public Algorithm {
public:
    static constexpr std::size_t kDrawBlock = 1024;  // in L1 with a step's other data

    explicit OnLatticeSpins(const RunSettings &s) : state_(s), draws_(kDrawBlock, LatticeSpins::kMaxSlots) {}

    std::int64_t bond_sum() const override;
    std::int64_t spin_sum() const override { return state_.spin_sum; }
    double bond_energy() const override { return state_.bond_energy(); }
    void direction_bond_sums(std::int64_t *out) const override;
    void write_configuration(std::int8_t *out) const override;
    void load_configuration(const std::vector<std::int8_t> &spins) override { state_.load(spins); }
    void save(ByteWriter &w) const override { state_.save(w, draws_.at(state_.rng)); }
    void restore(ByteReader &r, bool) override {
        state_.restore(r);
        draws_.drop();
    }

protected:
    LatticeSpins state_;
    DrawsAhead draws_;
};

// The general algorithms, for the registry's entries to make where the run
// is not the square lattice with J = 1.
std::unique_ptr<Algorithm> make_lattice_metropolis(const RunSettings &s);
std::unique_ptr<Algorithm> make_lattice_wolff(const RunSettings &s);
std::unique_ptr<Algorithm> make_lattice_swendsen_wang(const RunSettings &s);

}  // namespace quenlat
