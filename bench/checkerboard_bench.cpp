// Throughput of the checkerboard engine: spin-flip attempts per second
// (sweeps * L * L / time) at T = 2.269, for L = 64, 256, 1024 and 2048 on one
// and two threads; median and best of several trials,
// since a shared machine makes single trials noisy.
//
// The last line runs two independent L = 2048 lattices, one per thread, with
// no synchronisation at all: the two-thread speed-up that this machine allows
// at that moment, to read the engine's own two-thread scaling against.
//
// Usage: checkerboard_bench [trials] [seconds per trial]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <hwy/targets.h>

#include "engine/algorithms/checkerboard_ising.hpp"
#include "trial_rates.hpp"

using quenlat_bench::Clock;
using quenlat_bench::Rates;
using quenlat_bench::seconds_since;
using quenlat_bench::summary;

namespace {

// Attempts per second of `lattices` independent lattices, one per thread if
// `lattices` > 1, else one lattice on `threads` threads.
Rates measure(int L, int threads, int lattices, int trials, double seconds) {
    const double N = double(L) * L;
    const int batch = static_cast<int>(1e7 / N) + 1;
    std::vector<double> rates;
    for (int trial = 0; trial < trials; ++trial) {
        double attempts = 0.0, elapsed = 0.0;
        if (lattices == 1) {
            omp_set_num_threads(threads);
            quenlat::CheckerboardIsing m(L, 2024);
            m.randomize();
            m.sweep(2.269, batch);  // warm-up: pages touched, caches filled
            const auto t0 = Clock::now();
            long sweeps = 0;
            while ((elapsed = seconds_since(t0)) < seconds) {
                m.sweep(2.269, batch);
                sweeps += batch;
            }
            elapsed = seconds_since(t0);
            attempts = sweeps * N;
        } else {
            omp_set_num_threads(1);
            const int sweeps = std::max(1, static_cast<int>(seconds * 1.5e9 / N));
            Clock::time_point t0;
#pragma omp parallel num_threads(lattices)
            {
                quenlat::CheckerboardIsing m(L, 2024 + omp_get_thread_num());
                m.randomize();
                m.sweep(2.269, batch);
#pragma omp barrier
#pragma omp single
                t0 = Clock::now();
                m.sweep(2.269, sweeps);
            }
            elapsed = seconds_since(t0);
            attempts = double(lattices) * sweeps * N;
        }
        rates.push_back(attempts / elapsed);
    }
    return summary(rates);
}

}  // namespace

int main(int argc, char **argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.5;
    const std::int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
    std::printf("SIMD target: %s; %d trials of %.2f s\n", hwy::TargetName(targets & -targets), trials, seconds);
    std::printf("%6s %8s %18s %18s\n", "L", "threads", "median attempts/s", "best attempts/s");
    struct Case {
        int L, threads;
    };
    Rates one{}, two{};
    for (Case c : {Case{64, 1}, Case{64, 2}, Case{256, 1}, Case{256, 2}, Case{1024, 1}, Case{1024, 2},
                   Case{2048, 1}, Case{2048, 2}}) {
        const Rates r = measure(c.L, c.threads, 1, trials, seconds);
        if (c.L == 2048) (c.threads == 1 ? one : two) = r;
        std::printf("%6d %8d %18.3e %18.3e\n", c.L, c.threads, r.median, r.best);
    }
    std::printf("L = 2048, two threads over one: %.2fx (medians), %.2fx (best)\n", two.median / one.median,
                two.best / one.best);
    const Rates apart = measure(2048, 1, 2, trials, seconds);
    std::printf("two independent L = 2048 lattices, one per thread: %.3e median, %.3e best: %.2fx / %.2fx one thread\n",
                apart.median, apart.best, apart.median / one.median, apart.best / one.best);
}
