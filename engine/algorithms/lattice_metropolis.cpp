// Random-site Metropolis on any lattice with any couplings and field. An
// attempt draws a site and a unit real from the run's pcg32 stream; the
// energy change of flipping s_i is 2 s_i (sum_k J_k s_k + h), fixed by which
// of the site's slots hold a spin equal to it and by its sign: one acceptance
// threshold per such pattern, 2^(z+1) of them, made once.
#include <cmath>
#include <vector>

#include "engine/algorithms/lattice_spins.hpp"
#include "model/fast_draws.hpp"

namespace quenlat {

namespace {

// Pattern of site i: bit k set where slot k holds a spin equal to s_i, bit Z where s_i = +1.
template <int Z>
struct Attempts {
    const std::int32_t *neighbours;
    const UnitThreshold *accept;
    FastSiteDraw draw;

    // `count` attempts; slot_change[k] gains sum over flips of s_i s_k before
    // the flip, spin_change the change of the spin sum.
    void run(pcg32 &rng, std::int8_t *sp, std::int64_t count, std::int64_t (&slot_change)[Z],
             std::int64_t &spin_change) const {
        pcg32 engine = rng;  // a copy: spin stores may alias anything
        for (std::int64_t a = 0; a < count; ++a) {
            const std::uint32_t site = draw(engine);
            const std::uint64_t x = unit_bits(engine);
            const std::int32_t *nb = neighbours + static_cast<std::size_t>(site) * Z;
            const std::int8_t s = sp[site];
            unsigned pattern = static_cast<unsigned>(s > 0) << Z;
            for (int k = 0; k < Z; ++k) pattern |= static_cast<unsigned>(sp[nb[k]] == s) << k;
            const std::uint64_t flip = accept[pattern].accepts(x);
            sp[site] = static_cast<std::int8_t>(s ^ (0xFE & -flip));
            for (int k = 0; k < Z; ++k) slot_change[k] += static_cast<std::int64_t>(flip) * (2 * static_cast<int>(pattern >> k & 1) - 1);
            spin_change -= static_cast<std::int64_t>(flip) * 2 * s;
        }
        rng = engine;
    }
};

class LatticeMetropolis final : public OnLatticeSpins {
public:
    explicit LatticeMetropolis(const RunSettings &s) : OnLatticeSpins(s), accept_(std::size_t{2} << z()) {
        for (unsigned pattern = 0; pattern < accept_.size(); ++pattern) {
            const double sign = (pattern >> z()) & 1 ? 1.0 : -1.0;
            double dE = 2.0 * sign * s.h;
            for (int k = 0; k < z(); ++k) dE += 2.0 * state_.slot_coupling(k) * ((pattern >> k & 1) ? 1.0 : -1.0);
            accept_[pattern] = UnitThreshold(dE <= 0.0 ? 1.0 : std::exp(-dE / s.T));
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
    std::vector<UnitThreshold> accept_;  // by pattern

    int z() const { return state_.lattice().coordination(); }

    template <int Z>
    void attempts(std::int64_t n) {
        const Attempts<Z> a{state_.lattice().neighbour_table().data(), accept_.data(), FastSiteDraw(state_.sites())};
        std::int64_t slot_change[Z] = {}, spin_change = 0;
        a.run(state_.rng, state_.spins.data(), n * state_.sites(), slot_change, spin_change);
        // A flip turns s_i s_k into -s_i s_k: each slot's bond changes by -2 s_i s_k.
        for (int k = 0; k < Z; ++k) state_.bond_sums[state_.slot_direction(k)] -= 2 * slot_change[k];
        state_.spin_sum += spin_change;
    }
};

}  // namespace

std::unique_ptr<Algorithm> make_lattice_metropolis(const RunSettings &s) {
    return std::make_unique<LatticeMetropolis>(s);
}

}  // namespace quenlat
