// Random-site Metropolis on the run's Ising2D (other lattices and couplings:
// lattice_metropolis.cpp). Without a field a unit is N
// attempts of _quenlat's do_step_metropolis: the same pcg32 stream, start and
// fast attempt loop, so the bits are the same. A field h adds s h to each
// spin's local field: ten thresholds, one per (spin, neighbour sum).
#include <cmath>

#include "engine/algorithm.hpp"
#include "engine/algorithms/lattice_spins.hpp"
#include "engine/algorithms/lattice_state.hpp"

namespace quenlat {

namespace {

// The draws of attempt_spin_flip() (a site, then the 64 bits of a unit
// real), with the threshold of class (s n + 4) / 2 + 5 [s > 0]. Returns the
// change of the bond energy.
template <class Geometry>
std::int64_t field_attempts(pcg32 &rng, std::int8_t *sp, std::int64_t count, const FastSiteDraw draw,
                            const Geometry geometry, const UnitThreshold (&accept)[10]) {
    pcg32 engine = rng;  // a copy: spin stores may alias anything
    std::int64_t dE = 0;
    for (std::int64_t a = 0; a < count; ++a) {
        const auto site = static_cast<std::uint32_t>(draw(engine));
        const std::uint64_t x = unit_bits(engine);
        const Neighbours nb = geometry.of(static_cast<int>(site));
        const int s = sp[site];
        const int sn = s * (sp[static_cast<std::uint32_t>(nb.right)] + sp[static_cast<std::uint32_t>(nb.left)] +
                            sp[static_cast<std::uint32_t>(nb.down)] + sp[static_cast<std::uint32_t>(nb.up)]);
        const std::uint64_t flip = accept[(sn + 4) / 2 + 5 * (s > 0)].accepts(x);
        sp[site] = static_cast<std::int8_t>(s ^ (0xFE & -flip));  // -1 and +1 differ in all bits but the lowest
        dE += static_cast<std::int64_t>(flip) * 2 * sn;
    }
    rng = engine;
    return dE;
}

class RandomSiteMetropolis final : public OnIsing2D {
public:
    RandomSiteMetropolis(const RunSettings &s, Ising2D &lattice) : OnIsing2D(lattice), field_(s.h != 0.0) {
        lattice_.initialize_spins();  // a _quenlat run's start: same seed, same stream
        for (int dE = -8; dE <= 8; dE += 4) {
            accept_[(dE + 8) / 4] = UnitThreshold(dE <= 0 ? 1.0 : std::exp(static_cast<double>(-dE) / s.T));
        }
        for (int up = 0; up < 2 && field_; ++up) {
            for (int k = 0; k < 5; ++k) {
                const double dE = 2.0 * (static_cast<double>(2 * k - 4) + (up ? s.h : -s.h));
                field_accept_[k + 5 * up] = UnitThreshold(std::exp(-dE / s.T));
            }
        }
    }

    void run_units(std::int64_t n) override {
        const int N = lattice_.N;
        if (!field_) {
            for (std::int64_t u = 0; u < n; ++u) lattice_.metropolis_attempts(N, accept_);
            return;
        }
        std::int8_t *sp = lattice_.spins.data();
        const std::int64_t count = n * N;
        const std::int64_t dE = PowerOfTwoTorus::fits(lattice_.L)
                                    ? field_attempts(lattice_.rng, sp, count, lattice_.fast_site,
                                                     PowerOfTwoTorus(lattice_.L), field_accept_)
                                    : field_attempts(lattice_.rng, sp, count, lattice_.fast_site, lattice_.torus,
                                                     field_accept_);
        lattice_.energy += static_cast<double>(dE);  // integers far below 2^53: exact
    }

private:
    bool field_;
    UnitThreshold accept_[5];         // by (dE + 8) / 4, without field
    UnitThreshold field_accept_[10];  // by (s n + 4) / 2 + 5 [s > 0]
};

}  // namespace

std::unique_ptr<Algorithm> make_random_site_metropolis(const RunSettings &s, Ising2D *lattice) {
    if (!unit_square(s)) return make_lattice_metropolis(s);
    return std::make_unique<RandomSiteMetropolis>(s, *lattice);
}

}  // namespace quenlat
