// WolffPhiloxLattice: its stream against Philox written out, its clusters
// against a plain cluster algorithm that reads the stream's definition, its
// kept totals against a recount, and its averages against exact enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/algorithms/wolff_philox_lattice.hpp"
#include "engine/algorithms/wolff_philox_stream.hpp"
#include "enumerated_torus.hpp"
#include "plain_philox.hpp"

using quenlat::WolffPhiloxLattice;
using quenlat_test::plain_philox;

namespace {

// Runs WolffPhiloxLattice and its random stream beside slow reference code and demands identical
// words, spins and totals; only the last test compares averages. plain_draw yields single words of
// a cluster's stream, plain_cluster grows and flips one cluster from them, and recount sums a
// lattice from scratch. The lattice tests pass in their own spin buffer, set the temperature,
// randomize, then call cluster() and read the spins straight from that buffer.
__extension__ typedef unsigned __int128 U128;

// One Philox block holds four draws, so k / 4 goes into the counter and k % 4 picks the word: k =
// 6 is word 2 of block 1.
std::uint32_t plain_draw(std::uint64_t seed, std::uint64_t c, std::uint64_t k) {
    return plain_philox({std::uint32_t(k / 4), std::uint32_t(c), std::uint32_t(c >> 32), 0x574F0000u}, seed)[k % 4];
}

// ceil(q 2^32), 2^32 at most.
std::uint64_t count_below(double q) {
    // q = 1 gives 2^32, one more than a 32-bit word can hold, hence the 64-bit result; every draw
    // is then below it. q = 0.5 gives 2147483648, half of all words.
    const double c = std::ceil(std::ldexp(q, 32));
    return c >= 4294967296.0 ? std::uint64_t{1} << 32 : static_cast<std::uint64_t>(c);
}

// One cluster as the stream's definition reads, on plain vectors.
void plain_cluster(std::vector<int> &s, int L, std::uint64_t seed, std::uint64_t c, double T, double h) {
    const int N = L * L;
    std::uint64_t k = 0;
    // Draws 0 to 2 are taken even at h = 0, so the bond draws start at k = 3 whatever the field.
    const std::uint32_t d0 = plain_draw(seed, c, k++), d1 = plain_draw(seed, c, k++);
    const std::uint32_t field = plain_draw(seed, c, k++);
    // Reads d1:d0 as a 64-bit fraction of N, so the site stays within 0 to N - 1. With d1 =
    // 0x80000000, d0 = 0 and N = 9 the product is 4.5 * 2^64 and the site is 4.
    const int start = static_cast<int>(((U128)(d0 | std::uint64_t{d1} << 32) * N) >> 64);
    const int a = s[start];
    std::vector<char> in(N, 0);
    std::vector<int> members{start};
    std::deque<int> queue{start};
    in[start] = 1;
    const std::uint64_t join = count_below(1.0 - std::exp(-2.0 / T));
    while (!queue.empty()) {
        const int i = queue.front(), y = i / L, x = i % L;
        queue.pop_front();
        // The neighbour order right, left, down, up and the first-in first-out queue decide which
        // draw belongs to which bond; changing either gives other clusters.
        for (const int n : {y * L + (x + 1) % L, y * L + (x + L - 1) % L, (y + 1) % L * L + x, (y + L - 1) % L * L + x}) {
            // A skipped neighbour uses up no draw. At L = 2 right and left are the same site,
            // which gets a second draw if the first one failed.
            if (in[n] || s[n] != a) continue;
            if (plain_draw(seed, c, k++) < join) in[n] = 1, members.push_back(n), queue.push_back(n);
        }
    }
    // A flip that costs no field energy always happens. Otherwise the draw set aside at the start
    // decides for the whole cluster: h = 0.4, a = 1, 5 sites and T = 1.5 give dE = 4 and a chance
    // of about 0.07.
    const double dE = 2.0 * h * a * static_cast<double>(members.size());
    if (dE > 0.0 && field >= count_below(std::exp(-dE / T))) return;
    for (const int i : members) s[i] = -a;
}

struct Totals {
    std::int64_t bonds = 0, spins = 0;
    std::vector<std::int64_t> rows, cols;
};

// Each site adds only its right and down bonds, so each of the 2 L^2 bonds counts once.
Totals recount(const std::int8_t *s, int L) {
    Totals t;
    t.rows.assign(L, 0);
    t.cols.assign(L, 0);
    for (int y = 0; y < L; ++y)
        for (int x = 0; x < L; ++x) {
            const int v = s[y * L + x];
            t.bonds += v * (s[y * L + (x + 1) % L] + s[(y + 1) % L * L + x]);
            t.spins += v;
            t.rows[y] += v;
            t.cols[x] += v;
        }
    return t;
}

}  // namespace

TEST(WolffPhiloxStream, MatchesPhiloxWrittenOut) {
    for (const std::uint64_t seed : {0ull, 7ull, 0xFFFFFFFFull}) {
        // A stride of 3 still reaches all four words of a block, as k % 4 runs 0, 3, 2, 1.
        for (const std::uint64_t c : {0ull, 1ull, 123456789ull, 0x100000003ull})
            for (std::uint64_t k = 0; k < 40; k += 3) EXPECT_EQ(quenlat::wolff_draw(seed, c, k), plain_draw(seed, c, k));
        // Runs of every length and start for one to five clusters, across the
        // vector widths' edges and a carry into the cluster's high word.
        for (const std::uint32_t first : {0u, 5u, 1000u})
            for (std::uint32_t calls = 1; calls <= 70; calls += 3)
                for (std::uint32_t clusters = 1; clusters <= 5; clusters += 2) {
                    // The third cluster from here is 0x100000000, where the low counter word wraps
                    // to 0 and the high one becomes 1.
                    const std::uint64_t cluster = 0xFFFFFFFEull;
                    std::vector<std::uint32_t> out(4 * calls * clusters);
                    quenlat::philox_words(seed, 0x574F0000u, cluster, clusters, first, calls, out.data());
                    for (std::uint32_t a = 0; a < clusters; ++a)
                        for (std::uint32_t j = 0; j < calls; ++j) {
                            const std::uint64_t c = cluster + a;
                            const auto w = plain_philox({first + j, std::uint32_t(c), std::uint32_t(c >> 32), 0x574F0000u}, seed);
                            for (int q = 0; q < 4; ++q)
                                ASSERT_EQ(out[4 * (a * calls + j) + q], w[q]) << first << " " << calls << " " << a << " " << j;
                        }
                }
    }
}

TEST(WolffPhiloxStream, SeedSiteIsTheHighWordOfTheProduct) {
    const std::uint32_t words[] = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x9E3779B9u};
    // With both words all ones the site must be N - 1, not N.
    for (const std::uint32_t N : {4u, 9u, 1024u * 1024u, 23170u * 23170u})
        for (const std::uint32_t d0 : words)
            for (const std::uint32_t d1 : words) {
                const auto want = static_cast<std::uint32_t>(((U128)(d0 | std::uint64_t{d1} << 32) * N) >> 64);
                EXPECT_EQ(quenlat::wolff_seed_site(d0, d1, N), want);
            }
}

TEST(WolffPhiloxLattice, ClustersFollowTheStreamsDefinition) {
    struct Case {
        int L;
        double T, h;
    };
    // Power-of-two and other sides (the two geometries), L = 2 with its double
    // bonds, fields of both signs, a cold and a hot lattice.
    const Case cases[] = {{2, 2.0, 0.0}, {3, 1.5, 0.4}, {5, 2.269, 0.0}, {8, 2.269, -0.2}, {8, 1.2, 0.0},
                          {12, 3.5, 0.1}, {16, 2.3, 0.0}};
    std::uint64_t seed = 31;
    for (const Case &c : cases) {
        const int N = c.L * c.L;
        std::vector<std::int8_t> spins(N);
        WolffPhiloxLattice lattice(c.L, seed, spins.data());
        lattice.set_temperature(c.T, c.h);
        lattice.randomize();
        std::vector<int> plain(N);
        for (int i = 0; i < N; ++i) {
            // The start differs from the cluster draws in the last counter word, so the two never
            // share a block. Four sites share a block, and a word with its top bit clear means
            // spin up.
            plain[i] = plain_philox({std::uint32_t(i / 4), 0u, 0u, 0x574F0001u}, seed)[i % 4] < 0x80000000u ? 1 : -1;
            ASSERT_EQ(spins[i], plain[i]) << "start, site " << i;
        }
        for (int k = 0; k < 300; ++k) {
            lattice.cluster();
            // Cluster numbers count from 0 after randomize(). Comparing after every cluster stops
            // at the first one that differs.
            plain_cluster(plain, c.L, seed, static_cast<std::uint64_t>(k), c.T, c.h);
            for (int i = 0; i < N; ++i) ASSERT_EQ(spins[i], plain[i]) << "L " << c.L << " cluster " << k;
        }
        ++seed;
    }
}

TEST(WolffPhiloxLattice, KeptTotalsEqualARecount) {
    struct Case {
        int L;
        double T, h;
        int clusters;
    };
    const Case cases[] = {{2, 2.0, 0.5, 500}, {7, 2.269, 0.0, 3000}, {32, 2.269, 0.0, 3000}, {33, 1.8, -0.05, 3000},
                          {64, 4.0, 0.0, 20000}, {100, 2.3, 0.02, 2000}};
    for (const Case &c : cases) {
        std::vector<std::int8_t> spins(c.L * c.L);
        WolffPhiloxLattice lattice(c.L, 5, spins.data());
        lattice.set_temperature(c.T, c.h);
        lattice.randomize();
        std::int64_t flipped = 0;
        for (int k = 0; k < c.clusters; ++k) flipped += lattice.cluster();
        // Fails if the calls return no more than one on average, as when clusters never grow past
        // their start.
        EXPECT_GT(flipped, c.clusters);
        const Totals t = recount(spins.data(), c.L);
        EXPECT_EQ(lattice.bond_sum(), t.bonds) << c.L;
        EXPECT_EQ(lattice.spin_sum(), t.spins) << c.L;
        std::vector<std::int64_t> rows(c.L), cols(c.L);
        lattice.row_column_sums(rows.data(), cols.data());
        EXPECT_EQ(rows, t.rows) << c.L;
        EXPECT_EQ(cols, t.cols) << c.L;
        for (const std::int8_t s : spins) ASSERT_TRUE(s == 1 || s == -1);
    }
}

TEST(WolffPhiloxLattice, MatchesExactEnumeration) {
    struct Case {
        int L;
        double T, h;
    };
    const Case cases[] = {{4, 2.269, 0.0}, {4, 1.5, 0.1}, {4, 4.0, -1.0}, {3, 2.0, 0.3}, {2, 1.8, 0.0}};
    const int blocks = 400, block_len = 1000;
    std::uint64_t seed = 99;
    for (const Case &c : cases) {
        std::vector<std::int8_t> spins(c.L * c.L);
        WolffPhiloxLattice lattice(c.L, seed++, spins.data());
        lattice.set_temperature(c.T, c.h);
        lattice.randomize();
        // Moves away from the random start before anything is measured.
        for (int k = 0; k < 1000; ++k) lattice.cluster();
        // Sampled after every call, so a refused flip counts the old state again; leaving those
        // out would bias the averages in a field.
        quenlat_test::expect_exact_averages(c.L, c.T, c.h, blocks, block_len, [&] {
            lattice.cluster();
            return std::pair<std::int64_t, std::int64_t>(lattice.bond_sum(), lattice.spin_sum());
        });
    }
}
