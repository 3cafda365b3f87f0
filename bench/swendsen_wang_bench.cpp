// Throughput of the Swendsen-Wang lattice: steps per second and nanoseconds
// per site and step at T = 2.269185, h = 0, for L = 64, 256 and 1024 on one
// and two threads. Each lattice starts from the random start, is warmed up
// (at least 100 steps and 0.2 s), then timed for about the given seconds per
// trial. The 1- and 2-thread trials alternate and their ratio is taken trial
// by trial, since other processes on a shared machine make single trials
// noisy; medians over the trials are printed.
//
// The last line runs two independent L = 1024 lattices, one per thread, with
// no synchronisation at all, against one lattice on one thread: the two-thread
// speed-up that the machine allows at that moment (other processes share its
// cores), to read the lattice's own two-thread scaling against.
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Steps per second of two independent lattices, one per thread (the step's
// own parallel region then runs on one thread: nested parallelism is off).
double independent_pair_rate(quenlat::SwendsenWangIsing (&pair)[2], double seconds) {
    omp_set_num_threads(2);
    double sum = 0;
#pragma omp parallel reduction(+ : sum)
    sum += rate(pair[omp_get_thread_num()], seconds);
    return sum;
}

void warm_up(quenlat::SwendsenWangIsing &sw) {
    sw.randomize();
    const auto t0 = Clock::now();
    int warm = 0;
    while (warm < 100 || seconds_since(t0) < 0.2) sw.step(kT, 0.0, 1), ++warm;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("Swendsen-Wang, T = %.6f, h = 0: %d trials of %.2f s each, 1 and 2 threads interleaved;\n", kT,
                trials, seconds);
    std::printf("median steps/s, ns per site and step, and the median of the trials' 2-thread / 1-thread ratios\n");
    std::printf("%6s %14s %10s %14s %10s %10s\n", "L", "1 thr steps/s", "ns", "2 thr steps/s", "ns", "2 / 1");
    for (int L : {64, 256, 1024}) {
        quenlat::SwendsenWangIsing one(L, 2024), two(L, 2025);
        omp_set_num_threads(1);
        warm_up(one);
        omp_set_num_threads(2);
        warm_up(two);
        std::vector<double> r1, r2, ratio;
        for (int k = 0; k < trials; ++k) {
            omp_set_num_threads(1);
            r1.push_back(rate(one, seconds));
            omp_set_num_threads(2);
            r2.push_back(rate(two, seconds));
            ratio.push_back(r2.back() / r1.back());
        }
        const double sites = double(L) * L, m1 = median(r1), m2 = median(r2);
        std::printf("%6d %14.4g %10.3f %14.4g %10.3f %10.3f\n", L, m1, 1e9 / (m1 * sites), m2, 1e9 / (m2 * sites),
                    median(ratio));
        std::fflush(stdout);
    }
    // The machine's own two-thread speed-up at this moment: two independent
    // lattices, one per thread, against one lattice on one thread.
    const int L = 1024;
    quenlat::SwendsenWangIsing one(L, 2024), pair[2] = {{L, 2026}, {L, 2027}};
    omp_set_num_threads(1);
    warm_up(one);
    warm_up(pair[0]);
    warm_up(pair[1]);
    std::vector<double> r1, r2, ratio;
    for (int k = 0; k < trials; ++k) {
        omp_set_num_threads(1);
        r1.push_back(rate(one, seconds));
        r2.push_back(independent_pair_rate(pair, seconds));
        ratio.push_back(r2.back() / r1.back());
    }
    const double sites = double(L) * L, m1 = median(r1), m2 = median(r2);
    std::printf("%6d %14.4g %10.3f %14.4g %10.3f %10.3f   (2 independent lattices, one per thread)\n", L, m1,
                1e9 / (m1 * sites), m2, 1e9 / (m2 * sites), median(ratio));
    return 0;
}
