// Wolff single-cluster run at one temperature.
#include <cmath>
#include <cstring>

#include "ising2d.hpp"

namespace quenlat {

namespace {

// While a cluster grows, a site that has joined it holds its spin XOR this
// bit (+-65 instead of +-1): one byte answers both "joined?" and "spin?",
// and the marks need no array of their own. Every joined site is set to the
// flipped spin when the cluster is complete.
constexpr std::int8_t kJoined = 0x40;

// Grows and flips one cluster; returns the energy change. Works on copies of
// the engine and constants: spin stores are char stores, which may alias
// anything, and would force them back to memory each time.
template <class Geometry>
std::int64_t grow_and_flip(pcg32 &rng, std::int8_t *sp, int *stack, int *sites, int &size,
                           const FastSiteDraw draw, const Geometry geometry, const UnitThreshold join) {
    pcg32 engine = rng;
    const int seed_site = static_cast<int>(draw(engine));
    const std::int8_t a = sp[seed_site];
    const std::int8_t joined = static_cast<std::int8_t>(a ^ kJoined);
    int top = 0;
    size = 0;
    stack[top++] = seed_site;
    sites[size++] = seed_site;
    sp[seed_site] = joined;

    // Depth first: the order of the random draws depends on this discipline,
    // so it is part of the trajectory's definition. A neighbour still of spin
    // a and not yet joined is examined with one unit real and joins with
    // probability p_add. A site is marked when pushed and counts as flipped
    // from then on for every later test, exactly as flipping it when popped:
    // either way it is never examined again. The slot past the top is
    // written whether or not the neighbour joins, so no branch on the draw.
    while (top > 0) {
        const Neighbours nb = geometry.of(stack[--top]);
        for (const int n : {nb.right, nb.left, nb.down, nb.up}) {
            if (sp[n] != a) continue;
            const std::uint64_t joins = join.accepts(unit_bits(engine));
            stack[top] = n;
            sites[size] = n;
            sp[n] = static_cast<std::int8_t>(a ^ (kJoined & -static_cast<std::int8_t>(joins)));
            top += static_cast<int>(joins);
            size += static_cast<int>(joins);
        }
    }
    rng = engine;

    // Only bonds across the boundary change: each was -a*s_j and is now
    // +a*s_j, for s_j the unchanged outside spin, seen once from each end.
    // Outside spins are the bytes +-1; joined ones are +-65.
    std::int64_t outside = 0;
    for (int c = 0; c < size; ++c) {
        const Neighbours nb = geometry.of(sites[c]);
        for (const int n : {nb.right, nb.left, nb.down, nb.up}) outside += (sp[n] == 1) - (sp[n] == -1);
    }
    const std::int8_t flipped = static_cast<std::int8_t>(-a);
    for (int c = 0; c < size; ++c) sp[sites[c]] = flipped;
    return 2 * a * outside;
}

}  // namespace

void Ising2D::prepare_cluster_scratch(double p_add) {
    if (cluster_stack.size() != static_cast<std::size_t>(N)) {
        cluster_stack.assign(static_cast<std::size_t>(N), 0);
        cluster_sites.assign(static_cast<std::size_t>(N), 0);
    }
    // The threshold takes a bisection: make it once per bond probability.
    if (!join_ready || std::memcmp(&join_p_add, &p_add, sizeof p_add) != 0) {
        join_threshold = UnitThreshold(p_add);
        join_p_add = p_add;
        join_ready = true;
    }
}

void Ising2D::flip_wolff_cluster(double p_add) {
    prepare_cluster_scratch(p_add);
    std::int8_t *sp = spins.data();
    int *stack = cluster_stack.data();
    int *sites = cluster_sites.data();
    const std::int64_t dE =
        PowerOfTwoTorus::fits(L)
            ? grow_and_flip(rng, sp, stack, sites, last_cluster_size, fast_site, PowerOfTwoTorus(L),
                            join_threshold)
            : grow_and_flip(rng, sp, stack, sites, last_cluster_size, fast_site, torus, join_threshold);
    // Integer energies far below 2^53: the update is exact.
    energy += static_cast<double>(dE);
}

void Ising2D::do_step_wolff(double T, int N_steps, int snapshot_interval) {
    require_neighbors("do_step_wolff");
    const double p_add = 1.0 - std::exp(-2.0 / T);
    // The clusters update the energy incrementally, so start from the truth
    // whatever the stored value was.
    energy = compute_energy();
    for (int c = 0; c < 200; ++c) {
        flip_wolff_cluster(p_add);
        if (between_steps) between_steps();
    }
    energy = compute_energy();

    MeasurementSums sums(L);
    for (int i = 0; i < N_steps; ++i) {
        flip_wolff_cluster(p_add);
        accumulate_measurement(sums);
        if (snapshot_due(i, snapshot_interval)) save_snapshot(i);
        if (between_steps) between_steps();
    }
    finalize_observables(sums, N_steps, T);
}

}  // namespace quenlat
