// MultispinPacked against independent oracles: the bit transpose against a
// bit-by-bit one, a plain site-by-site sweep per lane (Philox written out
// here, every spin's U assembled from all 32 rounds, flipped iff U < t with
// t from acceptance_count) on every SIMD target, a task alone against the
// same task among 63 others, the per-lane totals against a recount, other
// thread counts, saved and moved lanes, and the exact averages of small tori
// through the registry.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "engine/algorithm.hpp"
#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/bit_transpose.hpp"
#include "engine/algorithms/multispin_packed_lane.hpp"
#include "engine/algorithms/multispin_packed_lattice.hpp"
#include "enumerated_torus.hpp"
#include "plain_philox.hpp"

using quenlat::MultispinPacked;

namespace {

using Config = std::vector<std::int8_t>;
using quenlat_test::plain_philox;
using quenlat_test::Words;

constexpr std::uint32_t kTag = 0x4D500000u;

Config lane_state(const MultispinPacked &p, int lane) {
    Config c(static_cast<std::size_t>(p.side()) * p.side());
    p.copy_configuration(lane, c.data());
    return c;
}

// Site (i, j) of colour c is number f = i L/2 + j/2 of its colour: bit f % 64
// of chunk f / 64.
std::uint32_t site_number(int L, int i, int j) { return std::uint32_t(i * (L / 2) + j / 2); }

Config plain_initial(int L, std::uint64_t seed) {
    Config s(static_cast<std::size_t>(L) * L);
    for (int i = 0; i < L; ++i)
        for (int j = 0; j < L; ++j) {
            const std::uint32_t f = site_number(L, i, j), c = std::uint32_t((i + j) % 2);
            const Words w = plain_philox({f / 64, kTag + 256 + c, 0, 0}, seed);
            s[i * L + j] = ((w[0] | std::uint64_t{w[1]} << 32) >> (f % 64) & 1u) ? 1 : -1;
        }
    return s;
}

// Site (i, j)'s U in the given sweep: bit 31 - r from round r of its chunk.
std::uint32_t plain_uniform(int L, int i, int j, std::uint64_t seed, std::uint64_t sweep) {
    const std::uint32_t f = site_number(L, i, j), c = std::uint32_t((i + j) % 2);
    std::uint32_t U = 0;
    for (std::uint32_t q = 0; q < 16; ++q) {
        const Words w = plain_philox({f / 64, kTag + 16 * c + q, std::uint32_t(sweep), std::uint32_t(sweep >> 32)}, seed);
        const std::uint64_t even = w[0] | std::uint64_t{w[1]} << 32, odd = w[2] | std::uint64_t{w[3]} << 32;
        U = (U << 2) | std::uint32_t((even >> (f % 64) & 1u) << 1) | std::uint32_t(odd >> (f % 64) & 1u);
    }
    return U;
}

// One sweep the plain way: row-major spins, even sites then odd ones, each
// flipped iff U < acceptance_count(dE, T), dE = 2 s (Jx (left + right) +
// Jy (up + down) + h).
void plain_sweep(Config &s, int L, double T, double h, std::uint64_t seed, std::uint64_t sweep, double Jx = 1.0,
                 double Jy = 1.0) {
    for (int colour = 0; colour < 2; ++colour)
        for (int i = 0; i < L; ++i)
            for (int j = 0; j < L; ++j) {
                if ((i + j) % 2 != colour) continue;
                const int y = s[((i + 1) % L) * L + j] + s[((i + L - 1) % L) * L + j];
                const int x = s[i * L + (j + 1) % L] + s[i * L + (j + L - 1) % L];
                const double dE = 2.0 * s[i * L + j] * (Jx * x + Jy * y + h);
                if (plain_uniform(L, i, j, seed, sweep) < quenlat::acceptance_count(dE, T))
                    s[i * L + j] = std::int8_t(-s[i * L + j]);
            }
}

struct Task {
    std::uint64_t seed;
    double T, h;
};

// A lane's state with the given sweep count, as save_lane writes it.
void set_sweeps(MultispinPacked &p, int lane, std::uint64_t sweeps) {
    quenlat::ByteWriter w;
    w.put(sweeps);
    w.put_vector(p.lane_words(lane));
    quenlat::ByteReader r(w.bytes());
    p.restore_lane(lane, r);
}

std::string bytes(const MultispinPacked &p, int lane) {
    quenlat::ByteWriter w;
    p.save_lane(lane, w);
    return w.bytes();
}

}  // namespace

TEST(BitTranspose, EveryBitMovesAcrossTheDiagonal) {
    std::mt19937_64 rng(1);
    for (int k = 0; k < 20; ++k) {
        std::uint64_t m[64], t[64] = {};
        for (auto &w : m) w = k == 0 ? std::uint64_t{1} << (&w - m) : rng();
        for (int a = 0; a < 64; ++a)
            for (int b = 0; b < 64; ++b) t[b] |= (m[a] >> b & 1u) << a;
        quenlat::transpose64(m);
        for (int a = 0; a < 64; ++a) ASSERT_EQ(m[a], t[a]) << "row " << a;
    }
}

TEST(MultispinPacked, SideAndLaneMustBeValid) {
    for (int L : {-2, 0, 1, 3, 7, 32770}) EXPECT_THROW(MultispinPacked p(L), std::invalid_argument) << L;
    MultispinPacked p(4);
    EXPECT_THROW(p.add_lane(64, 1, 2.0, 0.0), std::invalid_argument);
    EXPECT_THROW(p.add_lane(-1, 1, 2.0, 0.0), std::invalid_argument);
    EXPECT_THROW(p.add_lane(3, 1, 0.0, 0.0), std::invalid_argument);
    EXPECT_THROW(p.add_lane(3, 1, 2.0, NAN), std::invalid_argument);
    p.add_lane(3, 1, 2.0, 0.0);
    EXPECT_THROW(p.add_lane(3, 2, 2.0, 0.0), std::invalid_argument);
    EXPECT_EQ(p.active_mask(), 8u);
}

// Every lane of a full pack against its own plain run, on every SIMD target
// this CPU runs, from sweep numbers past the 32-bit wrap. Sides of part of a
// chunk, one chunk, and a partial last chunk; each lane its own T and h.
TEST(MultispinPacked, EveryLaneMatchesThePlainReferenceOnEveryTarget) {
    struct Case {
        int L, sweeps;
    };
    const Case cases[] = {{2, 6}, {4, 5}, {6, 4}, {8, 3}, {10, 3}, {16, 3}, {18, 2}, {30, 2}, {64, 1}, {66, 1}};
    // Temperatures and fields with dE = 0 classes, every and no costly flip.
    const double temps[] = {2.269, 1.5, 0.5, 3.0, 1e11, 1e-3, 2.0, 4.5};
    const double fields[] = {0.0, 0.3, -0.5, 2.0, -4.0, 0.1, 0.0, -1e-12};
    const std::uint64_t start = (std::uint64_t{1} << 32) - 2;
    for (const Case &c : cases) {
        std::vector<Task> tasks;
        for (int l = 0; l < 64; ++l)
            tasks.push_back({0xDEADBEEF12345ull + 977u * std::uint64_t(l) * (std::uint64_t{1} << 33), temps[l % 8],
                             fields[(l / 8 + l) % 8]});
        // The lanes checked: a few per case, spread over the word.
        std::vector<int> checked = {0, 5, 31, 32, 63, (c.L * 7) % 64};
        std::vector<std::vector<Config>> plain(64);
        for (int l : checked) {
            plain[l] = {plain_initial(c.L, tasks[l].seed)};
            for (int k = 0; k < c.sweeps; ++k) {
                plain[l].push_back(plain[l].back());
                plain_sweep(plain[l].back(), c.L, tasks[l].T, tasks[l].h, tasks[l].seed, start + k + l);
            }
        }
        for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", L = " + std::to_string(c.L));
            // A full pack, and a few lanes alone (whose bits are picked out
            // one lane at a time rather than transposed).
            MultispinPacked p(c.L), few(c.L);
            for (int l = 0; l < 64; ++l) {
                p.add_lane(l, tasks[l].seed, tasks[l].T, tasks[l].h);
                set_sweeps(p, l, start + l);
            }
            const std::vector<int> alone = {5, 32, 63};
            for (int l : alone) {
                few.add_lane(l, tasks[l].seed, tasks[l].T, tasks[l].h);
                set_sweeps(few, l, start + l);
            }
            for (int l : checked) ASSERT_EQ(lane_state(p, l), plain[l][0]) << "random start, lane " << l;
            for (int k = 1; k <= c.sweeps; ++k) {
                p.sweep(1);
                few.sweep(1);
                for (int l : checked) ASSERT_EQ(lane_state(p, l), plain[l][k]) << "sweep " << k << ", lane " << l;
                for (int l : alone) ASSERT_EQ(lane_state(few, l), plain[l][k]) << "sweep " << k << ", lane " << l << " alone";
            }
            for (int l : checked) EXPECT_EQ(p.task(l).sweeps_done, start + l + c.sweeps);
            // One task in its lane words alone.
            for (int l : checked) {
                quenlat::PackedLane lane(c.L, tasks[l].seed, tasks[l].T, tasks[l].h);
                Config got(static_cast<std::size_t>(c.L) * c.L);
                lane.copy_configuration(got.data());
                ASSERT_EQ(got, plain[l][0]) << "random start of lane " << l << " in its words";
                lane.sweeps_done = start + l;
                for (int k = 1; k <= c.sweeps; ++k) {
                    lane.sweep(1);
                    lane.copy_configuration(got.data());
                    ASSERT_EQ(got, plain[l][k]) << "sweep " << k << ", lane " << l << " in its words";
                }
            }
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

// Lanes with couplings of either sign, equal and unequal, beside lanes of
// J = 1, in a full pack, a few lanes alone and a task in its own words; the
// bond sums of each lane and direction against a recount.
TEST(MultispinPacked, LanesWithCouplingsMatchThePlainReferenceOnEveryTarget) {
    struct Coupled {
        double T, h, Jx, Jy;
    };
    const Coupled kinds[] = {{2.0, 0.0, 1.0, 0.4}, {1.5, 0.3, 0.7, -1.3}, {1.5, 0.0, -1.0, -1.0},
                             {2.0, 0.5, -1.0, -1.0}, {3.0, -0.2, 2.0, 2.0}, {2.269, 0.0, 1.0, 1.0},
                             {0.9, -0.4, -0.3, 2.2}, {1.8, 0.1, 1.0, 1.0}};
    const std::uint64_t start = 77;
    for (const int L : {4, 10, 18, 66}) {
        const auto kind = [&](int l) { return kinds[l % 8]; };
        const auto seed = [](int l) { return 0xABCDEF01ull + 131u * std::uint64_t(l); };
        const std::vector<int> checked = {0, 1, 2, 3, 4, 6, 38, 63};
        std::vector<std::vector<Config>> plain(64);
        for (int l : checked) {
            plain[l] = {plain_initial(L, seed(l))};
            for (int k = 0; k < 2; ++k) {
                plain[l].push_back(plain[l].back());
                plain_sweep(plain[l].back(), L, kind(l).T, kind(l).h, seed(l), start + k, kind(l).Jx, kind(l).Jy);
            }
        }
        for (std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            SCOPED_TRACE(std::string(hwy::TargetName(target)) + ", L = " + std::to_string(L));
            MultispinPacked p(L), few(L);
            for (int l = 0; l < 64; ++l) {
                p.add_lane(l, seed(l), kind(l).T, kind(l).h, {kind(l).Jx, kind(l).Jy});
                set_sweeps(p, l, start);
            }
            for (int l : {1, 6, 38}) {
                few.add_lane(l, seed(l), kind(l).T, kind(l).h, {kind(l).Jx, kind(l).Jy});
                set_sweeps(few, l, start);
            }
            for (int k = 1; k <= 2; ++k) {
                p.sweep(1);
                few.sweep(1);
                const MultispinPacked::Sums sums = p.sums();
                for (int l : checked) {
                    ASSERT_EQ(lane_state(p, l), plain[l][k]) << "sweep " << k << ", lane " << l;
                    std::int64_t bx = 0, by = 0;
                    const Config &s = plain[l][k];
                    for (int i = 0; i < L; ++i)
                        for (int j = 0; j < L; ++j) {
                            bx += s[i * L + j] * s[i * L + (j + 1) % L];
                            by += s[i * L + j] * s[((i + 1) % L) * L + j];
                        }
                    ASSERT_EQ(sums.bond_x[l], bx) << "lane " << l;
                    ASSERT_EQ(sums.bond_y[l], by) << "lane " << l;
                }
                for (int l : {1, 6, 38}) ASSERT_EQ(lane_state(few, l), plain[l][k]) << "sweep " << k << ", lane " << l << " alone";
            }
            for (int l : checked) {
                quenlat::PackedLane lane(L, seed(l), kind(l).T, kind(l).h, {kind(l).Jx, kind(l).Jy});
                lane.sweeps_done = start;
                lane.sweep(2);
                Config got(static_cast<std::size_t>(L) * L);
                lane.copy_configuration(got.data());
                ASSERT_EQ(got, plain[l][2]) << "lane " << l << " in its words";
                const quenlat::BondSums b = lane.bond_sums();
                EXPECT_EQ(b.x + b.y, p.sums().bond(l));
                EXPECT_EQ(b.x, p.sums().bond_x[l]);
            }
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

// A task's bits are those it has alone, whatever shares its lattice and in
// whichever lane it sits.
TEST(MultispinPacked, ALaneDoesNotDependOnTheOthers) {
    std::mt19937_64 rng(11);
    for (int L : {4, 16, 34}) {
        for (double h : {0.0, 0.4}) {
            MultispinPacked alone(L);
            alone.add_lane(0, 4242, 2.1, h);
            alone.sweep(7);
            for (int lane : {0, 1, 37, 63}) {
                MultispinPacked pack(L);
                for (int l = 0; l < 64; ++l)
                    if (l == lane)
                        pack.add_lane(l, 4242, 2.1, h);
                    else
                        pack.add_lane(l, rng(), 0.5 + 4.0 * (rng() % 1000) / 1000.0, (rng() % 3) * 0.7 - 0.7);
                pack.sweep(3);
                pack.remove_lane((lane + 5) % 64);  // a lane leaving between sweeps
                pack.sweep(4);
                EXPECT_EQ(lane_state(pack, lane), lane_state(alone, 0)) << "L = " << L << " lane " << lane;
                EXPECT_EQ(bytes(pack, lane), bytes(alone, 0)) << "L = " << L << " lane " << lane;
                const auto a = alone.sums(), b = pack.sums();
                EXPECT_EQ(b.bond(lane), a.bond(0));
                EXPECT_EQ(b.spin[lane], a.spin[0]);
            }
        }
    }
}

// Sweeping some lanes leaves the others as they are, and the swept ones go
// on as they would alone.
TEST(MultispinPacked, ASweepOfSomeLanesLeavesTheOthers) {
    for (int L : {6, 16}) {
        MultispinPacked pack(L), alone(L);
        for (int l = 0; l < 64; ++l) pack.add_lane(l, 50 + l, 1.5 + 0.03 * l, l % 3 ? 0.0 : 0.2);
        alone.add_lane(9, 59, 1.5 + 0.03 * 9, 0.2);
        pack.sweep(2);
        alone.sweep(2);
        const std::uint64_t some = 0x8000000000000201ull;  // lanes 0, 9, 63
        std::vector<std::string> before;
        for (int l = 0; l < 64; ++l) before.push_back(bytes(pack, l));
        pack.sweep(3, some);
        alone.sweep(3);
        for (int l = 0; l < 64; ++l) {
            if (!(some >> l & 1u)) {
                EXPECT_EQ(bytes(pack, l), before[l]) << "L = " << L << " lane " << l;
            }
        }
        EXPECT_EQ(pack.task(9).sweeps_done, 5u);
        EXPECT_EQ(pack.task(10).sweeps_done, 2u);
        EXPECT_EQ(bytes(pack, 9), bytes(alone, 9)) << "L = " << L;
        pack.sweep(1);  // every lane again
        alone.sweep(1);
        EXPECT_EQ(bytes(pack, 9), bytes(alone, 9)) << "L = " << L;
        EXPECT_EQ(pack.task(10).sweeps_done, 3u);
    }
}

TEST(MultispinPacked, LaneTotalsMatchARecountOfTheUnpackedSpins) {
    std::mt19937 rng(3);
    for (int L : {2, 4, 6, 16, 22, 64, 66}) {
        MultispinPacked p(L);
        const int N = L * L;
        for (int l = 0; l < 64; l += 3) p.add_lane(l, rng(), 1.0 + 0.05 * l, 0.1 * (l % 5));
        Config up(N, 1);
        p.set_configuration(1, up);  // a lane without a task counts too
        for (int step = 0; step < 3; ++step) {
            if (step == 1) {
                Config c(N);
                for (auto &s : c) s = rng() % 2 ? 1 : -1;
                p.set_configuration(9, c);
                ASSERT_EQ(lane_state(p, 9), c) << "L = " << L;
            }
            const MultispinPacked::Sums sums = p.sums();
            for (int l = 0; l < 64; ++l) {
                const Config c = lane_state(p, l);
                std::int64_t bonds = 0, spins = 0;
                for (int i = 0; i < L; ++i)
                    for (int j = 0; j < L; ++j) {
                        spins += c[i * L + j];
                        bonds += c[i * L + j] * (c[i * L + (j + 1) % L] + c[((i + 1) % L) * L + j]);
                    }
                ASSERT_EQ(sums.spin[l], spins) << "L = " << L << " lane " << l;
                ASSERT_EQ(sums.bond(l), bonds) << "L = " << L << " lane " << l;
            }
            EXPECT_EQ(sums.spin[1], N);
            EXPECT_EQ(sums.bond(1), 2 * N);
            p.sweep(1);
        }
        // One task in its lane words alone.
        quenlat::PackedLane lane(L, rng(), 1.7, 0.2);
        for (int step = 0; step < 3; ++step, lane.sweep(1)) {
            Config c(N);
            lane.copy_configuration(c.data());
            std::int64_t bonds = 0, spins = 0;
            for (int i = 0; i < L; ++i)
                for (int j = 0; j < L; ++j) {
                    spins += c[i * L + j];
                    bonds += c[i * L + j] * (c[i * L + (j + 1) % L] + c[((i + 1) % L) * L + j]);
                }
            ASSERT_EQ(lane.spin_sum(), spins) << "L = " << L << " alone";
            ASSERT_EQ(lane.bond_sum(), bonds) << "L = " << L << " alone";
        }
        const Config before = lane_state(p, 9);
        EXPECT_THROW(p.set_configuration(9, Config(N - 1, 1)), std::invalid_argument);
        Config bad(N, 1);
        bad[N / 2] = 0;
        EXPECT_THROW(p.set_configuration(9, bad), std::invalid_argument);
        EXPECT_EQ(lane_state(p, 9), before);
    }
}

TEST(MultispinPacked, BitsDoNotDependOnThreadCountOrOnHowSweepsAreGrouped) {
    const int saved = omp_get_max_threads();
    for (int L : {128, 130}) {  // sides whose half-sweeps use threads
        std::vector<std::vector<std::uint64_t>> results;
        for (int threads : {1, 2, 3}) {
            omp_set_num_threads(threads);
            MultispinPacked p(L);
            for (int l = 0; l < 64; ++l) p.add_lane(l, 100 + l, 1.8 + 0.02 * l, l % 2 ? 0.1 : 0.0);
            p.sweep(3);
            p.set_temperature(4, 2.5, -0.2);
            p.sweep(2);
            results.push_back(p.words());
        }
        EXPECT_EQ(results[0], results[1]) << "L = " << L;
        EXPECT_EQ(results[0], results[2]) << "L = " << L;
        MultispinPacked one_by_one(L);
        for (int l = 0; l < 64; ++l) one_by_one.add_lane(l, 100 + l, 1.8 + 0.02 * l, l % 2 ? 0.1 : 0.0);
        for (int k = 0; k < 5; ++k) {
            if (k == 3) one_by_one.set_temperature(4, 2.5, -0.2);
            one_by_one.sweep(1);
        }
        EXPECT_EQ(one_by_one.words(), results[0]) << "L = " << L;
    }
    omp_set_num_threads(saved);
}

// A lane saved, restored into another lattice's lane or moved there goes on
// bit for bit; states that no lattice of the side has are refused.
TEST(MultispinPacked, SavedAndMovedLanesContinueBitForBit) {
    for (int L : {4, 16, 66}) {
        MultispinPacked whole(L), first(L);
        whole.add_lane(0, 5, 2.0, 0.2);
        whole.sweep(10);
        first.add_lane(12, 5, 2.0, 0.2);
        first.add_lane(13, 6, 1.0, 0.0);
        first.sweep(4);
        MultispinPacked restored(L), moved(L);
        restored.add_lane(40, 5, 2.0, 0.2);
        const std::string saved = bytes(first, 12);
        quenlat::ByteReader r(saved);
        restored.restore_lane(40, r);
        moved.add_lane(2, 77, 3.0, 0.0);
        moved.copy_lane(50, first, 12);
        restored.sweep(6);
        moved.sweep(6);
        EXPECT_EQ(bytes(restored, 40), bytes(whole, 0)) << "L = " << L;
        EXPECT_EQ(bytes(moved, 50), bytes(whole, 0)) << "L = " << L;
        EXPECT_EQ(moved.task(50).sweeps_done, 10u);
    }
    // L = 6: 18 sites per colour, so bit 18 of a chunk is past the last site;
    // at L = 16 every bit of the two chunks is a site.
    MultispinPacked p(6);
    p.add_lane(0, 1, 2.0, 0.0);
    const std::vector<std::uint64_t> good = p.lane_words(0);
    EXPECT_THROW(p.set_lane_words(0, std::vector<std::uint64_t>(good.size() + 1, 0)), std::invalid_argument);
    auto past = good;
    past[1] |= std::uint64_t{1} << 18;
    EXPECT_THROW(p.set_lane_words(0, past), std::invalid_argument);
    quenlat::ByteWriter w;
    w.put(std::uint64_t{3});
    w.put_vector(past);
    quenlat::ByteReader r(w.bytes());
    EXPECT_THROW(p.restore_lane(0, r), std::invalid_argument);
    EXPECT_EQ(p.lane_words(0), good);
    MultispinPacked full(16);
    EXPECT_NO_THROW(full.set_lane_words(7, std::vector<std::uint64_t>(4, ~std::uint64_t{0})));
    EXPECT_EQ(full.sums().spin[7], 256);
    EXPECT_THROW(full.copy_lane(0, p, 0), std::invalid_argument);
}

TEST(MultispinPacked, SmallToriMatchExactEnumerationThroughTheRegistry) {
    struct Case {
        int L;
        double T, h;
    };
    const Case cases[] = {{4, 2.269, 0.0}, {4, 1.8, 0.3}, {4, 3.0, -0.7}, {4, 2.0, 2.0}, {2, 1.5, 0.2}};
    const int blocks = 400, block_len = 1000;
    std::uint32_t seed = 4321;
    for (const Case &c : cases) {
        quenlat::RunSettings s;
        s.algorithm = "multispin-packed";
        s.L = c.L, s.T = c.T, s.h = c.h, s.seed = seed++;
        quenlat::Ising2D lattice(c.L, s.seed);
        auto a = quenlat::algorithm_info(s.algorithm).make(s, &lattice);
        a->run_units(1000);
        quenlat_test::expect_exact_averages(c.L, c.T, c.h, blocks, block_len, [&] {
            a->run_units(1);
            return std::pair<std::int64_t, std::int64_t>(a->bond_sum(), a->spin_sum());
        });
    }
}

// The registry's task is lane 0 of a pack: its saved state is the bytes of
// the same task's lane in any pack, and either restores into the other.
TEST(MultispinPacked, TheRegistrysStateIsALanesState) {
    quenlat::RunSettings s;
    s.algorithm = "multispin-packed";
    s.L = 10, s.T = 2.2, s.h = 0.15, s.seed = 31;
    quenlat::Ising2D lattice(s.L, s.seed);
    auto a = quenlat::algorithm_info(s.algorithm).make(s, &lattice);
    a->run_units(9);
    MultispinPacked pack(s.L);
    for (int l = 0; l < 64; ++l)
        if (l == 21)
            pack.add_lane(l, s.seed, s.T, s.h);
        else
            pack.add_lane(l, 1000 + l, 1.0 + 0.04 * l, 0.0);
    pack.sweep(9);
    quenlat::ByteWriter w;
    a->save(w);
    EXPECT_EQ(w.bytes(), bytes(pack, 21));
    const MultispinPacked::Sums sums = pack.sums();
    EXPECT_EQ(a->bond_sum(), sums.bond(21));
    EXPECT_EQ(a->spin_sum(), sums.spin[21]);
    Config c(100);
    a->write_configuration(c.data());
    EXPECT_EQ(c, lane_state(pack, 21));
    // The pack's lane goes on as the registry's task, and back.
    a->run_units(5);
    const std::string lane = bytes(pack, 21);
    quenlat::ByteReader r(lane);
    auto b = quenlat::algorithm_info(s.algorithm).make(s, &lattice);
    b->restore(r, true);
    b->run_units(5);
    quenlat::ByteWriter wa, wb;
    a->save(wa);
    b->save(wb);
    EXPECT_EQ(wa.bytes(), wb.bytes());
    const std::string saved = wa.bytes();
    quenlat::ByteReader back(saved);
    pack.restore_lane(21, back);
    pack.sweep(1);
    a->run_units(1);
    quenlat::ByteWriter wc;
    a->save(wc);
    EXPECT_EQ(wc.bytes(), bytes(pack, 21));
}
