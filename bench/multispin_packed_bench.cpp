// Throughput of packed multi-spin Metropolis (64 tasks of one side per
// lattice) against the checkerboard and multispin at the same side in the
// same run: spin-flip attempts per second (sweeps * L * L * tasks / time) on
// one thread at T_c, L = 16, 32 and 64; of a lattice holding 8 tasks; and of
// one task in its lane words alone (PackedLane, the registry's entry).
// The kinds are timed in alternating trials so that the machine's load falls
// on all alike; median and best of the trials.
//
// Usage: multispin_packed_bench [trials] [seconds per trial]
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/algorithms/checkerboard_ising.hpp"
#include "engine/algorithms/multispin_ising.hpp"
#include "engine/algorithms/multispin_packed_lane.hpp"
#include "engine/algorithms/multispin_packed_lattice.hpp"
#include "trial_rates.hpp"

using quenlat_bench::Clock;
using quenlat_bench::Rates;
using quenlat_bench::seconds_since;
using quenlat_bench::summary;

namespace {

constexpr double kTc = 2.269185314213022;

// Attempts per second of one trial: sweeps in batches until `seconds` pass.
template <class Sweep>
double timed(double attempts_per_sweep, double seconds, Sweep &&sweep) {
    const int batch = static_cast<int>(2e6 / attempts_per_sweep) + 1;
    sweep(batch);  // warm-up: pages touched, caches filled, near equilibrium
    long sweeps = 0;
    const auto t0 = Clock::now();
    while (seconds_since(t0) < seconds) {
        sweep(batch);
        sweeps += batch;
    }
    return sweeps * attempts_per_sweep / seconds_since(t0);
}

template <class Lattice>
double single(int L, double seconds) {
    Lattice m(L, 2024);
    m.randomize();
    return timed(double(L) * L, seconds, [&](int n) { m.sweep(kTc, n, 0.0); });
}

// `tasks` lanes, each its own seed, at temperatures spread around T_c.
double packed(int L, int tasks, double seconds) {
    quenlat::MultispinPacked m(L);
    for (int l = 0; l < tasks; ++l) m.add_lane(l, 2024 + l, kTc * (0.9 + 0.2 * l / 64), 0.0);
    return timed(double(L) * L * tasks, seconds, [&](int n) { m.sweep(n); });
}

double alone(int L, double seconds) {
    quenlat::PackedLane m(L, 2024, kTc, 0.0);
    return timed(double(L) * L, seconds, [&](int n) { m.sweep(n); });
}

}  // namespace

int main(int argc, char **argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.5;
    omp_set_num_threads(1);
    std::printf("one thread at T_c; %d trials of %.2f s each, alternating; attempts/s\n", trials, seconds);
    std::printf("%5s %11s %11s %11s %11s %11s %16s %16s\n", "L", "packed x64", "packed x8", "alone",
                "multispin", "checkerb.", "x64/multispin", "x64/checkerb.");
    for (int L : {16, 32, 64}) {
        std::vector<double> p64, p8, p1, ms, cb;
        for (int k = 0; k < trials; ++k) {
            p64.push_back(packed(L, 64, seconds));
            p8.push_back(packed(L, 8, seconds));
            p1.push_back(alone(L, seconds));
            ms.push_back(single<quenlat::MultispinIsing>(L, seconds));
            cb.push_back(single<quenlat::CheckerboardIsing>(L, seconds));
        }
        const Rates a = summary(p64), e = summary(p8), b = summary(p1), c = summary(ms), d = summary(cb);
        std::printf("%5d %11.3e %11.3e %11.3e %11.3e %11.3e %7.1f / %6.1f %7.1f / %6.1f\n", L, a.median, e.median,
                    b.median, c.median, d.median, a.median / c.median, a.best / c.best, a.median / d.median,
                    a.best / d.best);
    }
}
