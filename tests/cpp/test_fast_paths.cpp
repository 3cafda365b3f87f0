// The exact shortcuts of the hot loops against the plain forms they replace:
// the reciprocal quotient against division, the integer acceptance test
// against the double comparison, the Metropolis sweep against one attempt at
// a time, the incremental Wolff energy against a recount, and the
// correlation function from the summed power spectrum against the sum of
// per-measurement functions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/fast_draws.hpp"
#include "model/ising2d.hpp"

using quenlat::ExactDivider;
using quenlat::Ising2D;
using quenlat::UnitThreshold;

namespace {

// A wrong reciprocal shows first where the quotient steps, so the list holds multiples of d and
// the values one below them, together with the ends of the 32-bit range. For d = 0xFFFFFFFF the
// entry d + 1 wraps to 0, which is still a valid input.
std::vector<std::uint32_t> edge_outputs(std::uint32_t d) {
    std::vector<std::uint32_t> r = {0u, 1u, d - 1, d, d + 1, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u};
    for (std::uint64_t q : {2ull, 3ull, 1000ull, 0xFFFFFFFFull / d}) {
        const std::uint64_t v = q * d;
        // The product is formed in 64 bits and dropped if it exceeds 32 bits; a narrowing cast
        // would otherwise turn it into an unrelated value.
        if (v <= 0xFFFFFFFFull) {
            r.push_back(static_cast<std::uint32_t>(v));
            r.push_back(static_cast<std::uint32_t>(v - 1));
        }
    }
    pcg32 rng(99u);
    for (int k = 0; k < 200; ++k) r.push_back(rng());
    return r;
}

}  // namespace

TEST(FastPaths, ReciprocalQuotientEqualsDivision) {
    // The site draw divides by scaling = floor((2^32 - 1) / N) for every N.
    std::vector<std::uint32_t> sides = {1, 2, 3, 4, 5, 7, 16, 100, 255, 256, 1000, 1024, 4096, 16384, 23170};
    for (std::uint32_t L = 6; L < 23170; L += 997) sides.push_back(L);
    for (std::uint32_t L : sides) {
        // L * L fits 32 bits for these sides. The divisor runs from 0xFFFFFFFF at L = 1 down to 8
        // at L = 23170, so both very large and very small divisors are covered.
        const std::uint32_t scaling = 0xFFFFFFFFu / (L * L);
        const ExactDivider<64> by_scaling(scaling);
        for (std::uint32_t r : edge_outputs(scaling)) ASSERT_EQ(by_scaling(r), r / scaling) << L << " " << r;
        // Row of a site: every site index below N divided by L.
        const ExactDivider<63> by_side(L);
        const std::uint64_t N = std::uint64_t(L) * L;
        const std::uint64_t sites[] = {0, 1, N / 2, N - L, N - L - 1, N - 2, N - 1};
        for (std::uint64_t s : sites) {
            // The subtractions are unsigned: for L = 1, N - 2 and N - L - 1 wrap to huge numbers.
            // This test drops them, along with the entry 1 when N is 1.
            if (s < N) {
                ASSERT_EQ(by_side(s), s / L) << L << " " << s;
            }
        }
    }
}

TEST(FastPaths, IntegerAcceptanceEqualsTheDoubleComparison) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double cases[] = {0.0,  -0.0, tiny, 1e-300, std::ldexp(1.0, -65), std::ldexp(1.0, -64),
                            std::ldexp(3.0, -64), 1e-12, std::exp(-4.0 / 2.269), std::exp(-8.0 / 2.269),
                            0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0), 1.0 - std::ldexp(1.0, -53),
                            1.0, 1.5, -1.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    pcg32 rng(5u);
    for (double p : cases) {
        const UnitThreshold t(p);
        // Just below 2^64 neighbouring doubles are 2048 apart, so converting these values rounds:
        // 2^64 - 1 goes up to 2^64, while top - 1024 = 2^64 - 1025 goes down to 2^64 - 2048. An
        // integer threshold that ignored this would differ from the double comparison here.
        std::vector<std::uint64_t> xs = {0, 1, 2, top, top - 1, top - 1024, top - 2048, 1ull << 63};
        // The values right at the threshold are where an off-by-one would show. The two guards
        // keep below - 1 and below + 1 from wrapping at 0 and at the top of the range.
        if (t.below > 0) xs.push_back(t.below - 1);
        xs.push_back(t.below);
        if (t.below < top) xs.push_back(t.below + 1);
        for (int k = 0; k < 2000; ++k) xs.push_back(quenlat::unit_bits(rng));
        for (std::uint64_t x : xs) {
            // The strict comparison is the reference. It is false for each x when p is NaN, zero
            // of either sign or negative, so the integer form must refuse those as well.
            const bool want = p > quenlat::unit_real_of_bits(x);
            ASSERT_EQ(t.accepts(x) != 0, want) << "p = " << p << ", x = " << x;
        }
    }
}

TEST(FastPaths, SweepLoopEqualsOneAttemptAtATime) {
    // Power-of-two and general sides, lattices below and above the size at
    // which draws are made ahead, and limiting temperatures.
    for (int L : {1, 2, 3, 5, 16, 17, 64, 200, 256}) {
        for (double T : {2.269, 0.7, 0.0, -1.0, std::numeric_limits<double>::infinity()}) {
            // Equal seeds give both lattices the same start and the same stream, so any later
            // difference comes from the two ways of making attempts.
            Ising2D fast(L, 31), plain(L, 31);
            fast.initialize_spins();
            plain.initialize_spins();
            fast.do_step_metropolis(T, 0, 0, 1);  // sets the acceptance table
            // plain never runs a Metropolis step of its own, so it takes its table from fast;
            // attempt_spin_flip then decides with the same probabilities.
            plain.acceptance = fast.acceptance;
            UnitThreshold accept[5];
            for (int k = 0; k < 5; ++k) accept[k] = UnitThreshold(fast.acceptance[k]);
            // The state carries over from one chunk to the next, so a draw made ahead but not
            // used, or used twice, would put the streams out of step. The last size, 773 for L =
            // 16, is not a whole number of sweeps.
            for (int chunk : {1, 7, 3 * L * L + 5}) {
                fast.metropolis_attempts(chunk, accept);
                for (int a = 0; a < chunk; ++a) plain.attempt_spin_flip();
                ASSERT_EQ(fast.spins, plain.spins) << "L = " << L << ", T = " << T;
                ASSERT_TRUE(fast.rng == plain.rng);
                ASSERT_EQ(fast.energy, plain.energy);
            }
        }
    }
}

TEST(FastPaths, IncrementalWolffEnergyEqualsARecount) {
    for (int L : {1, 2, 3, 5, 16, 17, 64}) {
        for (double T : {1.5, 2.269, 3.0, 0.0, -1.0}) {
            Ising2D m(L, 8);
            m.initialize_spins();
            // The limiting cases: T = 0 gives exp(-infinity) = 0 and p_add = 1, so aligned
            // neighbours join; T = -1 gives 1 - e^2 = -6.39, below any draw from the unit
            // interval, so clusters stay single sites.
            const double p_add = 1.0 - std::exp(-2.0 / T);
            for (int c = 0; c < 400; ++c) {
                m.flip_wolff_cluster(p_add);
                // Exact equality is fair because the energies are whole numbers of modest size,
                // which a double holds without rounding. Checking after each cluster names the
                // first one that drifts.
                ASSERT_EQ(m.energy, m.compute_energy()) << "L = " << L << ", T = " << T << ", cluster " << c;
                // Catches any value other than a spin, such as a temporary mark, left behind in
                // the spin array.
                for (auto s : m.spins) ASSERT_TRUE(s == 1 || s == -1);
            }
        }
    }
}

TEST(FastPaths, SummedPowerSpectrumGivesTheMeanCorrelationFunction) {
    for (int L : {1, 2, 5, 8, 13, 32}) {
        Ising2D m(L, 4);
        m.initialize_spins();
        quenlat::MeasurementSums sums(L);
        std::vector<double> direct(static_cast<std::size_t>(L / 2 + 1), 0.0);
        const int n = 40;
        double abs_m = 0.0;
        for (int i = 0; i < n; ++i) {
            m.do_step_metropolis(2.4, 0, m.N, 1);  // a sweep between measurements
            m.accumulate_measurement(sums);
            // Taken from the same configuration as the accumulated measurement; the lattice must
            // not move between the two calls.
            const auto c = m.compute_correlation_function();
            for (std::size_t d = 0; d < c.size(); ++d) direct[d] += c[d];
            abs_m += std::fabs(m.magnetization());
        }
        m.finalize_observables(sums, n, 2.4);
        const double mean = abs_m / n;
        ASSERT_EQ(m.mean_mag, mean);
        for (std::size_t d = 0; d < direct.size(); ++d) {
            // finalize_observables subtracts the squared mean of |m| from the averaged
            // correlation, so the direct sum gets the same subtraction. The tolerance allows for
            // rounding in the two different routes.
            EXPECT_NEAR(m.correlation_function[d], direct[d] / n - mean * mean, 1e-12) << "L = " << L << ", d = " << d;
        }
    }
}

namespace {

// One cluster written plainly: marks in their own array, flip on pop, the
// energy recounted over the whole lattice.
void plain_wolff_cluster(Ising2D &m, double p_add) {
    std::vector<bool> marked(static_cast<std::size_t>(m.N), false);
    std::vector<int> stack;
    const int seed_site = m.site_dist(m.rng);
    const std::int8_t a = m.spins[seed_site];
    stack.push_back(seed_site);
    // Sites flip only when popped, so a waiting site still has spin a. Without the mark it could
    // be pushed again by another neighbour.
    marked[seed_site] = true;
    while (!stack.empty()) {
        // The last site pushed is expanded first. This order decides which bond gets which random
        // number, so a queue would build different clusters from the same seed.
        const int site = stack.back();
        stack.pop_back();
        m.spins[site] = static_cast<std::int8_t>(-a);
        for (int k = 0; k < 4; ++k) {
            const int nb = m.neighbor(site, k);
            // Skipped before any draw: a marked or opposite neighbour must not use up a random
            // number. A neighbour that was refused stays unmarked and can be tried again from
            // another cluster site.
            if (marked[nb] || m.spins[nb] != a) continue;
            if (p_add > m.unit_dist(m.rng)) {
                stack.push_back(nb);
                marked[nb] = true;
            }
        }
    }
    m.energy = m.compute_energy();
}

}  // namespace

TEST(FastPaths, WolffClustersEqualThePlainAlgorithm) {
    for (int L : {3, 17, 64, 200, 256}) {
        for (double T : {2.269, 3.0, 1.0}) {
            Ising2D fast(L, 21), plain(L, 21);
            fast.initialize_spins();
            plain.initialize_spins();
            const double p_add = 1.0 - std::exp(-2.0 / T);
            const int clusters = L <= 64 ? 300 : 60;
            for (int c = 0; c < clusters; ++c) {
                fast.flip_wolff_cluster(p_add);
                plain_wolff_cluster(plain, p_add);
            }
            // Compared once after all clusters, as each one starts from the state the last one
            // left. Equal generators also show that both sides made the same number of draws.
            EXPECT_EQ(fast.spins, plain.spins) << "L = " << L << ", T = " << T;
            EXPECT_TRUE(fast.rng == plain.rng);
            EXPECT_EQ(fast.energy, plain.energy);
        }
    }
}
