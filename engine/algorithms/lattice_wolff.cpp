// Wolff single-cluster updates on any lattice with any couplings, in steps
// of clusters_per_step clusters (wolff_schedule.hpp). A cluster grows from a
// random site through the satisfied bonds (J_b s_i s_j > 0), each joined with
// probability 1 - exp(-2 |J_b| / T): the growth probabilities of a cluster
// and of its flipped reverse then differ by exp(-dE_bonds / T), whatever the
// signs of the couplings. With a field h the grown cluster is flipped with
// probability min(1, exp(-2 h M_C / T)), M_C the sum of its spins before the
// flip, which balances the field's energy change (as the square's Wolff does).
//
// The draws, 32-bit outputs of the run's pcg32 stream: the seed site as
// FastSiteDraw draws it; then the bond tests in the order of the growth:
// sites leave a first-in first-out queue that starts with the seed site, and
// each looks at its slots in order; a neighbour not yet in the cluster whose
// bond is satisfied takes the next output r and joins the back of the queue
// iff r < ceil(p_b 2^32) (acceptance_threshold.hpp); with a field, where
// 2 h M_C > 0, one more output r flips the cluster iff
// r < ceil(exp(-2 h M_C / T) 2^32).
#include <cmath>
#include <limits>
#include <vector>

#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/lattice_spins.hpp"
#include "engine/algorithms/wolff_schedule.hpp"
#include "model/fast_draws.hpp"

namespace quenlat {

namespace {

// While a cluster grows, a site that has joined holds its spin XOR kJoined,
// and once it has looked at its neighbours its spin XOR kLooked. The sign bit
// is the spin either way, and the tests compare a byte with +-1, which no
// marked byte equals: so no mark array needs clearing, and on a frustrated
// lattice a site of the cluster never looks like a satisfied neighbour.
constexpr std::int8_t kJoined = 0x40;
constexpr std::int8_t kLooked = 0x20;

class LatticeWolff final : public OnLatticeSpins {
public:
    explicit LatticeWolff(const RunSettings &s)
        : OnLatticeSpins(s),
          T_(s.T),
          h_(s.h),
          schedule_(s, state_.sites()),
          site_(state_.sites()),
          queue_(static_cast<std::size_t>(state_.sites()) + 1) {
        for (int k = 0; k < state_.lattice().coordination(); ++k) {
            const double J = state_.slot_coupling(k);
            against_[k] = static_cast<std::int8_t>(J < 0.0 ? 0xFE : 0);  // s ^ 0xFE = -s
            join_[k] = draws_below(1.0 - std::exp(-2.0 * std::fabs(J) / s.T));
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
    FastSiteDraw site_;
    std::int8_t against_[LatticeSpins::kMaxSlots] = {};  // per slot: XOR turning s_i into the satisfied s_j
    std::uint64_t join_[LatticeSpins::kMaxSlots] = {};   // per slot: ceil(p 2^32)
    std::vector<std::int32_t> queue_;  // the cluster's sites, in the order they joined, and one slot past them

    // Grows one cluster and flips it (or, with a field, may leave it); returns its size.
    std::int64_t one_cluster() {
        switch (state_.lattice().coordination()) {
            case 3: return grow_and_flip<3>();
            case 4: return grow_and_flip<4>();
            case 6: return grow_and_flip<6>();
            default: throw std::logic_error("no Wolff clusters for this coordination number");
        }
    }

    // Everything the loop touches is in locals: spin stores are char stores,
    // which may alias anything and would force members back to memory.
    template <int Z>
    std::int64_t grow_and_flip() {
        Pcg32Block &engine = state_.rng;
        struct Outputs {
            DrawsAhead &d;
            Pcg32Block &e;
            std::uint32_t operator()() { return d.one(e); }
        } outputs{draws_, engine};
        const std::int32_t seed = static_cast<std::int32_t>(site_(outputs));
        const std::int32_t *table = state_.lattice().neighbour_table().data();
        std::int8_t *sp = state_.spins.data();
        std::int32_t *queue = queue_.data();
        std::int8_t against[Z];
        std::uint64_t join[Z];
        std::int64_t marked[Z] = {};  // per slot: 0x20 times the looks that count -s_i s_j (below)
        for (int k = 0; k < Z; ++k) against[k] = against_[k], join[k] = join_[k];
        const std::uint32_t *next = draws_.next, *end = draws_.end;
        std::int64_t spins = 0;  // M_C
        std::int32_t head = 0, tail = 1;
        queue[0] = seed;
        sp[seed] = static_cast<std::int8_t>(sp[seed] ^ kJoined);
        // No branch on a neighbour's spin, which is as good as random near
        // T_c: a draw is read always and taken (the pointer moved on) only
        // for a satisfied neighbour not yet joined; the byte is stored back,
        // changed only if it joins; the slot past the tail is written
        // either way. XOR s_i, a byte seen is 0 or 0x40 (spin s_i, out or
        // joined), 0xFE or 0xBE (spin -s_i), 0x20 or 0xDE (looked, spin s_i
        // or -s_i): bit 0x20 is set just where s_i s_j is -1 or the bond is
        // the second look at an interior bond (from its later end), so that
        // per slot the looks of the boundary bonds sum s_i s_j to
        // |C| - 2 marked / 0x20, the interior bonds' two looks cancelling.
        for (;;) {
            for (; head < tail && end - next >= Z; ++head) {
                const std::int32_t i = queue[head];
                const std::int8_t s = static_cast<std::int8_t>(sp[i] ^ kJoined);
                sp[i] = static_cast<std::int8_t>(s ^ kLooked);
                spins += s;
                const std::int32_t *nb = table + static_cast<std::size_t>(i) * Z;
                for (int k = 0; k < Z; ++k) {
                    const std::int32_t j = nb[k];
                    const std::int8_t b = sp[j];
                    marked[k] += (b ^ s) & 0x20;
                    const std::uint32_t same = b == (s ^ against[k]);
                    const std::uint32_t joins = same & static_cast<std::uint32_t>(*next < join[k]);
                    next += same;
                    queue[tail] = j;
                    sp[j] = static_cast<std::int8_t>(b ^ (kJoined & -static_cast<std::int8_t>(joins)));
                    tail += static_cast<std::int32_t>(joins);
                }
            }
            if (head == tail) break;
            draws_.next = next;
            draws_.refill(engine);
            next = draws_.next;
            end = draws_.end;
        }
        draws_.next = next;

        const std::int64_t size = tail;
        const double field_dE = 2.0 * h_ * static_cast<double>(spins);  // -h M changes by 2 h M_C
        const bool flip = !(field_dE > 0.0) || outputs() < acceptance_count(field_dE, T_);
        const std::int8_t sign = flip ? -1 : 1;
        for (std::int32_t q = 0; q < tail; ++q) {
            const std::int32_t i = queue[q];
            sp[i] = static_cast<std::int8_t>(sign * (sp[i] ^ kLooked));
        }
        if (flip) {
            // each boundary bond's s_i s_j turns into -s_i s_j
            for (int k = 0; k < Z; ++k) state_.bond_sums[state_.slot_direction(k)] -= 2 * (size - 2 * (marked[k] / 0x20));
            state_.spin_sum -= 2 * spins;
        }
        return size;
    }
};

}  // namespace

std::unique_ptr<Algorithm> make_lattice_wolff(const RunSettings &s) { return std::make_unique<LatticeWolff>(s); }

}  // namespace quenlat
