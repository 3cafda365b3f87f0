// Wolff single-cluster run at one temperature.
#include <cmath>
#include <vector>

#include "ising2d.hpp"

namespace quenlat {

void Ising2D::flip_wolff_cluster(double p_add) {
    std::vector<bool> marked(static_cast<std::size_t>(N), false);
    std::vector<int> stack;

    const int seed_site = site_dist(rng);
    const std::int8_t a = spins[static_cast<std::size_t>(seed_site)];
    const std::int8_t flipped = static_cast<std::int8_t>(-a);
    stack.push_back(seed_site);
    marked[static_cast<std::size_t>(seed_site)] = true;

    // Depth first, flipping on pop: the order of the random draws depends on
    // this discipline, so it is part of the trajectory's definition.
    while (!stack.empty()) {
        const int site = stack.back();
        stack.pop_back();
        spins[static_cast<std::size_t>(site)] = flipped;
        for (int k = 0; k < 4; ++k) {
            const int nb = neighbors[4 * static_cast<std::size_t>(site) + k];
            if (marked[static_cast<std::size_t>(nb)] || spins[static_cast<std::size_t>(nb)] != a) continue;
            if (p_add > unit_dist(rng)) {
                stack.push_back(nb);
                marked[static_cast<std::size_t>(nb)] = true;
            }
        }
    }
    energy = compute_energy();
}

void Ising2D::do_step_wolff(double T, int N_steps, int snapshot_interval) {
    const double p_add = 1.0 - std::exp(-2.0 / T);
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
