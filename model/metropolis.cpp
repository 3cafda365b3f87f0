// Single-spin-flip Metropolis run at one temperature.
#include <cmath>

#include "ising2d.hpp"

namespace quenlat {

bool Ising2D::snapshot_due(int step, int snapshot_interval) const {
    // An interval of 0 can never be due; the remainder is not taken by zero.
    return save_configs && !snapshot_dir.empty() && snapshot_interval != 0 &&
           step % snapshot_interval == 0;
}

// One attempt written plainly, with the double comparison: the reference
// that metropolis_attempts() must reproduce bit for bit.
void Ising2D::attempt_spin_flip() {
    const int site = site_dist(rng);
    const Neighbours nb = torus.of(site);
    const int s = spins[static_cast<std::size_t>(site)];
    const int h = spins[nb.right] + spins[nb.left] + spins[nb.down] + spins[nb.up];
    const int dE = 2 * s * h;
    // The unit real is drawn on every attempt, also when the flip is certain,
    // so that the stream position does not depend on the configuration.
    const double u = unit_dist(rng);
    if (acceptance[static_cast<std::size_t>((dE + 8) / 4)] > u) {
        spins[static_cast<std::size_t>(site)] = static_cast<std::int8_t>(-s);
        energy += static_cast<double>(dE);
    }
}

namespace {

// The draws of one attempt, made ahead of the attempt that uses them.
struct Draws {
    int site;
    std::uint64_t x;
};

// `count` attempts, each the same draws and decision as attempt_spin_flip():
// the site quotient by an exact reciprocal, the acceptance test on the 64
// bits behind the unit real (fast_draws.hpp), and no branch on the outcome.
// Works on copies of the engine and constants: spin stores are char stores,
// which may alias anything, and would force them back to memory each time.
//
// The draws never depend on the spins, so on lattices larger than the
// first-level cache they are made kAhead attempts early, in stream order,
// and the rows the attempt will read are prefetched meanwhile.
// Returns the sum of the accepted energy changes.
template <class Geometry, bool Prefetch>
std::int64_t run_attempts(pcg32 &rng, std::int8_t *sp, int count, const FastSiteDraw draw,
                          const Geometry geometry, const UnitThreshold (&accept)[5]) {
    constexpr int kAhead = 16;  // a power of two
    pcg32 engine = rng;
    UnitThreshold thresholds[5];
    for (int k = 0; k < 5; ++k) thresholds[k] = accept[k];
    Draws ahead[kAhead];
    const auto draw_ahead = [&](Draws &d) {
        d.site = static_cast<int>(draw(engine));
        d.x = unit_bits(engine);
        const Neighbours nb = geometry.of(d.site);
        __builtin_prefetch(sp + d.site, 1);
        __builtin_prefetch(sp + nb.down);
        __builtin_prefetch(sp + nb.up);
    };
    if (Prefetch) {
        for (int a = 0; a < count && a < kAhead; ++a) draw_ahead(ahead[a]);
    }
    std::int64_t flips[5] = {0, 0, 0, 0, 0};  // accepted flips per energy change
    for (int a = 0; a < count; ++a) {
        Draws d;
        if (Prefetch) {
            d = ahead[a & (kAhead - 1)];
            if (a + kAhead < count) draw_ahead(ahead[a & (kAhead - 1)]);
        } else {
            d.site = static_cast<int>(draw(engine));
            d.x = unit_bits(engine);
        }
        const Neighbours nb = geometry.of(d.site);
        const int s = sp[static_cast<std::uint32_t>(d.site)];
        const int sh = s * (sp[static_cast<std::uint32_t>(nb.right)] + sp[static_cast<std::uint32_t>(nb.left)] +
                            sp[static_cast<std::uint32_t>(nb.down)] + sp[static_cast<std::uint32_t>(nb.up)]);
        const std::uint32_t k = static_cast<std::uint32_t>(sh + 4) >> 1;  // (dE + 8) / 4, dE = 2 s h
        const std::uint64_t flip = thresholds[k].accepts(d.x);
        // -1 and +1 differ in every bit but the lowest: XOR with 0xFE negates.
        sp[static_cast<std::uint32_t>(d.site)] = static_cast<std::int8_t>(s ^ (0xFE & -flip));
        flips[k] += flip;
    }
    rng = engine;
    return 4 * (flips[3] - flips[1]) + 8 * (flips[4] - flips[0]);
}

}  // namespace

void Ising2D::metropolis_attempts(int count, const UnitThreshold (&accept)[5]) {
    std::int8_t *sp = spins.data();
    const bool large = N > (1 << 15);  // beyond the first-level data cache
    std::int64_t dE_sum;
    if (PowerOfTwoTorus::fits(L)) {
        const PowerOfTwoTorus g(L);
        dE_sum = large ? run_attempts<PowerOfTwoTorus, true>(rng, sp, count, fast_site, g, accept)
                       : run_attempts<PowerOfTwoTorus, false>(rng, sp, count, fast_site, g, accept);
    } else {
        dE_sum = large ? run_attempts<Torus, true>(rng, sp, count, fast_site, torus, accept)
                       : run_attempts<Torus, false>(rng, sp, count, fast_site, torus, accept);
    }
    // Energies are integers far below 2^53: summing the changes first and
    // adding once gives the same double as adding them one by one.
    energy += static_cast<double>(dE_sum);
}

void Ising2D::do_step_metropolis(double T, int N_steps, int equ_N, int snapshot_interval) {
    require_neighbors("do_step_metropolis");
    acceptance.resize(5);
    UnitThreshold accept[5];
    for (int dE = -8; dE <= 8; dE += 4) {
        const std::size_t k = static_cast<std::size_t>((dE + 8) / 4);
        acceptance[k] = dE <= 0 ? 1.0 : std::exp(static_cast<double>(-dE) / T);
        accept[k] = UnitThreshold(acceptance[k]);
    }

    // Equilibration in chunks of at most N attempts, so that the hook is
    // called regularly; the attempts and their order are unchanged.
    for (int done = 0; done < equ_N;) {
        const int chunk = equ_N - done < N ? equ_N - done : N;
        metropolis_attempts(chunk, accept);
        done += chunk;
        if (between_steps) between_steps();
    }

    MeasurementSums sums(L);
    for (int i = 0; i < N_steps; ++i) {
        metropolis_attempts(N, accept);
        accumulate_measurement(sums);
        if (snapshot_due(i, snapshot_interval)) save_snapshot(i);
        if (between_steps) between_steps();
    }
    finalize_observables(sums, N_steps, T);
}

}  // namespace quenlat
