// SwendsenWangIsing against independent oracles: exact Boltzmann averages by
// enumeration of small tori, a plain sequential Swendsen-Wang step (Philox
// written out here, clusters by breadth-first search) and the same run on
// different thread counts.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/algorithms/swendsen_wang_ising.hpp"
#include "enumerated_torus.hpp"
#include "plain_philox.hpp"

using quenlat::SwendsenWangIsing;

namespace {

using Config = std::vector<std::int8_t>;
using quenlat_test::Words;
using quenlat_test::plain_philox;
using quenlat_test::Averages;
using quenlat_test::Binned;
using quenlat_test::exact;
using quenlat_test::expect_close;

// w < ceil(q 2^32), compared as integers.
bool hit(std::uint32_t w, double q) { return static_cast<double>(w) < std::ceil(std::ldexp(q, 32)); }

Config state(const SwendsenWangIsing &sw) {
    Config c(static_cast<std::size_t>(sw.side()) * sw.side());
    sw.copy_configuration(c.data());
    return c;
}

// One step the plain way: all bonds from the words, clusters by BFS from the
// smallest unvisited site (which is then the cluster's smallest site), the
// cluster's spin from that site's word 2. Returns sum_C |C|^2.
double plain_step(Config &s, int L, double T, double h, std::uint64_t seed, std::uint64_t step) {
    const int N = L * L;
    const double p = 1.0 - std::exp(-2.0 / T);
    std::vector<std::vector<int>> adj(N);
    std::vector<Words> w(N);
    for (int i = 0; i < N; ++i) {
        w[i] = plain_philox({std::uint32_t(i), std::uint32_t(step), std::uint32_t(step >> 32), 0x53570000u}, seed);
        const int right = (i / L) * L + (i % L + 1) % L, down = (i + L) % N;
        if (s[i] == s[right] && hit(w[i][0], p)) adj[i].push_back(right), adj[right].push_back(i);
        if (s[i] == s[down] && hit(w[i][1], p)) adj[i].push_back(down), adj[down].push_back(i);
    }
    std::vector<int> seen(N, 0);
    double sum_sq = 0;
    for (int start = 0; start < N; ++start) {
        if (seen[start]) continue;
        std::vector<int> cluster{start};
        seen[start] = 1;
        for (std::size_t k = 0; k < cluster.size(); ++k)
            for (int v : adj[cluster[k]])
                if (!seen[v]) seen[v] = 1, cluster.push_back(v);
        const double n = static_cast<double>(cluster.size());
        sum_sq += n * n;
        const double p_plus = 1.0 / (1.0 + std::exp(-2.0 * h * n / T));
        const std::int8_t v = hit(w[start][2], p_plus) ? 1 : -1;
        for (int site : cluster) s[site] = v;
    }
    return sum_sq;
}

}  // namespace

TEST(SwendsenWang, MatchesExactEnumeration) {
    struct Case {
        int L;
        double T, h;
        bool sizes;  // count cluster sizes at h = 0 (the other way of assigning spins)
    };
    const Case cases[] = {{4, 2.269, 0.0, true}, {4, 1.5, 0.1, false}, {4, 4.0, -1.0, false}, {4, 1.0, 0.0, false},
                          {4, 2.269, 0.0, false}, {3, 2.0, 0.3, false}, {2, 1.8, 0.0, true}, {2, 3.0, -0.5, false}};
    const int blocks = 500, block_len = 1000;
    std::uint64_t seed = 1234;
    for (const Case &c : cases) {
        const Averages ex = exact(c.L, c.T, c.h);
        const int N = c.L * c.L;
        SwendsenWangIsing sw(c.L, seed++);
        sw.track_cluster_sizes = c.sizes;  // at h = 0: <sum |C|^2> / N = <M^2> / N
        sw.randomize();
        sw.step(c.T, c.h, 1000);
        Binned E, am, m, m2, cl;
        for (int b = 0; b < blocks; ++b) {
            double e = 0, a = 0, mm = 0, q = 0, size = 0;
            for (int k = 0; k < block_len; ++k) {
                sw.step(c.T, c.h, 1);
                const double M = double(sw.spin_sum()) / N;
                e += (-double(sw.bond_sum()) - c.h * sw.spin_sum()) / N;
                a += std::abs(M);
                mm += M;
                q += M * M;
                size += sw.last_mean_cluster_size();
            }
            E.blocks.push_back(e / block_len);
            am.blocks.push_back(a / block_len);
            m.blocks.push_back(mm / block_len);
            m2.blocks.push_back(q / block_len);
            cl.blocks.push_back(size / block_len);
        }
        std::printf("  L = %d, T = %g, h = %g%s\n", c.L, c.T, c.h, c.sizes ? ", sizes counted" : "");
        expect_close("E/N", E, ex.E);
        expect_close("|m|", am, ex.abs_m);
        expect_close("m", m, ex.m);
        expect_close("m^2", m2, ex.m2);
        if (c.h == 0.0 && c.sizes) expect_close("<|C|>", cl, N * ex.m2);  // mean cluster size of a site
    }
}

TEST(SwendsenWang, BitsDoNotDependOnThreadCount) {
    const int saved = omp_get_max_threads();
    // Sides from the smallest run on threads up, one not a multiple of 2 or 3.
    const int P = SwendsenWangIsing::kMinParallelSide;
    for (int L : {P, P + 2, P + 65}) {
        for (double h : {0.0, 0.3}) {
            std::vector<Config> results;
            for (int threads : {1, 2, 3}) {
                omp_set_num_threads(threads);
                SwendsenWangIsing sw(L, 77);
                sw.randomize();
                sw.step(2.269, h, 3);   // from the random start: many small clusters
                sw.step(1.8, h, 4);     // a spanning cluster across every seam
                sw.step(2.269, h, 5);
                EXPECT_EQ(sw.steps_done, 12u);
                results.push_back(state(sw));
            }
            EXPECT_EQ(results[0], results[1]) << "L = " << L << " h = " << h;
            EXPECT_EQ(results[0], results[2]) << "L = " << L << " h = " << h;
        }
    }
    omp_set_num_threads(saved);
}

TEST(SwendsenWang, StepsEqualPlainSequentialSteps) {
    struct Case {
        int L;
        double T, h;
        int steps;
    };
    const int P = SwendsenWangIsing::kMinParallelSide;  // from here on the threads
    const Case cases[] = {{2, 1.5, 0.0, 6}, {2, 2.5, 0.7, 6},    {3, 2.0, 0.0, 6},     {3, 1.2, -0.4, 6},
                          {5, 0.5, 0.2, 4}, {8, 2.269, 0.05, 4}, {P + 3, 2.269, 0.0, 3}, {P + 3, 2.0, -0.02, 3}};
    const std::uint64_t seed = 0xDEADBEEF12345ull;  // both key words non-zero
    for (const Case &c : cases) {
        SwendsenWangIsing sw(c.L, seed);
        sw.randomize();
        Config plain(static_cast<std::size_t>(c.L) * c.L);
        for (int i = 0; i < c.L * c.L; ++i)
            plain[i] = plain_philox({std::uint32_t(i), 0, 0, 0x53570001u}, seed)[0] < 0x80000000u ? 1 : -1;
        ASSERT_EQ(state(sw), plain) << "random start, L = " << c.L;
        sw.steps_done = 1000;  // the step number enters the counter
        for (int k = 0; k < c.steps; ++k) {
            const double sum_sq = plain_step(plain, c.L, c.T, c.h, seed, 1000 + k);
            sw.track_cluster_sizes = k % 2 == 1;  // at h = 0 both ways of assigning spins
            sw.step(c.T, c.h, 1);
            ASSERT_EQ(state(sw), plain) << "L = " << c.L << " T = " << c.T << " h = " << c.h << " step " << k;
            if (c.h != 0.0 || sw.track_cluster_sizes)
                EXPECT_DOUBLE_EQ(sw.last_mean_cluster_size(), sum_sq / (c.L * c.L));
            else
                EXPECT_TRUE(std::isnan(sw.last_mean_cluster_size()));
        }
        // Several steps in one call are the same steps.
        SwendsenWangIsing again(c.L, seed);
        again.randomize();
        again.steps_done = 1000;
        again.step(c.T, c.h, c.steps);
        EXPECT_EQ(state(again), plain);
    }
}

TEST(SwendsenWang, SumsConfigurationAndCounters) {
    EXPECT_THROW(SwendsenWangIsing(1, 0), std::invalid_argument);
    EXPECT_THROW(SwendsenWangIsing(23171, 0), std::invalid_argument);
    const int L = 9, N = L * L;
    SwendsenWangIsing sw(L, 5);
    EXPECT_EQ(sw.side(), L);
    EXPECT_EQ(sw.spin_sum(), N);  // starts all up
    EXPECT_EQ(sw.bond_sum(), 2 * N);
    EXPECT_THROW(sw.step(0.0, 0.0, 1), std::invalid_argument);
    EXPECT_THROW(sw.step(-1.0, 0.0, 1), std::invalid_argument);
    EXPECT_THROW(sw.step(INFINITY, 0.0, 1), std::invalid_argument);
    EXPECT_THROW(sw.step(2.0, NAN, 1), std::invalid_argument);
    EXPECT_THROW(sw.step(2.0, 0.0, -1), std::invalid_argument);
    sw.randomize();
    EXPECT_EQ(sw.steps_done, 0u);
    for (int k = 1; k <= 20; ++k) {
        sw.step(2.5, k % 2 ? 0.0 : 0.2, 1);
        EXPECT_EQ(sw.steps_done, std::uint64_t(k));
        const Config c = state(sw);
        std::int64_t bonds = 0, spins = 0;
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < L; ++j) {
                const int s = c[i * L + j];
                ASSERT_TRUE(s == 1 || s == -1);
                spins += s;
                bonds += s * (c[i * L + (j + 1) % L] + c[((i + 1) % L) * L + j]);
            }
        EXPECT_EQ(sw.spin_sum(), spins);
        EXPECT_EQ(sw.bond_sum(), bonds);
    }
    // set_configuration: checked, and a rejected one leaves the lattice alone.
    const Config before = state(sw);
    EXPECT_THROW(sw.set_configuration(Config(N - 1, 1)), std::invalid_argument);
    Config bad(N, 1);
    bad[17] = 0;
    EXPECT_THROW(sw.set_configuration(bad), std::invalid_argument);
    bad[17] = 2;
    EXPECT_THROW(sw.set_configuration(bad), std::invalid_argument);
    EXPECT_EQ(state(sw), before);
    Config stripes(N);
    for (int i = 0; i < N; ++i) stripes[i] = (i / L) % 2 ? 1 : -1;
    sw.set_configuration(stripes);
    EXPECT_EQ(state(sw), stripes);
    // Rows 0, 2, .., 8 down, the 4 others up: right bonds all +1 (N of them),
    // down bonds -1 except the L from row 8 to row 0 (both down): N - (N - L) + L.
    EXPECT_EQ(sw.spin_sum(), -L);
    EXPECT_EQ(sw.bond_sum(), 2 * L);
}

TEST(SwendsenWang, SmallFieldOrdersTheLattice) {
    const int L = 64, N = L * L;
    for (double h : {0.05, -0.05}) {
        SwendsenWangIsing sw(L, 99);
        const std::int8_t start = h > 0 ? -1 : 1;  // against the field
        sw.set_configuration(Config(N, start));
        sw.step(1.5, h, 50);
        double m = 0;
        const int n = 200;
        for (int k = 0; k < n; ++k) {
            sw.step(1.5, h, 1);
            m += double(sw.spin_sum()) / N;
        }
        m /= n;
        std::printf("    h = %+.2f from all %+d: <m> = %+.4f\n", h, start, m);
        EXPECT_GT(m * h, 0.0);
        EXPECT_GT(std::abs(m), 0.9);  // ordered at T = 1.5 (m0 = 0.986)
    }
}
