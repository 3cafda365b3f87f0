// Throughput of the lattice model on this machine, for L = 16, 64, 256:
// Metropolis single-spin attempts per second (equilibration only), the cost
// of one measurement step split into the sweep and the measurement, and
// Wolff clusters per second with the mean cluster size at T = 2.269.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model/ising2d.hpp"

using quenlat::Ising2D;
using quenlat::MeasurementSums;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    const double T = 2.269;
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;  // work multiplier
    std::printf("%6s %14s %14s %14s %14s %14s %12s\n", "L", "attempts/s", "sweep us", "measure us",
                "step us", "clusters/s", "mean size");
    for (int L : {16, 64, 256}) {
        const double N = double(L) * L;
        Ising2D m(L, 2024);
        m.initialize_spins();

        // Equilibration only: no measurement is made.
        const int equ = static_cast<int>(std::max(2e6, 20.0 * N) * scale);
        auto t0 = Clock::now();
        m.do_step_metropolis(T, 0, equ, 1);
        const double attempts_per_s = equ / seconds_since(t0);

        // Measurement steps: time sweeps and measurements separately.
        const int steps = static_cast<int>(std::max(20.0, 2e7 / N / 10.0) * scale);
        MeasurementSums sums(L);
        double sweep_s = 0.0, measure_s = 0.0;
        for (int i = 0; i < steps; ++i) {
            t0 = Clock::now();
            for (int a = 0; a < m.N; ++a) m.attempt_spin_flip();
            sweep_s += seconds_since(t0);
            t0 = Clock::now();
            m.accumulate_measurement(sums);
            measure_s += seconds_since(t0);
        }
        const double sweep_us = 1e6 * sweep_s / steps, measure_us = 1e6 * measure_s / steps;

        // Wolff clusters; the size of a cluster is |delta M| / 2.
        const double p_add = 1.0 - std::exp(-2.0 / T);
        for (int c = 0; c < 200; ++c) m.flip_wolff_cluster(p_add);
        const int clusters = static_cast<int>(std::max(2000.0, 2e7 / N) * scale);
        double size_sum = 0.0;
        t0 = Clock::now();
        double before = m.magnetization() * N;
        for (int c = 0; c < clusters; ++c) {
            m.flip_wolff_cluster(p_add);
            const double after = m.magnetization() * N;
            size_sum += std::fabs(after - before) / 2.0;
            before = after;
        }
        const double clusters_per_s = clusters / seconds_since(t0);
        std::printf("%6d %14.3e %14.1f %14.1f %14.1f %14.3e %12.1f\n", L, attempts_per_s, sweep_us,
                    measure_us, sweep_us + measure_us, clusters_per_s, size_sum / clusters);
    }
    std::printf("(Wolff timing includes one magnetization pass per cluster for the size.)\n");
    return 0;
}
