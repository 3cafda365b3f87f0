// The Wolff entries of the registry side by side, timed in the same run so
// that host noise cancels in their ratio:
//   - ns per flipped spin at T_c for L = 64, 256 and 1024 (clusters alone,
//     after the warm-up);
//   - time per step including the measurement at L = 32 with the series kept
//     (clusters_per_step "auto"), with the Fourier part on every measurement
//     (the run's default) and on every 1000th.
// The trials of the two entries alternate; medians over the trials. Times are
// CPU times of the process (run it with OMP_NUM_THREADS=1).
//
// Usage: wolff_bench [seconds per trial] [trials]
//        wolff_bench one NAME L seconds [T]      (one entry alone, for a profiler)
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "engine/algorithm.hpp"
#include "engine/task_run.hpp"

// The process's CPU time, not the wall clock: on a shared machine the wall
// clock also counts the time other processes had the core.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
};

namespace {

constexpr double kTc = 2.269185314213022;
const char *const kEntries[] = {"wolff", "wolff-philox"};

double seconds_since(Clock::time_point t0) { return Clock::now() - t0; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Clusters {
    quenlat::RunSettings settings;
    quenlat::Ising2D lattice;
    std::unique_ptr<quenlat::Algorithm> algorithm;
    Clusters(const char *name, int L, double T = kTc)
        : settings([&] {
              quenlat::RunSettings s;
              s.algorithm = name;
              s.L = L;
              s.T = T;
              s.seed = 2024;
              s.clusters_per_step.value = 1;
              s.warmup_clusters = 2000;
              return s;
          }()),
          lattice(L, settings.seed),
          algorithm(quenlat::algorithm_info(name).make(settings, &lattice)) {
        algorithm->prepare_within(std::numeric_limits<std::int64_t>::max());
    }
    // ns per flipped spin over about `seconds`.
    double ns_per_spin(double seconds) {
        const std::int64_t N = std::int64_t{settings.L} * settings.L;
        std::int64_t spins = 0;
        const auto t0 = Clock::now();
        double t = 0;
        while (t < seconds) {
            spins += algorithm->run_within(64, std::numeric_limits<std::int64_t>::max(), N).updates;
            t = seconds_since(t0);
        }
        return 1e9 * t / static_cast<double>(spins);
    }
};

// Microseconds per step of a run with the series kept, measuring after every step.
double us_per_measured_step(const char *name, std::int64_t correlation_every, double seconds) {
    quenlat::RunSettings s;
    s.algorithm = name;
    s.L = 32;
    s.T = kTc;
    s.seed = 7;
    s.measurements = 1 << 30;
    s.correlation_every = correlation_every;
    s.series = true;
    s.series_limit = 1 << 16;
    quenlat::TaskRun run(s);
    run.advance(200);  // the warm-up and some steps
    std::int64_t steps = 0;
    const auto t0 = Clock::now();
    double t = 0;
    while (t < seconds) {
        steps += run.advance(256);
        t = seconds_since(t0);
    }
    return 1e6 * t / static_cast<double>(steps);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 4 && std::string(argv[1]) == "one") {  // one entry alone, for a profiler
        Clusters one(argv[2], std::atoi(argv[3]), argc > 5 ? std::atof(argv[5]) : kTc);
        std::printf("%s L = %s: %.2f ns per flipped spin\n", argv[2], argv[3], one.ns_per_spin(std::atof(argv[4])));
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf("ns per flipped spin at T_c (median of %d trials)\n", trials);
    std::printf("%6s %12s %14s %8s\n", "L", kEntries[0], kEntries[1], "ratio");
    for (const int L : {64, 256, 1024}) {
        Clusters old_entry(kEntries[0], L), new_entry(kEntries[1], L);
        std::vector<double> a, b, ratio;
        for (int k = 0; k < trials; ++k) {
            a.push_back(old_entry.ns_per_spin(seconds));
            b.push_back(new_entry.ns_per_spin(seconds));
            ratio.push_back(a.back() / b.back());
        }
        std::printf("%6d %12.2f %14.2f %7.2fx\n", L, median(a), median(b), median(ratio));
    }
    std::printf("\nus per step with its measurement, L = 32, series kept, clusters_per_step auto\n");
    std::printf("%18s %12s %14s %8s\n", "correlation_every", kEntries[0], kEntries[1], "ratio");
    for (const std::int64_t every : {std::int64_t{1}, std::int64_t{1000}}) {
        std::vector<double> a, b, ratio;
        for (int k = 0; k < trials; ++k) {
            a.push_back(us_per_measured_step(kEntries[0], every, seconds));
            b.push_back(us_per_measured_step(kEntries[1], every, seconds));
            ratio.push_back(a.back() / b.back());
        }
        std::printf("%18lld %12.3f %14.3f %7.2fx\n", static_cast<long long>(every), median(a), median(b),
                    median(ratio));
    }
    return 0;
}
