// Throughput of the Swendsen-Wang lattice: steps per second and nanoseconds
// per site and step at T = 2.269185, h = 0, for L = 64, 256 and 1024 on one
// and two threads. Each lattice starts from the random start, is warmed up
// (at least 100 steps and 0.2 s), then timed for about the given seconds per
// trial; the median and the best of the trials are printed, since a shared
// machine makes single trials noisy.
//
// The last line runs two independent L = 1024 lattices, one per thread, with
// no synchronisation at all: the two-thread speed-up that the machine allows
// at that moment (other processes share its cores), to read the lattice's
// own two-thread scaling against.
//
// Usage: swendsen_wang_bench [seconds per trial] [trials]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/algorithms/swendsen_wang_ising.hpp"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kT = 2.269185;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Steps per second of one lattice on the current thread count: runs blocks of
// steps (each block one call) until `seconds` have passed.
double rate(quenlat::SwendsenWangIsing &sw, double seconds) {
    std::int64_t block = 1, done = 0;
    const auto t0 = Clock::now();
    double t = 0;
    while (t < seconds) {
        sw.step(kT, 0.0, block);
        done += block;
        t = seconds_since(t0);
        if (t < 0.05 * seconds) block *= 2;
    }
    return done / t;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("Swendsen-Wang, T = %.6f, h = 0: %d trials of %.2f s, median (best)\n", kT, trials, seconds);
    std::printf("%6s %8s %24s %24s\n", "L", "threads", "steps/s", "ns/(site*step)");
    for (int L : {64, 256, 1024}) {
        for (int threads : {1, 2}) {
            omp_set_num_threads(threads);
            quenlat::SwendsenWangIsing sw(L, 2024);
            sw.randomize();
            const auto t0 = Clock::now();
            int warm = 0;
            while (warm < 100 || seconds_since(t0) < 0.2) sw.step(kT, 0.0, 1), ++warm;
            std::vector<double> r;
            for (int k = 0; k < trials; ++k) r.push_back(rate(sw, seconds));
            std::sort(r.begin(), r.end());
            const double med = r[r.size() / 2], best = r.back();
            const double sites = double(L) * L;
            std::printf("%6d %8d %12.4g (%9.4g) %12.3f (%9.3f)\n", L, threads, med, best, 1e9 / (med * sites),
                        1e9 / (best * sites));
            std::fflush(stdout);
        }
    }
    // Two independent lattices, one per thread (the step's own parallel
    // region then runs on one thread: nested parallelism is off).
    const int L = 1024;
    omp_set_num_threads(2);
    std::vector<double> r;
    for (int k = 0; k < trials; ++k) {
        double sum = 0;
#pragma omp parallel reduction(+ : sum)
        {
            quenlat::SwendsenWangIsing sw(L, 2024 + omp_get_thread_num());
            sw.randomize();
            sw.step(kT, 0.0, 30);
            sum += rate(sw, seconds);
        }
        r.push_back(sum);
    }
    std::sort(r.begin(), r.end());
    const double med = r[r.size() / 2], best = r.back(), sites = double(L) * L;
    std::printf("%6d %8s %12.4g (%9.4g) %12.3f (%9.3f)   two independent lattices, one per thread\n", L, "1+1", med,
                best, 1e9 / (med * sites), 1e9 / (best * sites));
    return 0;
}
