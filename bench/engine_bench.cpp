// Cost of the engine's hot paths on this machine, each next to a reference
// timed in the same run so that host noise cancels in the ratio:
//   - a Metropolis attempt against the stream floor (the attempt's draws
//     alone: a site index by division with rejection, a unit real from two
//     outputs, summed into a checksum, no lattice);
//   - a measurement against one real-to-complex FFT of the lattice;
//   - Wolff ns per flipped spin at T = 2.269 and clusters/s at T = 3.0;
//   - resident bytes per site of a large lattice.
//
//   engine_bench [scale] [rss_side]
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include "model/ising2d.hpp"

using quenlat::Ising2D;
using quenlat::MeasurementSums;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Best of `reps` timings of f(), in seconds: the least disturbed run.
template <class F>
double best_of(int reps, F &&f) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

// The attempt's draws alone, `attempts` times, in seconds.
double stream_floor_once(pcg32 &rng, int N, long attempts) {
    static volatile double sink;
    const std::uint32_t range = static_cast<std::uint32_t>(N);
    const std::uint32_t scaling = 0xFFFFFFFFu / range;
    const std::uint32_t limit = range * scaling;
    const auto t0 = Clock::now();
    double checksum = 0.0;
    for (long a = 0; a < attempts; ++a) {
        std::uint32_t r;
        do {
            r = rng();
        } while (r >= limit);
        const std::uint32_t site = r / scaling;
        const std::uint32_t r1 = rng(), r2 = rng();
        checksum += site + quenlat::unit_real_from(r1, r2);
    }
    sink = checksum;
    return seconds_since(t0);
}

double r2c_seconds(int L, int reps, int calls) {
    const std::size_t n = static_cast<std::size_t>(L) * L;
    double *in = fftw_alloc_real(n);
    fftw_complex *out = fftw_alloc_complex(static_cast<std::size_t>(L) * (L / 2 + 1));
    fftw_plan plan = fftw_plan_dft_r2c_2d(L, L, in, out, FFTW_ESTIMATE);
    for (std::size_t s = 0; s < n; ++s) in[s] = (s * 2654435761u) & 1 ? 1.0 : -1.0;
    const double t = best_of(reps, [&] {
        for (int c = 0; c < calls; ++c) fftw_execute(plan);
    });
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return t / calls;
}

long resident_bytes() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * 4096;
}

struct WolffTiming {
    double ns_per_spin = 0.0;
    double clusters_per_s = 0.0;
    double mean_size = 0.0;
};

// Times `clusters` clusters on a lattice equilibrated by clusters that
// flipped 20 N spins in all, starting from the aligned state: from a random
// one, cluster sizes at T_c take far longer to reach their typical values.
WolffTiming time_wolff(int L, double T, long clusters, int reps) {
    const double p_add = 1.0 - std::exp(-2.0 / T);
    WolffTiming w;
    double best = 1e300, flipped = 0.0;
    for (int r = 0; r < reps; ++r) {
        Ising2D m(L, 100 + r);
        m.compute_neighbors();
        m.energy = m.compute_energy();
        double warm = 0.0;
        for (int c = 0; c < 300 || warm < 20.0 * m.N; ++c) {
            m.flip_wolff_cluster(p_add);
            warm += m.last_cluster_size;
        }
        double size_sum = 0.0;
        const auto t0 = Clock::now();
        for (long c = 0; c < clusters; ++c) {
            m.flip_wolff_cluster(p_add);
            size_sum += m.last_cluster_size;
        }
        const double t = seconds_since(t0);
        if (t / size_sum < best) {
            best = t / size_sum;
            flipped = size_sum;
            w.clusters_per_s = clusters / t;
        }
    }
    w.ns_per_spin = 1e9 * best;
    w.mean_size = flipped / clusters;
    return w;
}

}  // namespace

int main(int argc, char **argv) {
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const int rss_side = argc > 2 ? std::atoi(argv[2]) : 4096;
    const int reps = 5;
    const double Tc = 2.269;

    std::printf("%6s | %9s %9s %7s | %10s %9s %7s | %10s %9s | %12s %11s | %10s %10s\n", "L",
                "attempt", "floor", "ratio", "measure", "r2c FFT", "ratio", "sweep+meas", "steps/s",
                "Wolff@Tc", "clusters/s", "Wolff@3.0", "Wolff+meas");
    // (second header line: units)
    std::printf("%6s | %9s %9s %7s | %10s %9s %7s | %10s %9s | %12s %11s | %10s %10s\n", "", "ns", "ns",
                "", "us", "us", "", "us", "", "ns/spin", "at Tc", "clusters/s", "steps/s");
    std::string json = "{";
    for (int L : {16, 64, 256, 1024}) {
        const int N = L * L;
        Ising2D m(L, 2024);
        m.initialize_spins();

        // Metropolis attempts: equilibration only, nothing measured.
        // The two are timed in alternation, many short times each, and the
        // best of each is kept: a burst of load elsewhere hits both alike.
        const long attempts = static_cast<long>(std::max(1e6, 1.0 * N) * scale);
        double t_attempts = 1e300, t_floor = 1e300;
        pcg32 floor_rng(7u);
        m.do_step_metropolis(Tc, 0, 10 * N, 1);  // equilibrate a little, and set the table
        quenlat::UnitThreshold accept[5];
        for (int k = 0; k < 5; ++k) accept[k] = quenlat::UnitThreshold(m.acceptance[k]);
        for (int r = 0; r < 4 * reps; ++r) {
            const auto t0 = Clock::now();
            m.metropolis_attempts(static_cast<int>(attempts), accept);
            t_attempts = std::min(t_attempts, seconds_since(t0));
            t_floor = std::min(t_floor, stream_floor_once(floor_rng, N, attempts));
        }
        const double attempt_ns = 1e9 * t_attempts / attempts, floor_ns = 1e9 * t_floor / attempts;

        // Measurement of an equilibrated configuration against one r2c FFT.
        const int calls = static_cast<int>(std::max(5.0, 2e6 / N) * scale);
        MeasurementSums sums(L);
        const double t_measure = best_of(reps, [&] {
            for (int c = 0; c < calls; ++c) m.accumulate_measurement(sums);
        }) / calls;
        const double t_fft = r2c_seconds(L, reps, calls);

        // A whole measured Metropolis step: one sweep and one measurement.
        const int steps = static_cast<int>(std::max(3.0, 4e6 / N) * scale);
        const double t_steps = best_of(3, [&] { m.do_step_metropolis(Tc, steps, 0, 1); }) / steps;

        const long clusters_tc = static_cast<long>(std::max(100.0, 3e6 / N) * scale);
        const WolffTiming tc = time_wolff(L, Tc, clusters_tc, 3);
        const long clusters_hot = static_cast<long>(2e5 * scale);
        const WolffTiming hot = time_wolff(L, 3.0, clusters_hot, 3);

        // Wolff with a measurement after every cluster, as a run's step, on
        // a lattice equilibrated like the one above.
        Ising2D w(L, 77);
        w.compute_neighbors();
        w.energy = w.compute_energy();
        const double p_c = 1.0 - std::exp(-2.0 / Tc);
        double warm = 0.0;
        for (int c = 0; c < 300 || warm < 20.0 * N; ++c) {
            w.flip_wolff_cluster(p_c);
            warm += w.last_cluster_size;
        }
        const int wsteps = static_cast<int>(std::max(50.0, 4e6 / N) * scale);
        MeasurementSums wsums(L);
        const double t_wolff_steps = best_of(3, [&] {
            for (int c = 0; c < wsteps; ++c) {
                w.flip_wolff_cluster(p_c);
                w.accumulate_measurement(wsums);
            }
        });
        const double wolff_step_rate = wsteps / t_wolff_steps;
        json += std::string(json.size() > 1 ? "," : "") + "\"L" + std::to_string(L) + "\": {" +
                "\"attempt_ns\": " + std::to_string(attempt_ns) +
                ", \"floor_ns\": " + std::to_string(floor_ns) +
                ", \"measure_us\": " + std::to_string(1e6 * t_measure) +
                ", \"r2c_us\": " + std::to_string(1e6 * t_fft) +
                ", \"measured_steps_per_s\": " + std::to_string(1.0 / t_steps) +
                ", \"wolff_ns_per_spin\": " + std::to_string(tc.ns_per_spin) +
                ", \"wolff_clusters_per_s\": " + std::to_string(tc.clusters_per_s) +
                ", \"wolff_mean_size\": " + std::to_string(tc.mean_size) +
                ", \"wolff_clusters_per_s_T3\": " + std::to_string(hot.clusters_per_s) +
                ", \"wolff_measured_steps_per_s\": " + std::to_string(wolff_step_rate) + "}";

        std::printf("%6d | %9.2f %9.2f %7.2f | %10.2f %9.2f %7.2f | %10.2f %9.3g | %12.1f %11.3g | %10.3g %10.3g\n",
                    L, attempt_ns, floor_ns, attempt_ns / floor_ns, 1e6 * t_measure, 1e6 * t_fft,
                    t_measure / t_fft, 1e6 * t_steps, 1.0 / t_steps, tc.ns_per_spin, tc.clusters_per_s,
                    hot.clusters_per_s, wolff_step_rate);
        std::printf("%6s   mean Wolff cluster: %.0f spins at T_c, %.1f at T = 3.0\n", "", tc.mean_size,
                    hot.mean_size);
        std::fflush(stdout);
    }

    // Resident memory of one large lattice after a Wolff cluster and a
    // short measured Metropolis run have touched everything it allocates.
    const long before = resident_bytes();
    {
        Ising2D big(rss_side, 5);
        big.initialize_spins();
        big.flip_wolff_cluster(1.0 - std::exp(-2.0 / 1.0));
        big.do_step_metropolis(Tc, 1, 0, 1);
        const long after = resident_bytes();
        const double per_site = static_cast<double>(after - before) / (static_cast<double>(rss_side) * rss_side);
        std::printf("bytes per site (resident, L = %d): %.1f\n", rss_side, per_site);
        json += ", \"bytes_per_site\": " + std::to_string(per_site) + "}";
    }
    std::printf("JSON %s\n", json.c_str());
    return 0;
}
