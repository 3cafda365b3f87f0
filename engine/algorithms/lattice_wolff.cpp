// Wolff single-cluster updates on any lattice with any couplings, in steps
// of clusters_per_step clusters (wolff_schedule.hpp). A cluster grows from a
// random site through the satisfied bonds (J_b s_i s_j > 0), each joined with
// probability 1 - exp(-2 |J_b| / T): the growth probabilities of a cluster
// and of its flipped reverse then differ by exp(-dE_bonds / T), whatever the
// signs of the couplings. With a field h the grown cluster is flipped with
// probability min(1, exp(-2 h M_C / T)), M_C the sum of its spins before the
// flip, which balances the field's energy change (as the square's Wolff does).
//
// Sites of a cluster are marked apart from their spins: on a frustrated
// lattice two sites of one cluster can share an unsatisfied bond, which a
// flipped spin would make look satisfied.
#include <cmath>
#include <limits>
#include <vector>

#include "engine/algorithms/lattice_spins.hpp"
#include "engine/algorithms/wolff_schedule.hpp"
#include "model/fast_draws.hpp"

namespace quenlat {

namespace {

class LatticeWolff final : public OnLatticeSpins {
public:
    explicit LatticeWolff(const RunSettings &s)
        : OnLatticeSpins(s),
          T_(s.T),
          h_(s.h),
          schedule_(s, state_.sites()),
          draw_(state_.sites()),
          marked_(static_cast<std::size_t>(state_.sites()), 0),
          cluster_(static_cast<std::size_t>(state_.sites())) {
        const int z = state_.lattice().coordination();
        for (int k = 0; k < z; ++k) {
            const double J = state_.slot_coupling(k);
            satisfied_.push_back(static_cast<std::int8_t>((J > 0.0) - (J < 0.0)));  // s_i s_j of a satisfied bond
            join_.push_back(UnitThreshold(1.0 - std::exp(-2.0 * std::fabs(J) / s.T)));
        }
    }

    bool prepare_within(std::int64_t budget) override {
        return schedule_.prepare_within(budget, [this] { return one_cluster(); });
    }
    void run_units(std::int64_t n) override { run_within(n, std::numeric_limits<std::int64_t>::max(), state_.sites()); }
    Ran run_within(std::int64_t n, std::int64_t budget, std::int64_t) override {
        return schedule_.run_within(n, budget, [this] { return one_cluster(); });
    }

    void save(ByteWriter &w) const override {
        schedule_.save(w);
        OnLatticeSpins::save(w);
    }
    void restore(ByteReader &r, bool prepared) override {
        schedule_.restore(r, prepared);
        OnLatticeSpins::restore(r, prepared);
    }
    std::vector<AlgorithmFact> facts() const override { return schedule_.facts(); }

private:
    double T_, h_;
    WolffSchedule schedule_;
    FastSiteDraw draw_;
    std::vector<std::int8_t> satisfied_;  // per slot
    std::vector<UnitThreshold> join_;     // per slot
    std::vector<std::uint8_t> marked_;    // sites of the growing cluster
    std::vector<std::int32_t> cluster_;   // its sites, in the order they joined

    // Grows one cluster and flips it (or, with a field, may leave it); returns its size.
    std::int64_t one_cluster() {
        const int z = state_.lattice().coordination();
        const std::int32_t *table = state_.lattice().neighbour_table().data();
        std::int8_t *sp = state_.spins.data();
        std::int32_t *cluster = cluster_.data();
        std::uint8_t *marked = marked_.data();
        const std::int32_t first = static_cast<std::int32_t>(draw_(state_.rng));
        cluster[0] = first;
        marked[first] = 1;
        std::int64_t size = 1, spins = 0;
        std::int64_t boundary[LatticeSpins::kMaxDirections] = {};  // sum of s_i s_j over bonds leaving the cluster
        for (std::int64_t q = 0; q < size; ++q) {
            const std::int32_t i = cluster[q];
            const std::int32_t *nb = table + static_cast<std::size_t>(i) * z;
            for (int k = 0; k < z; ++k) {
                const std::int32_t j = nb[k];
                if (marked[j] || sp[i] * sp[j] != satisfied_[k] || !join_[k].accepts(unit_bits(state_.rng))) continue;
                marked[j] = 1;
                cluster[size++] = j;
            }
            spins += sp[i];
        }
        for (std::int64_t q = 0; q < size; ++q) {
            const std::int32_t i = cluster[q];
            const std::int32_t *nb = table + static_cast<std::size_t>(i) * z;
            for (int k = 0; k < z; ++k)
                if (!marked[nb[k]]) boundary[state_.slot_direction(k)] += sp[i] * sp[nb[k]];
        }
        const double field_dE = 2.0 * h_ * static_cast<double>(spins);  // -h M changes by 2 h M_C
        const bool flip = h_ == 0.0 || field_dE <= 0.0 || unit_real_of_bits(unit_bits(state_.rng)) < std::exp(-field_dE / T_);
        for (std::int64_t q = 0; q < size; ++q) {
            const std::int32_t i = cluster[q];
            marked[i] = 0;
            if (flip) sp[i] = static_cast<std::int8_t>(-sp[i]);
        }
        if (flip) {
            for (int d = 0; d < state_.directions(); ++d) state_.bond_sums[d] -= 2 * boundary[d];
            state_.spin_sum -= 2 * spins;
        }
        return size;
    }
};

}  // namespace

std::unique_ptr<Algorithm> make_lattice_wolff(const RunSettings &s) { return std::make_unique<LatticeWolff>(s); }

}  // namespace quenlat
