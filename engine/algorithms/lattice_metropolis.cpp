// Random-site Metropolis on any lattice with any couplings and field. An
// attempt reads 32-bit outputs of the run's pcg32 stream: the site as
// FastSiteDraw draws it, then r, and flips iff r < ceil(exp(-dE / T) 2^32)
// (acceptance_threshold.hpp). The energy change of flipping s_i is
// 2 s_i (sum_k J_k s_k + h), fixed by which of the site's slots hold a spin
// equal to it and by its sign: one threshold per such pattern, 2^(z+1) of
// them, made once.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/lattice_spins.hpp"
#include "model/fast_draws.hpp"

namespace quenlat {

namespace {

// Pattern of site i: bit k set where slot k holds a spin equal to s_i, bit Z where s_i = +1.
template <int Z>
struct Attempts {
    const std::int32_t *neighbours;
    const std::uint64_t *accept;  // by pattern
    FastSiteDraw draw;

    // `count` attempts; flips[pattern] counts the flips of each pattern.
    void run(Pcg32Block &engine, DrawsAhead &draws, std::int8_t *sp, std::int64_t count, std::int64_t *flips) const {
        // the unread draws in locals: spin stores may alias anything
        const std::uint32_t *next = draws.next, *end = draws.end;
        const auto output = [&] {
            if (next == end) {
                draws.next = next;
                draws.refill(engine);
                next = draws.next;
                end = draws.end;
            }
            return *next++;
        };
        for (std::int64_t a = 0; a < count; ++a) {
            const std::uint32_t site = draw(output);
            const std::uint32_t r = output();
            const std::int32_t *nb = neighbours + static_cast<std::size_t>(site) * Z;
            const std::int8_t s = sp[site];
            unsigned pattern = static_cast<unsigned>(s > 0) << Z;
            for (int k = 0; k < Z; ++k) pattern |= static_cast<unsigned>(sp[nb[k]] == s) << k;
            const std::uint64_t flip = r < accept[pattern];
            sp[site] = static_cast<std::int8_t>(s ^ (0xFE & -flip));  // -1 and +1 differ in all bits but the lowest
            flips[pattern] += static_cast<std::int64_t>(flip);
        }
        draws.next = next;
    }
};

class LatticeMetropolis final : public OnLatticeSpins {
public:
    explicit LatticeMetropolis(const RunSettings &s) : OnLatticeSpins(s), accept_(std::size_t{2} << z()), flips_(accept_.size()) {
        for (unsigned pattern = 0; pattern < accept_.size(); ++pattern) {
            const double sign = (pattern >> z()) & 1 ? 1.0 : -1.0;
            double dE = 2.0 * sign * s.h;
            for (int k = 0; k < z(); ++k) dE += 2.0 * state_.slot_coupling(k) * ((pattern >> k & 1) ? 1.0 : -1.0);
            accept_[pattern] = acceptance_count(dE, s.T);  // every draw where dE <= 0
        }
    }

    void run_units(std::int64_t n) override {
        switch (z()) {
            case 3: return attempts<3>(n);
            case 4: return attempts<4>(n);
            case 6: return attempts<6>(n);
            default: throw std::logic_error("no Metropolis attempts for this coordination number");
        }
    }

private:
    std::vector<std::uint64_t> accept_;  // by pattern: the draws that flip
    std::vector<std::int64_t> flips_;    // by pattern: the flips of one call, made once

    int z() const { return state_.lattice().coordination(); }

    template <int Z>
    void attempts(std::int64_t n) {
        const Attempts<Z> a{state_.lattice().neighbour_table().data(), accept_.data(), FastSiteDraw(state_.sites())};
        std::vector<std::int64_t> &flips = flips_;
        std::fill(flips.begin(), flips.end(), 0);
        a.run(state_.rng, draws_, state_.spins.data(), n * state_.sites(), flips.data());
        // A flip of pattern p turns s_i s_k into -s_i s_k: slot k's bond
        // changes by -2 where bit k is set (s_k = s_i), +2 where it is not.
        for (unsigned p = 0; p < flips.size(); ++p) {
            for (int k = 0; k < Z; ++k) state_.bond_sums[state_.slot_direction(k)] -= 2 * flips[p] * ((p >> k & 1) ? 1 : -1);
            state_.spin_sum -= 2 * flips[p] * ((p >> Z & 1) ? 1 : -1);
        }
    }
};

}  // namespace

std::unique_ptr<Algorithm> make_lattice_metropolis(const RunSettings &s) {
    return std::make_unique<LatticeMetropolis>(s);
}

}  // namespace quenlat
