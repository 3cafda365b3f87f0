// Wolff single-cluster run at one temperature.
#include <cmath>
#include <cstring>

#include "ising2d.hpp"

namespace quenlat {

void Ising2D::prepare_cluster_scratch(double p_add) {
    if (cluster_marks.size() != static_cast<std::size_t>(N)) {
        cluster_marks.assign(static_cast<std::size_t>(N), 0);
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
    // Local copies: spin and mark stores are char stores, which may alias
    // anything, and would force the engine state back to memory each time.
    pcg32 engine = rng;
    const FastSiteDraw draw = fast_site;
    const Torus geometry = torus;
    const UnitThreshold join = join_threshold;
    std::int8_t *sp = spins.data();
    std::uint8_t *marked = cluster_marks.data();
    int *stack = cluster_stack.data();
    int *sites = cluster_sites.data();

    const int seed_site = static_cast<int>(draw(engine));
    const std::int8_t a = sp[seed_site];
    const std::int8_t flipped = static_cast<std::int8_t>(-a);
    int top = 0, size = 0;
    stack[top++] = seed_site;
    sites[size++] = seed_site;
    marked[seed_site] = 1;

    // Depth first, flipping on pop: the order of the random draws depends on
    // this discipline, so it is part of the trajectory's definition. A
    // neighbour is examined (one unit real) when unmarked and still of spin
    // a; it joins with probability p_add. The slot past the top is written
    // whether or not it joins, which needs no branch on the draw.
    while (top > 0) {
        const int site = stack[--top];
        sp[site] = flipped;
        const Neighbours nb = geometry.of(site);
        for (const int n : {nb.right, nb.left, nb.down, nb.up}) {
            if (marked[n] || sp[n] != a) continue;
            const std::uint64_t joins = join.accepts(unit_bits(engine));
            stack[top] = n;
            sites[size] = n;
            marked[n] = static_cast<std::uint8_t>(joins);
            top += static_cast<int>(joins);
            size += static_cast<int>(joins);
        }
    }
    rng = engine;

    // Only bonds across the cluster's boundary change: each was -a*s_j and is
    // now +a*s_j, for s_j the unchanged outside spin, seen once from the
    // inside and once from the outside. Integer energies keep this exact.
    std::int64_t outside = 0;
    for (int c = 0; c < size; ++c) {
        const Neighbours nb = geometry.of(sites[c]);
        for (const int n : {nb.right, nb.left, nb.down, nb.up}) outside += marked[n] ? 0 : sp[n];
    }
    for (int c = 0; c < size; ++c) marked[sites[c]] = 0;
    energy += static_cast<double>(2 * a * outside);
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
