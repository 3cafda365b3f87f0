// Exact Boltzmann averages of small tori by enumeration of every state, and
// the block means a long run is checked against them with, for the tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace quenlat_test {

struct Averages {
    double E, abs_m, m, m2;  // per site: E / N, |M| / N, M / N, (M / N)^2
};

// Exact averages on the L x L torus by summing over all 2^(L L) states.
inline Averages exact(int L, double T, double h) {
    const int N = L * L;
    double Z = 0, E = 0, am = 0, m = 0, m2 = 0;
    std::vector<int> s(N);
    for (std::uint32_t bits = 0; bits < (1u << N); ++bits) {
        int M = 0, B = 0;
        for (int i = 0; i < N; ++i) M += s[i] = (bits >> i & 1) ? 1 : -1;
        for (int i = 0; i < N; ++i) B += s[i] * (s[(i / L) * L + (i % L + 1) % L] + s[(i + L) % N]);
        const double e = -B - h * M, w = std::exp(-e / T);
        Z += w;
        E += w * e / N;
        am += w * std::abs(M) / N;
        m += w * M / N;
        m2 += w * double(M) * M / N / N;
    }
    return {E / Z, am / Z, m / Z, m2 / Z};
}

// Mean and its standard error from block means.
struct Binned {
    std::vector<double> blocks;
    double mean() const {
        double a = 0;
        for (double b : blocks) a += b;
        return a / blocks.size();
    }
    double error() const {
        const double mu = mean();
        double v = 0;
        for (double b : blocks) v += (b - mu) * (b - mu);
        return std::sqrt(v / (blocks.size() - 1) / blocks.size());
    }
};

inline void expect_close(const char *what, const Binned &b, double exact_value) {
    const double err = b.error();
    const double z = err > 0 ? (b.mean() - exact_value) / err : (b.mean() == exact_value ? 0.0 : INFINITY);
    std::printf("    %-6s measured %.6f +- %.6f  exact %.6f  z = %+.2f\n", what, b.mean(), err, exact_value, z);
    EXPECT_LT(std::abs(z), 4.5) << what;
}

// A chain's block means of E/N, |m|, m and m^2 against the exact averages of
// the L x L torus: `blocks` blocks of `block_len` steps, `step()` advancing
// the chain by one step and giving its (bond sum, spin sum) after it.
template <class Step>
void expect_exact_averages(int L, double T, double h, int blocks, int block_len, Step step) {
    const Averages ex = exact(L, T, h);
    const double N = double(L) * L;
    Binned E, am, m, m2;
    for (int b = 0; b < blocks; ++b) {
        double e = 0, a = 0, mm = 0, q = 0;
        for (int k = 0; k < block_len; ++k) {
            const std::pair<std::int64_t, std::int64_t> sums = step();
            const double M = double(sums.second) / N;
            e += (-double(sums.first) - h * double(sums.second)) / N;
            a += std::abs(M);
            mm += M;
            q += M * M;
        }
        E.blocks.push_back(e / block_len);
        am.blocks.push_back(a / block_len);
        m.blocks.push_back(mm / block_len);
        m2.blocks.push_back(q / block_len);
    }
    std::printf("  L = %d, T = %g, h = %g\n", L, T, h);
    expect_close("E/N", E, ex.E);
    expect_close("|m|", am, ex.abs_m);
    expect_close("m", m, ex.m);
    expect_close("m^2", m2, ex.m2);
}

}  // namespace quenlat_test
