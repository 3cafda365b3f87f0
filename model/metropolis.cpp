// Single-spin-flip Metropolis run at one temperature.
#include <cmath>

#include "ising2d.hpp"

namespace quenlat {

bool Ising2D::snapshot_due(int step, int snapshot_interval) const {
    // An interval of 0 can never be due; the remainder is not taken by zero.
    return save_configs && !snapshot_dir.empty() && snapshot_interval != 0 &&
           step % snapshot_interval == 0;
}

void Ising2D::attempt_spin_flip() {
    const int site = site_dist(rng);
    const int *nb = &neighbors[4 * static_cast<std::size_t>(site)];
    const int s = spins[static_cast<std::size_t>(site)];
    const int h = spins[nb[0]] + spins[nb[1]] + spins[nb[2]] + spins[nb[3]];
    const int dE = 2 * s * h;
    // The unit real is drawn on every attempt, also when the flip is certain,
    // so that the stream position does not depend on the configuration.
    const double u = unit_dist(rng);
    if (acceptance[static_cast<std::size_t>((dE + 8) / 4)] > u) {
        spins[static_cast<std::size_t>(site)] = static_cast<std::int8_t>(-s);
        energy += static_cast<double>(dE);
    }
}

void Ising2D::do_step_metropolis(double T, int N_steps, int equ_N, int snapshot_interval) {
    acceptance.resize(5);
    for (int dE = -8; dE <= 8; dE += 4) {
        acceptance[static_cast<std::size_t>((dE + 8) / 4)] =
            dE <= 0 ? 1.0 : std::exp(static_cast<double>(-dE) / T);
    }

    // Equilibration in chunks of at most N attempts, so that the hook is
    // called regularly; the attempts and their order are unchanged.
    for (int done = 0; done < equ_N;) {
        const int chunk = equ_N - done < N ? equ_N - done : N;
        for (int a = 0; a < chunk; ++a) attempt_spin_flip();
        done += chunk;
        if (between_steps) between_steps();
    }

    MeasurementSums sums(L);
    for (int i = 0; i < N_steps; ++i) {
        for (int a = 0; a < N; ++a) attempt_spin_flip();
        accumulate_measurement(sums);
        if (snapshot_due(i, snapshot_interval)) save_snapshot(i);
        if (between_steps) between_steps();
    }
    finalize_observables(sums, N_steps, T);
}

}  // namespace quenlat
