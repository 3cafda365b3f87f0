// MultispinIsing against independent oracles: the bit-serial decision against
// U < t over every 16-bit pair and at the 32-bit boundaries, the classes
// against acceptance_count, a plain site-by-site sweep (Philox written out
// here, every spin's U assembled from all 32 rounds, the decision in
// doubles) on every SIMD target, the same run on other thread counts and after a restore, and
// the exact averages of small tori.
#include <gtest/gtest.h>
#include <omp.h>

#include <bitset>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/bit_serial_acceptance.hpp"
#include "engine/algorithms/multispin_ising.hpp"
#include "enumerated_torus.hpp"
#include "plain_philox.hpp"

using quenlat::MultispinIsing;

namespace {

using Config = std::vector<std::int8_t>;
using quenlat_test::plain_philox;
using quenlat_test::Words;

constexpr std::uint64_t kAll = ~std::uint64_t{0};

Config state(const MultispinIsing &ms) {
    Config c(static_cast<std::size_t>(ms.side()) * ms.side());
    ms.copy_configuration(c.data());
    return c;
}

// The 64-bit word of round r of word g, straight from the stream's definition.
std::uint64_t plain_round(std::uint64_t seed, std::uint64_t sweep, int colour, std::uint32_t g, int r) {
    const Words w = plain_philox({g, std::uint32_t(16 * colour + r / 2), std::uint32_t(sweep),
                                  std::uint32_t(sweep >> 32)}, seed);
    return r % 2 == 0 ? (w[0] | std::uint64_t{w[1]} << 32) : (w[2] | std::uint64_t{w[3]} << 32);
}

Config plain_initial(int L, std::uint64_t seed) {
    const int W = (L / 2 + 63) / 64;
    Config s(static_cast<std::size_t>(L) * L);
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < L; ++j) {
            const int c = (i + j) % 2, k = j / 2;
            const Words w = plain_philox({std::uint32_t(i * W + k / 64), 0x80000000u + c, 0, 0}, seed);
            s[i * L + j] = ((w[0] | std::uint64_t{w[1]} << 32) >> (k % 64) & 1u) ? 1 : -1;
        }
    return s;
}

// One sweep the plain way: row-major spins, even sites then odd ones, each
// spin's U from all 32 rounds of its word, flipped iff dE <= 0 or
// U 2^-32 < exp(-dE / T) in doubles, with dE = 2 s (Jx (left + right) +
// Jy (up + down) + h).
void plain_sweep(Config &s, int L, double T, double h, std::uint64_t seed, std::uint64_t sweep, double Jx = 1.0,
                 double Jy = 1.0) {
    const int W = (L / 2 + 63) / 64;
    for (int colour = 0; colour < 2; ++colour)
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < L; ++j) {
                if ((i + j) % 2 != colour) continue;
                const int k = j / 2;
                std::uint32_t U = 0;
                const auto g = std::uint32_t(i * W + k / 64);
                for (int r = 0; r < 32; ++r) U = (U << 1) | (plain_round(seed, sweep, colour, g, r) >> (k % 64) & 1u);
                const int y = s[((i + 1) % L) * L + j] + s[((i + L - 1) % L) * L + j];
                const int x = s[i * L + (j + 1) % L] + s[i * L + (j + L - 1) % L];
                const double dE = 2.0 * s[i * L + j] * (Jx * x + Jy * y + h);
                if (dE <= 0 || U * std::ldexp(1.0, -32) < std::exp(-dE / T)) s[i * L + j] = std::int8_t(-s[i * L + j]);
            }
}

// Lane b of the 64-bit words holds bit (bits - 1 - r) of value[b] in round r.
std::vector<std::uint64_t> transpose(const std::vector<std::uint64_t> &value, int bits) {
    std::vector<std::uint64_t> rounds(bits, 0);
    for (int r = 0; r < bits; ++r)
        for (int b = 0; b < 64; ++b) rounds[r] |= (value[b] >> (bits - 1 - r) & 1u) << b;
    return rounds;
}

}  // namespace

TEST(BitSerialAcceptance, SixteenBitDecisionIsUBelowTForEveryPair) {
    // 64 consecutive U per call, every threshold against every block.
    std::vector<std::vector<std::uint64_t>> blocks;
    for (std::uint64_t base = 0; base < 65536; base += 64) {
        std::vector<std::uint64_t> u(64);
        for (int b = 0; b < 64; ++b) u[b] = base + b;
        blocks.push_back(transpose(u, 16));
    }
    for (std::uint64_t t = 0; t < 65536; ++t)
        for (std::uint64_t q = 0; q < blocks.size(); ++q) {
            const std::uint64_t base = 64 * q;
            const std::uint64_t below = t <= base ? 0 : t - base >= 64 ? kAll : (std::uint64_t{1} << (t - base)) - 1;
            const auto &u = blocks[q];
            const std::uint64_t got = quenlat::accept_below<16>(
                kAll, [&](int r) { return u[r]; }, [&](int r) { return (t >> (15 - r) & 1u) ? kAll : 0; });
            if (got != below) FAIL() << "t = " << t << ", U from " << base;
        }
}

TEST(BitSerialAcceptance, ThirtyTwoBitDecisionIsUBelowTAtTheBoundaries) {
    // Each lane its own (t, U): thresholds at the ends and random, U at and
    // beside t, at the ends and random; only pending lanes may be accepted.
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> thresholds = {0, 1, 2, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (int k = 0; k < 25; ++k) thresholds.push_back(rng() & 0xFFFFFFFFu);
    std::vector<std::uint64_t> ts, us;
    for (std::uint64_t t : thresholds)
        for (std::uint64_t u : {std::uint64_t{0}, t - 1, t, t + 1, std::uint64_t{0xFFFFFFFFu}, rng(), rng(), t ^ 1u,
                                t ^ 0x80000000u}) {
            ts.push_back(t);
            us.push_back(u & 0xFFFFFFFFu);
        }
    while (ts.size() % 64) ts.push_back(rng() & 0xFFFFFFFFu), us.push_back(rng() & 0xFFFFFFFFu);
    for (std::size_t first = 0; first < ts.size(); first += 64) {
        const std::vector<std::uint64_t> t(ts.begin() + first, ts.begin() + first + 64);
        const std::vector<std::uint64_t> u(us.begin() + first, us.begin() + first + 64);
        const auto tr = transpose(t, 32), ur = transpose(u, 32);
        const std::uint64_t pending = rng();
        const std::uint64_t got = quenlat::accept_below(
            pending, [&](int r) { return ur[r]; }, [&](int r) { return tr[r]; });
        for (int b = 0; b < 64; ++b)
            EXPECT_EQ(got >> b & 1u, (pending >> b & 1u) && u[b] < t[b]) << "t = " << t[b] << " U = " << u[b];
    }
}

TEST(MultispinClasses, EverySpinAndNeighbourCountGetsItsThreshold) {
    struct Case {
        double T, h;
        int groups;  // thresholds strictly between 0 and 2^32
    };
    // h = 2 and 4 give dE = 0 classes; T = 1e11 accepts all; at T = 1e-3 a
    // cost of 4 or more is never paid (exp underflows) but one of 0.2 draws
    // with t = 1.
    const Case cases[] = {{2.269, 0.0, 2}, {1.5, 0.3, 5},  {0.5, 2.0, 3},    {3.0, 4.0, 4},
                          {1e11, 0.0, 0},  {1e-3, 0.0, 0}, {1e-3, 0.1, 1}, {2.0, -1e-12, 2}};
    // Lane bits: 0 the spin (1: +1), 1 .. 4 whether each neighbour is anti-aligned.
    std::uint64_t x = 0, a[4] = {};
    for (int lane = 0; lane < 32; ++lane) {
        x |= std::uint64_t(lane & 1) << lane;
        for (int q = 0; q < 4; ++q) a[q] |= std::uint64_t(lane >> (q + 1) & 1) << lane;
    }
    const quenlat::NeighbourCount count(a[0], a[1], a[2], a[3]);
    for (const Case &c : cases) {
        const quenlat::MultispinClasses classes(c.T, c.h);
        EXPECT_EQ(classes.groups, c.groups) << "T = " << c.T << " h = " << c.h;
        for (int lane = 0; lane < 32; ++lane) {
            const int n = static_cast<int>(std::bitset<4>(lane >> 1).count());
            const double s = (lane & 1) ? 1.0 : -1.0;
            ASSERT_EQ(count.eq[n] >> lane & 1u, 1u);
            const std::uint64_t expected = quenlat::acceptance_count(2.0 * ((4 - 2 * n) + s * c.h), c.T);
            const bool always = classes.always.select(x, count) >> lane & 1u;
            std::uint64_t got = always ? std::uint64_t{1} << 32 : 0;
            for (int j = 0; j < classes.groups; ++j)
                if (classes.group[j].select(x, count) >> lane & 1u) {
                    EXPECT_EQ(got, 0u) << "a class in two groups";
                    got = classes.threshold[j];
                    for (int r = 0; r < 32; ++r)
                        EXPECT_EQ(classes.bits[j][r], (got >> (31 - r) & 1u) ? kAll : 0);
                }
            EXPECT_EQ(got, expected) << "T = " << c.T << " h = " << c.h << " n = " << n << " s = " << s;
        }
    }
    EXPECT_THROW(quenlat::MultispinClasses(0.0, 0.0), std::invalid_argument);
    EXPECT_THROW(quenlat::MultispinClasses(2.0, NAN), std::invalid_argument);
}

// With couplings: every (spin, nx, ny) class of 64 spins gets the threshold
// of its dE, in at most 9 groups, and a set depends on nx + ny alone
// (by_count) exactly where Jx = Jy.
TEST(MultispinClasses, EveryClassOfEachDirectionGetsItsThreshold) {
    // Lane bits: 0 the spin (1: +1), 1 .. 4 whether up, down, same, side are anti-aligned.
    std::uint64_t x = 0, a[4] = {};
    for (int lane = 0; lane < 32; ++lane) {
        x |= std::uint64_t(lane & 1) << lane;
        for (int q = 0; q < 4; ++q) a[q] |= std::uint64_t(lane >> (q + 1) & 1) << lane;
    }
    const quenlat::AxisCount count(a[0], a[1], a[2], a[3]);
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> J(-2.0, 2.0), h(-1.5, 1.5), T(0.3, 4.0);
    int most_groups = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const double Jx = J(rng), Jy = trial % 4 == 0 ? Jx : J(rng), field = trial % 3 == 0 ? 0.0 : h(rng), t = T(rng);
        const quenlat::MultispinClasses classes(t, field, {Jx, Jy});
        most_groups = std::max(most_groups, classes.groups);
        ASSERT_LE(classes.groups, 9);
        EXPECT_EQ(classes.by_count, Jx == Jy) << "Jx = " << Jx << ", Jy = " << Jy;
        for (int lane = 0; lane < 32; ++lane) {
            const int ny = (lane >> 1 & 1) + (lane >> 2 & 1), nx = (lane >> 3 & 1) + (lane >> 4 & 1);
            const double s = (lane & 1) ? 1.0 : -1.0;
            const std::uint64_t expected =
                quenlat::acceptance_count(2.0 * (Jx * (2 - 2 * nx) + Jy * (2 - 2 * ny) + s * field), t);
            std::uint64_t got = classes.always.select(x, count) >> lane & 1u ? std::uint64_t{1} << 32 : 0;
            for (int j = 0; j < classes.groups; ++j)
                if (classes.group[j].select(x, count) >> lane & 1u) {
                    ASSERT_EQ(got, 0u) << "a class in two groups";
                    got = classes.threshold[j];
                }
            ASSERT_EQ(got, expected) << "Jx = " << Jx << ", Jy = " << Jy << ", h = " << field << ", nx = " << nx
                                     << ", ny = " << ny << ", s = " << s;
        }
    }
    EXPECT_GE(most_groups, 7);  // the bound is nearly reached
    EXPECT_THROW(quenlat::MultispinClasses(2.0, 0.0, {NAN, 1.0}), std::invalid_argument);
}

TEST(Multispin, SideMustBeEvenAndInRange) {
    for (int L : {-2, 0, 1, 3, 7, 23171, 65537, 65538}) EXPECT_THROW(MultispinIsing(L, 1), std::invalid_argument) << L;
    // Past an Ising2D's largest side, up to the largest.
    for (int L : {2, 4, 128, 130, 23172, 65536}) EXPECT_NO_THROW(MultispinIsing(L, 1)) << L;
}

TEST(Multispin, ConfigurationAndTotalsMatchTheUnpackedSpins) {
    std::mt19937 rng(3);
    // Rows of one word, of one partial word, of whole words and of a partial last word.
    for (int L : {2, 4, 6, 64, 66, 128, 130, 256, 300, 520}) {
        MultispinIsing ms(L, 11);
        const int N = L * L;
        EXPECT_EQ(ms.spin_sum(), N);  // starts all up
        EXPECT_EQ(ms.bond_sum(), 2 * N);
        {  // every column counter full between two readouts
            std::vector<std::int64_t> rows(L), cols(L);
            ms.row_column_sums(rows.data(), cols.data());
            EXPECT_EQ(rows, std::vector<std::int64_t>(L, L)) << "L = " << L;
            EXPECT_EQ(cols, std::vector<std::int64_t>(L, L)) << "L = " << L;
        }
        Config c(N);
        for (auto &s : c) s = rng() % 2 ? 1 : -1;
        ms.set_configuration(c);
        ASSERT_EQ(state(ms), c) << "L = " << L;
        for (int step = 0; step < 3; ++step) {
            std::int64_t bonds = 0, spins = 0;
            for (int i = 0; i < L; ++i)
                for (int j = 0; j < L; ++j) {
                    spins += c[i * L + j];
                    bonds += c[i * L + j] * (c[i * L + (j + 1) % L] + c[((i + 1) % L) * L + j]);
                }
            EXPECT_EQ(ms.spin_sum(), spins) << "L = " << L;
            EXPECT_EQ(ms.bond_sum(), bonds) << "L = " << L;
            std::vector<std::int64_t> rows(L), cols(L), want_rows(L, 0), want_cols(L, 0);
            for (int i = 0; i < L; ++i)
                for (int j = 0; j < L; ++j) {
                    want_rows[i] += c[i * L + j];
                    want_cols[j] += c[i * L + j];
                }
            ms.row_column_sums(rows.data(), cols.data());
            EXPECT_EQ(rows, want_rows) << "L = " << L;
            EXPECT_EQ(cols, want_cols) << "L = " << L;
            ms.sweep(2.269, 1, step * 0.2);
            c = state(ms);
        }
        const Config before = state(ms);
        EXPECT_THROW(ms.set_configuration(Config(N - 1, 1)), std::invalid_argument);
        Config bad(N, 1);
        bad[N / 2] = 0;
        EXPECT_THROW(ms.set_configuration(bad), std::invalid_argument);
        EXPECT_EQ(state(ms), before);
    }
}

// On every SIMD target this CPU runs, from sweep numbers past the 32-bit wrap.
TEST(Multispin, SweepsMatchThePlainReferenceOnEveryTarget) {
    struct Case {
        int L;
        double T, h;
        int sweeps;
    };
    // Word shapes as above; fields with dE = 0 classes; every and no costly flip;
    // sides from where the sweep uses threads; rows of more words than a
    // vector holds, a partial one last, over several blocks of rows.
    const Case cases[] = {{2, 2.0, 0.0, 6},   {4, 2.269, 0.3, 6},  {6, 1.5, -0.5, 4},  {66, 2.269, 0.0, 3},
                          {130, 2.0, 0.1, 2}, {8, 0.5, 2.0, 4},     {10, 3.0, -4.0, 4}, {8, 1e11, 0.0, 2},
                          {8, 1e-3, 0.0, 2},  {256, 2.269, 0.0, 1}, {258, 1.8, -0.05, 1}, {1030, 2.269, 0.1, 1}};
    const std::uint64_t seed = 0xDEADBEEF12345ull;  // both key words non-zero
    const std::uint64_t start = (std::uint64_t{1} << 32) - 2;
    for (const Case &c : cases) {
        std::vector<Config> plain = {plain_initial(c.L, seed)};
        for (int k = 0; k < c.sweeps; ++k) {
            plain.push_back(plain.back());
            plain_sweep(plain.back(), c.L, c.T, c.h, seed, start + k);
        }
        for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", L = " + std::to_string(c.L) +
                         ", T = " + std::to_string(c.T) + ", h = " + std::to_string(c.h));
            MultispinIsing ms(c.L, seed);
            ms.randomize();
            ASSERT_EQ(state(ms), plain[0]) << "random start";
            ms.sweeps_done = start;
            for (int k = 1; k <= c.sweeps; ++k) {
                ms.sweep(c.T, 1, c.h);
                ASSERT_EQ(state(ms), plain[k]) << "sweep " << k;
            }
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

// Couplings of either sign, equal and unequal, with and without a field, on
// rows of one partial word, of whole words and of a partial last word; the
// bond sums per direction against a recount.
TEST(Multispin, SweepsWithCouplingsMatchThePlainReferenceOnEveryTarget) {
    struct Case {
        double T, h, Jx, Jy;
    };
    const Case cases[] = {{2.0, 0.0, 1.0, 0.4},  {1.5, 0.3, 0.7, -1.3}, {1.5, 0.0, -1.0, -1.0}, {2.0, 0.5, -1.0, -1.0},
                          {3.0, -0.2, 2.0, 2.0}, {1.2, 0.1, 0.0, 1.0},  {0.9, -0.4, -0.3, 2.2}};
    const std::uint64_t seed = 0xC0FFEE0DDBA11ull;
    for (int L : {4, 6, 130, 258}) {
        std::vector<Config> plain = {plain_initial(L, seed)};
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            plain.push_back(plain.back());
            plain_sweep(plain.back(), L, cases[k].T, cases[k].h, seed, k, cases[k].Jx, cases[k].Jy);
        }
        for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", L = " + std::to_string(L));
            MultispinIsing ms(L, seed);
            ms.randomize();
            for (std::size_t k = 0; k < std::size(cases); ++k) {
                const Case &c = cases[k];
                ms.sweep(c.T, 1, c.h, {c.Jx, c.Jy});
                ASSERT_EQ(state(ms), plain[k + 1]) << "T = " << c.T << ", h = " << c.h << ", J = " << c.Jx << ", " << c.Jy;
                std::int64_t bx = 0, by = 0;
                const Config &s = plain[k + 1];
                for (int i = 0; i < L; ++i)
                    for (int j = 0; j < L; ++j) {
                        bx += s[i * L + j] * s[i * L + (j + 1) % L];
                        by += s[i * L + j] * s[((i + 1) % L) * L + j];
                    }
                ASSERT_EQ(ms.bond_sums().x, bx);
                ASSERT_EQ(ms.bond_sums().y, by);
            }
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

TEST(Multispin, BitsDoNotDependOnThreadCountOrOnHowSweepsAreGrouped) {
    const int saved = omp_get_max_threads();
    for (int L : {256, 258, 386}) {
        std::vector<std::vector<std::uint64_t>> results;
        for (int threads : {1, 2, 3}) {
            omp_set_num_threads(threads);
            MultispinIsing ms(L, 77);
            ms.randomize();
            ms.sweep(2.269, 3, 0.0);
            ms.sweep(1.8, 2, 0.1);
            EXPECT_EQ(ms.sweeps_done, 5u);
            results.push_back(ms.words());
        }
        EXPECT_EQ(results[0], results[1]) << "L = " << L;
        EXPECT_EQ(results[0], results[2]) << "L = " << L;
        MultispinIsing one_by_one(L, 77);
        one_by_one.randomize();
        for (int k = 0; k < 5; ++k) one_by_one.sweep(k < 3 ? 2.269 : 1.8, 1, k < 3 ? 0.0 : 0.1);
        EXPECT_EQ(one_by_one.words(), results[0]) << "L = " << L;
    }
    omp_set_num_threads(saved);
}

TEST(Multispin, RestoredWordsContinueBitForBit) {
    for (int L : {4, 66, 130}) {
        MultispinIsing whole(L, 5), first(L, 5), second(L, 5);
        whole.randomize();
        whole.sweep(2.0, 10, 0.2);
        first.randomize();
        first.sweep(2.0, 4, 0.2);
        second.set_words(first.words());
        second.sweeps_done = first.sweeps_done;
        second.sweep(2.0, 6, 0.2);
        EXPECT_EQ(second.words(), whole.words()) << "L = " << L;
        EXPECT_EQ(second.sweeps_done, 10u);
    }
    // Refused: a wrong number of words, and a spin past a row's end (L = 66:
    // 33 spins per row); at L = 128 every bit of a word is a spin.
    MultispinIsing ms(66, 1);
    const std::vector<std::uint64_t> good = ms.words();
    EXPECT_THROW(ms.set_words(std::vector<std::uint64_t>(good.size() + 1, 0)), std::invalid_argument);
    auto past = good;
    past[5] |= std::uint64_t{1} << 33;
    EXPECT_THROW(ms.set_words(past), std::invalid_argument);
    EXPECT_EQ(ms.words(), good);
    MultispinIsing full(128, 1);
    EXPECT_NO_THROW(full.set_words(std::vector<std::uint64_t>(full.words().size(), kAll)));
    EXPECT_EQ(full.spin_sum(), 128 * 128);
}

TEST(Multispin, SmallToriMatchExactEnumeration) {
    struct Case {
        int L;
        double T, h;
    };
    const Case cases[] = {{4, 2.269, 0.0}, {4, 1.8, 0.3}, {4, 3.0, -0.7}, {4, 2.0, 2.0}, {2, 1.5, 0.2}};
    const int blocks = 400, block_len = 1000;
    std::uint64_t seed = 4321;
    for (const Case &c : cases) {
        MultispinIsing ms(c.L, seed++);
        ms.randomize();
        ms.sweep(c.T, 1000, c.h);
        quenlat_test::expect_exact_averages(c.L, c.T, c.h, blocks, block_len, [&] {
            ms.sweep(c.T, 1, c.h);
            return std::pair<std::int64_t, std::int64_t>(ms.bond_sum(), ms.spin_sum());
        });
    }
}
