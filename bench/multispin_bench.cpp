// Throughput of multi-spin Metropolis against the checkerboard in the same
// run: spin-flip attempts per second (sweeps * L * L / time) on one thread,
// L = 64, 256 and 1024, at T_c and at a temperature and field of each
// side of it. The two are timed in alternating trials so that the machine's
// load falls on both alike; median and best of the trials. On more threads,
// L = 1024 and 4096.
//
// Usage: multispin_bench [trials] [seconds per trial] [threads]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/algorithms/checkerboard_ising.hpp"
#include "engine/algorithms/multispin_ising.hpp"
#include "trial_rates.hpp"

using quenlat_bench::Clock;
using quenlat_bench::Rates;
using quenlat_bench::seconds_since;
using quenlat_bench::summary;

namespace {

// Attempts per second of one trial: sweeps in batches until `seconds` pass.
template <class Lattice>
double trial(int L, double T, double h, double seconds) {
    const double N = double(L) * L;
    const int batch = static_cast<int>(2e6 / N) + 1;
    Lattice m(L, 2024);
    m.randomize();
    m.sweep(T, batch, h);  // warm-up: pages touched, caches filled, near equilibrium
    long sweeps = 0;
    const auto t0 = Clock::now();
    while (seconds_since(t0) < seconds) {
        m.sweep(T, batch, h);
        sweeps += batch;
    }
    return sweeps * N / seconds_since(t0);
}

}  // namespace

int main(int argc, char **argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 0.5;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 1;
    omp_set_num_threads(threads);
    std::printf("%d thread(s); %d trials of %.2f s each, alternating\n", threads, trials, seconds);
    std::printf("%6s %6s %5s %16s %16s %14s\n", "L", "T", "h", "multispin att/s", "checkerb. att/s",
                "ratio med/best");
    struct Case {
        double T, h;
    };
    const std::vector<int> sides = threads > 1 ? std::vector<int>{1024, 4096} : std::vector<int>{64, 256, 1024};
    for (int L : sides)
        for (Case c : {Case{2.269, 0.0}, Case{1.5, 0.1}, Case{3.5, 0.0}}) {
            std::vector<double> ms, cb;
            for (int k = 0; k < trials; ++k) {
                ms.push_back(trial<quenlat::MultispinIsing>(L, c.T, c.h, seconds));
                cb.push_back(trial<quenlat::CheckerboardIsing>(L, c.T, c.h, seconds));
            }
            const Rates a = summary(ms), b = summary(cb);
            std::printf("%6d %6.3f %5.2f %16.3e %16.3e %6.2f / %5.2f\n", L, c.T, c.h, a.median, b.median,
                        a.median / b.median, a.best / b.best);
        }
}
