// Throughput of the checkerboard engine: spin-flip attempts per second
// (sweeps * L * L / time) at T = 2.269, for L = 64, 256, 1024 on one thread
// and L = 2048 on one and two threads. Usage: checkerboard_bench [seconds]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <hwy/targets.h>

#include "model/checkerboard_ising.hpp"

using Clock = std::chrono::steady_clock;

namespace {

// Attempts per second over at least `seconds`, after a short warm-up.
double attempts_per_second(int L, int threads, double seconds) {
    omp_set_num_threads(threads);
    quenlat::CheckerboardIsing m(L, 2024);
    m.randomize();
    const double N = double(L) * L;
    int batch = static_cast<int>(2e7 / N) + 1;
    m.sweep(2.269, batch);
    long sweeps = 0;
    const auto t0 = Clock::now();
    double elapsed = 0.0;
    while (elapsed < seconds) {
        m.sweep(2.269, batch);
        sweeps += batch;
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return sweeps * N / elapsed;
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    std::printf("SIMD target: %s\n", hwy::TargetName(hwy::SupportedTargets() & HWY_TARGETS & -(hwy::SupportedTargets() & HWY_TARGETS)));
    std::printf("%6s %8s %16s\n", "L", "threads", "attempts/s");
    struct Case { int L, threads; };
    double one = 0.0;
    for (Case c : {Case{64, 1}, Case{256, 1}, Case{1024, 1}, Case{2048, 1}, Case{2048, 2}}) {
        const double rate = attempts_per_second(c.L, c.threads, seconds);
        if (c.L == 2048 && c.threads == 1) one = rate;
        std::printf("%6d %8d %16.3e", c.L, c.threads, rate);
        if (c.L == 2048 && c.threads == 2) std::printf("   (%.2fx one thread)", rate / one);
        std::printf("\n");
    }
}
