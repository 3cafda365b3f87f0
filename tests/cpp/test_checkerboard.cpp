// CheckerboardIsing against independent oracles: Philox4x32-10 written out
// plainly here, a plain scalar checkerboard sweep that decides with doubles,
// and the exact Boltzmann averages of the 4 x 4 lattice by enumeration.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <hwy/targets.h>

#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/checkerboard_ising.hpp"
#include "engine/algorithms/checkerboard_stream.hpp"
#include "plain_philox.hpp"

using quenlat::CheckerboardIsing;

namespace {

using quenlat_test::Words;

// Takes the key as two 32-bit words and joins them with k0 in the low half, the order in which the
// shared version splits its seed again: k0 = 5, k1 = 6 becomes 0x0000000600000005.
Words plain_philox(Words c, std::uint32_t k0, std::uint32_t k1) {
    return quenlat_test::plain_philox(c, std::uint64_t{k0} | (std::uint64_t{k1} << 32));
}

// The draw of site (i, j) in a sweep, straight from the stream's definition.
std::uint32_t plain_draw(std::uint64_t seed, std::uint64_t sweep, int i, int j) {
    // Within row i, k numbers the sites of one colour, since columns 2k and 2k + 1 have opposite
    // colours. Four sites in a row of the same colour share one Philox block: j = 9 gives k = 4,
    // so block 1, word 0.
    const std::uint32_t k = j / 2;
    // The second counter word, 2 i + colour, keeps apart the two sites that share k, and also the
    // rows. The sweep number fills the last two words, so sweeps past 2^32 still get counters of
    // their own.
    const Words w = plain_philox({k / 4, std::uint32_t(2 * i + (i + j) % 2), std::uint32_t(sweep),
                                  std::uint32_t(sweep >> 32)},
                                 std::uint32_t(seed), std::uint32_t(seed >> 32));
    return w[k % 4];
}

using Config = std::vector<std::int8_t>;

// One sweep done the plain way: row-major spins, even sites then odd sites,
// accept iff dE <= 0 or r * 2^-32 < exp(-dE / T) in doubles, with
// dE = 2 s (Jx (left + right) + Jy (up + down) + field).
void plain_sweep(Config &s, int L, double T, std::uint64_t seed, std::uint64_t sweep, double field = 0.0,
                 double Jx = 1.0, double Jy = 1.0) {
    // With L even, all four neighbours of a site have the other colour, also across the wrap.
    // Updating in place is therefore independent of the visiting order within a colour, and since
    // draws are tied to site and sweep, a vectorised or threaded sweep can be compared bit for
    // bit.
    for (int colour = 0; colour < 2; ++colour)
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < L; ++j) {
                if ((i + j) % 2 != colour) continue;
                // Adding L - 1 instead of subtracting 1 keeps the index non-negative before the
                // remainder. At L = 2 both terms are the same site, which then counts twice.
                const int y = s[((i + 1) % L) * L + j] + s[((i + L - 1) % L) * L + j];
                const int x = s[i * L + (j + 1) % L] + s[i * L + (j + L - 1) % L];
                // With unit couplings and no field, an up spin with x = 2, y = 0 has dE = 2 * 1 *
                // 2 = 4.
                const double dE = 2.0 * s[i * L + j] * (Jx * x + Jy * y + field);
                // Scaling by a power of two is exact in a double, so u lies in [0, 1) without
                // rounding, its largest value being 1 - 2^-32.
                const double u = plain_draw(seed, sweep, i, j) * std::ldexp(1.0, -32);
                if (dE <= 0 || u < std::exp(-dE / T)) s[i * L + j] = std::int8_t(-s[i * L + j]);
            }
}

// The random start that randomize() must reproduce. It uses the counter layout of plain_draw with
// sweep 0, but sets the top bit of the second word, so the starting spins share no draw with the
// first sweep.
Config plain_initial(int L, std::uint64_t seed) {
    Config s(L * L);
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < L; ++j) {
            const std::uint32_t k = j / 2;
            const Words w = plain_philox({k / 4, 0x80000000u + std::uint32_t(2 * i + (i + j) % 2), 0, 0},
                                         std::uint32_t(seed), std::uint32_t(seed >> 32));
            // The lower half of the 32-bit range gives +1 and the upper half -1, so both spins are
            // equally likely.
            s[i * L + j] = w[k % 4] < 0x80000000u ? 1 : -1;
        }
    return s;
}

// Counts each bond once by looking only right and down from every site, 2 L L bonds in all. At L =
// 2 the wrap makes two bonds between the same pair, in line with the doubled neighbour in
// plain_sweep.
std::int64_t plain_energy(const Config &s, int L) {
    std::int64_t e = 0;
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < L; ++j)
            e -= s[i * L + j] * (s[i * L + (j + 1) % L] + s[((i + 1) % L) * L + j]);
    return e;
}

// Sums of s s' over the bonds along the rows (x) and between them (y).
std::pair<std::int64_t, std::int64_t> plain_bond_sums(const Config &s, int L) {
    std::int64_t x = 0, y = 0;
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < L; ++j) {
            // The products carry no coupling, so at unit couplings and no field -(x + y) equals
            // plain_energy.
            x += s[i * L + j] * s[i * L + (j + 1) % L];
            y += s[i * L + j] * s[((i + 1) % L) * L + j];
        }
    return {x, y};
}

std::int64_t plain_magnetization(const Config &s) {
    std::int64_t m = 0;
    for (auto v : s) m += v;
    return m;
}

// Restores the default thread count and SIMD target after a test.
struct ThreadsAndTarget {
    // Read when the guard is constructed, so the guard has to be declared before a test changes
    // the thread count. Its destructor also runs when a failed ASSERT leaves the test early.
    int threads = omp_get_max_threads();
    ~ThreadsAndTarget() {
        omp_set_num_threads(threads);
        // Zero removes the override, and Highway goes back to the targets it detects on the CPU.
        hwy::SetSupportedTargetsForTest(0);
    }
};

}  // namespace

// Anchors the oracle itself to fixed answers, because the draws, sweeps and initial states below
// are all judged against it.
TEST(CheckerboardStream, PlainPhiloxMatchesPublishedAnswers) {
    EXPECT_EQ(plain_philox({0, 0, 0, 0}, 0, 0), (Words{0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}));
    EXPECT_EQ(plain_philox({0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344}, 0xa4093822, 0x299f31d0),
              (Words{0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}));
}

TEST(CheckerboardStream, DrawsMatchThePlainDefinition) {
    // The values reach both halves of the seed and of the sweep number: 0xFFFFFFFF is the last
    // sweep that fits in the low word, 0x123456789A needs the high one. Columns 7 and 8 lie on
    // either side of a block boundary, k = 3 and k = 4.
    for (std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{12345}, std::uint64_t{0xFEDCBA9876543210}})
        for (std::uint64_t sweep : {std::uint64_t{0}, std::uint64_t{7}, std::uint64_t{0xFFFFFFFF},
                                    std::uint64_t{0x123456789A}})
            for (int i : {0, 1, 5, 1023})
                for (int j : {0, 1, 2, 7, 8, 9, 1022, 1023}) {
                    ASSERT_EQ(quenlat::checkerboard_draw(seed, sweep, i, j), plain_draw(seed, sweep, i, j))
                        << "seed " << seed << " sweep " << sweep << " site " << i << "," << j;
                }
    const Words c = {1, 2, 3, 4};
    EXPECT_EQ(quenlat::philox4x32_10(c, 0x0000000600000005), plain_philox(c, 5, 6));
}

TEST(CheckerboardThresholds, BoundaryDrawsDecideAsTheDoubleComparison) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double T : {0.001, 0.004, 0.006, 0.011, 0.05, 0.3, 1.0, 2.269185, 3.5, 17.0, 1e4, 1e9, 1e10, 2e10, 1e13,
                     1e17, inf})
        for (int dE : {4, 8}) {
            const double p = std::exp(-dE / T);
            // Takes 64 bits so that r = 2^32, one past the largest draw, can be asked about too;
            // the conversion to double is exact at this size.
            const auto accepts_double = [p](std::uint64_t r) { return std::ldexp(double(r), -32) < p; };
            // The count is the number of accepted draws, so draws 0 to count - 1 pass and the rest
            // fail. Checking the draw on each side of the edge is enough, as the comparison is
            // monotonic in r. It may be 2^32 itself, which does not fit in 32 bits.
            const std::uint64_t count = quenlat::acceptance_count(dE, T);
            ASSERT_LE(count, std::uint64_t{1} << 32);
            if (count > 0) {
                EXPECT_TRUE(accepts_double(count - 1)) << "T " << T << " dE " << dE;
            }
            if (count < (std::uint64_t{1} << 32)) {
                EXPECT_FALSE(accepts_double(count)) << "T " << T << " dE " << dE;
            }
            const auto limit = quenlat::AcceptanceLimit::from_count(count);
            // At count = 0, count - 1 wraps to the largest 64-bit value, and near 2^32 the entries
            // from count on pass the last draw; the next line skips whatever is not a 32-bit draw.
            for (std::uint64_t r : {std::uint64_t{0}, count - 1, count, count + 1, std::uint64_t{0xFFFFFFFF}}) {
                if (r > 0xFFFFFFFFu) continue;
                EXPECT_EQ(limit.accepts(std::uint32_t(r)), accepts_double(r)) << "T " << T << " dE " << dE << " r " << r;
            }
        }
    // The ends: nothing accepted when exp underflows, everything at T = inf.
    EXPECT_EQ(quenlat::acceptance_count(8, 0.001), 0u);
    EXPECT_EQ(quenlat::acceptance_count(4, inf), std::uint64_t{1} << 32);
    // 1 - exp(-8 / 1e11) is about 8e-11, less than the draw spacing 2^-32, about 2.3e-10, so even
    // the largest draw passes. At T = 1e9 and dE = 4 the gap is 4e-9, and the top 17 draws are
    // still refused.
    EXPECT_TRUE(quenlat::CheckerboardThresholds(1e11).dE8.all);
    EXPECT_FALSE(quenlat::CheckerboardThresholds(1e9).dE4.all);
    EXPECT_THROW(quenlat::CheckerboardThresholds(0.0), std::invalid_argument);
    EXPECT_THROW(quenlat::CheckerboardThresholds(-1.0), std::invalid_argument);
    // NaN compares false with everything, so a test for T <= 0 alone would let it through.
    EXPECT_THROW(quenlat::CheckerboardThresholds(std::nan("")), std::invalid_argument);
}

TEST(Checkerboard, OddOrTooSmallSideRejected) {
    for (int L : {5, 1, 3, 33, 0, -2}) {
        try {
            CheckerboardIsing m(L, 1);
            FAIL() << "L = " << L << " accepted";
        } catch (const std::invalid_argument &e) {
            // The message has to name the side that was refused, not just report an error.
            EXPECT_NE(std::string(e.what()).find("L = " + std::to_string(L)), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(CheckerboardIsing(2, 1));
}

TEST(Checkerboard, ConfigurationTotalsAndInitialState) {
    CheckerboardIsing m(6, 99);
    EXPECT_EQ(m.configuration(), Config(36, 1));
    EXPECT_EQ(m.energy(), -72);
    EXPECT_EQ(m.magnetization_sum(), 36);
    m.randomize();
    const Config start = plain_initial(6, 99);
    EXPECT_EQ(m.configuration(), start);
    EXPECT_EQ(m.energy(), plain_energy(start, 6));
    EXPECT_EQ(m.magnetization_sum(), plain_magnetization(start));
    Config stripes(36);
    for (int s = 0; s < 36; ++s) stripes[s] = (s / 6) % 2 ? -1 : 1;  // rows alternate: -36 along rows, +36 across
    m.set_configuration(stripes);
    EXPECT_EQ(m.configuration(), stripes);
    EXPECT_EQ(m.energy(), 36 - 36);
    EXPECT_EQ(m.magnetization_sum(), 0);
    EXPECT_THROW(m.set_configuration(Config(35, 1)), std::invalid_argument);
    EXPECT_THROW(m.set_configuration(Config(36, 0)), std::invalid_argument);
    EXPECT_THROW(m.sweep(0.0, 1), std::invalid_argument);
    EXPECT_THROW(m.sweep(1.0, -1), std::invalid_argument);
}

// The optimised sweep against the plain one, on every SIMD target this CPU
// runs and on one and two threads (the engine uses threads from L = 64 on),
// from sweep numbers across the 32-bit wrap.
TEST(Checkerboard, SweepsMatchThePlainReferenceOnEveryTargetAndThreadCount) {
    ThreadsAndTarget restore;
    const std::uint64_t seed = 0x9E3779B97F4A7C15;
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (int threads : {1, 2}) {
            omp_set_num_threads(threads);
            // Sides 34, 66 and 130 have 17, 33 and 65 sites of a colour per row, one more than a
            // multiple of four, so the ends of rows are exercised; L = 2 has a single site of each
            // colour per row.
            for (int L : {2, 4, 6, 8, 16, 34, 64, 66, 130}) {
                SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", " + std::to_string(threads) +
                             " threads, L = " + std::to_string(L));
                CheckerboardIsing m(L, seed + L);
                m.randomize();
                Config ref = plain_initial(L, seed + L);
                // The first call runs sweeps 0xFFFFFFFE and 0xFFFFFFFF, and the second starts at
                // 2^32, where the low counter word returns to 0 and the high one becomes 1.
                m.sweeps_done = 0xFFFFFFFEu;
                std::uint64_t sweep = m.sweeps_done;
                // Fields that put dE on and between the classes of h = 0,
                // of either sign, and one large enough to fix every spin.
                for (const auto &[T, field] : {std::pair{0.9, 0.0}, {2.269, 0.0}, {4.0, 0.0}, {2.269, 0.1},
                                              {1.5, -0.7}, {2.0, 2.0}, {3.0, -1.0}, {2.269, 5.0}}) {
                    // At h = 0.1 an up spin with neighbour sum 2 has dE = 4.2, and a down spin
                    // with sum -2 has 3.8, where both have 4 without a field. At h = 2 a neighbour
                    // sum of -2 gives dE = 0 exactly, which must be accepted.
                    m.sweep(T, 2, field);
                    for (int n = 0; n < 2; ++n) plain_sweep(ref, L, T, seed + L, sweep++, field);
                    // Both lattices carry on from one case to the next, so after a mismatch the
                    // later comparisons would mean nothing; ASSERT ends the test there.
                    ASSERT_EQ(m.configuration(), ref) << "T = " << T << ", h = " << field;
                    ASSERT_EQ(m.sweeps_done, sweep);
                    ASSERT_EQ(m.energy(), plain_energy(ref, L));
                    ASSERT_EQ(m.magnetization_sum(), plain_magnetization(ref));
                }
            }
        }
    }
}

// Couplings of either sign, equal and unequal, with and without a field,
// against the plain sweep on every SIMD target; the bond sums per direction
// against a recount.
TEST(Checkerboard, SweepsWithCouplingsMatchThePlainReferenceOnEveryTarget) {
    ThreadsAndTarget restore;
    const std::uint64_t seed = 0x51ED270B;
    struct Case {
        double T, h, Jx, Jy;
    };
    // With equal couplings dE depends on x + y alone, five values for each spin; unequal ones need
    // all nine pairs (x, y). With Jx = 0 the neighbours along the row drop out.
    const Case cases[] = {{2.0, 0.0, 1.0, 0.4},  {1.5, 0.3, 0.7, -1.3}, {1.5, 0.0, -1.0, -1.0}, {2.0, 0.5, -1.0, -1.0},
                          {3.0, -0.2, 2.0, 2.0}, {1.0, 0.0, 0.5, 0.5},  {2.5, 1.0, 0.5, 0.5},   {1.2, 0.1, 0.0, 1.0},
                          {0.9, -0.4, -0.3, 2.2}};
    for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        for (int threads : {1, 2}) {
            omp_set_num_threads(threads);
            for (int L : {2, 6, 16, 66}) {
                SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", " + std::to_string(threads) +
                             " threads, L = " + std::to_string(L));
                CheckerboardIsing m(L, seed + L);
                m.randomize();
                Config ref = plain_initial(L, seed + L);
                // A new lattice counts its sweeps from 0, and the number runs on through all the
                // cases, as the draws depend on it.
                std::uint64_t sweep = 0;
                for (const Case &c : cases) {
                    m.sweep(c.T, 2, c.h, {c.Jx, c.Jy});
                    for (int n = 0; n < 2; ++n) plain_sweep(ref, L, c.T, seed + L, sweep++, c.h, c.Jx, c.Jy);
                    ASSERT_EQ(m.configuration(), ref) << "T = " << c.T << ", h = " << c.h << ", J = " << c.Jx
                                                      << ", " << c.Jy;
                    const auto [x, y] = plain_bond_sums(ref, L);
                    // The sums stay plain counts of s s' whatever the couplings of the sweep were.
                    ASSERT_EQ(m.bond_sums().x, x);
                    ASSERT_EQ(m.bond_sums().y, y);
                }
            }
        }
    }
}

TEST(Checkerboard, RestoredStateContinuesBitForBit) {
    CheckerboardIsing a(16, 5);
    a.randomize();
    a.sweep(2.3, 10);
    CheckerboardIsing b(16, 5);
    b.set_configuration(a.configuration());
    // Seed, spins and sweep number are the whole state, as the draws come from a counter. Without
    // this line b would repeat the draws of sweeps 0 to 6 instead of using those of 10 to 16.
    b.sweeps_done = a.sweeps_done;
    a.sweep(2.3, 7);
    b.sweep(2.3, 3);
    // Splitting 7 sweeps into 3 + 4 must not matter either.
    b.sweep(2.3, 4);
    EXPECT_EQ(a.configuration(), b.configuration());
    EXPECT_EQ(a.sweeps_done, 17u);
}

namespace {

struct Averages {
    double e, abs_m, m2;  // per site: energy, |m|, m^2
};

// Weights all 65536 states by exp(-E / T). The lowest energy is -32, so at T = 2 the largest
// weight is e^16, about 9e6, and the sums stay far from overflow.
Averages exact_4x4(double T) {
    const int L = 4, N = 16;
    double z = 0, e = 0, am = 0, m2 = 0;
    Config s(N);
    for (int bits = 0; bits < (1 << N); ++bits) {
        for (int k = 0; k < N; ++k) s[k] = (bits >> k) & 1 ? 1 : -1;
        // E is the total but M is already per site, which is why only the energy is divided by N
        // below.
        const double E = double(plain_energy(s, L)), M = double(plain_magnetization(s)) / N;
        const double w = std::exp(-E / T);
        z += w;
        e += w * E / N;
        am += w * std::abs(M);
        m2 += w * M * M;
    }
    return {e / z, am / z, m2 / z};
}

}  // namespace

// Long run at L = 4 against the exact averages; errors from 100 bins.
TEST(Checkerboard, FourByFourAveragesMatchExactEnumeration) {
    ThreadsAndTarget restore;
    omp_set_num_threads(1);
    const int sweeps = 200000, bins = 100, per_bin = sweeps / bins;
    for (double T : {2.0, 2.5, 3.5}) {
        const Averages exact = exact_4x4(T);
        CheckerboardIsing m(4, 2024);
        m.randomize();
        // These sweeps are not measured; they let the chain forget its random start.
        m.sweep(T, 1000);
        std::vector<Averages> bin(bins, Averages{0, 0, 0});
        for (int n = 0; n < sweeps; ++n) {
            m.sweep(T, 1);
            const double mm = double(m.magnetization_sum()) / 16;
            // Each bin takes 2000 consecutive sweeps: n = 1999 still goes to bin 0, n = 2000 to
            // bin 1. Dividing every sample by per_bin leaves the bin holding its mean.
            Averages &b = bin[n / per_bin];
            b.e += double(m.energy()) / 16 / per_bin;
            b.abs_m += std::abs(mm) / per_bin;
            b.m2 += mm * mm / per_bin;
        }
        // The pointer to member lets one check serve all three averages.
        const auto check = [&](const char *name, double Averages::*field) {
            double mean = 0, var = 0;
            for (const auto &b : bin) mean += b.*field / bins;
            for (const auto &b : bin) var += (b.*field - mean) * (b.*field - mean) / (bins - 1);
            // Successive sweeps are correlated, so the error comes from the scatter of the bin
            // means, not of single samples; with 100 bins it is a tenth of their standard
            // deviation.
            const double err = std::sqrt(var / bins);
            EXPECT_LT(std::abs(mean - exact.*field), 4 * err)
                << name << " at T = " << T << ": " << mean << " +- " << err << ", exact " << exact.*field;
        };
        check("energy per site", &Averages::e);
        check("|m|", &Averages::abs_m);
        check("m^2", &Averages::m2);
    }
}
