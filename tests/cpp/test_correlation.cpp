// Correlation function of hand-made configurations, with the displacement
// counts per distance checked on an aligned lattice.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/ising2d.hpp"

using quenlat::Ising2D;

namespace {

// Writes the pattern row by row, site i * L + j, into the spins only; m.energy keeps its old
// value, so a test that reads the energy must recompute it. The parameter is a plain function
// pointer, so a lambda passed here cannot capture anything.
void set_pattern(Ising2D &m, int (*spin)(int i, int j)) {
    for (int i = 0; i < m.L; ++i)
        for (int j = 0; j < m.L; ++j) m.spins[i * m.L + j] = static_cast<std::int8_t>(spin(i, j));
}

void expect_values(const std::vector<double> &got, const std::vector<double> &want) {
    // A size mismatch leaves this helper before the loop can index past the end of got; the
    // calling test itself goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t d = 0; d < want.size(); ++d) EXPECT_NEAR(got[d], want[d], 1e-12) << "d = " << d;
}

}  // namespace

TEST(Correlation, SizesAndAlignedLattice) {
    for (int L : {1, 2, 3, 4, 5, 8, 9}) {
        Ising2D m(L, 1);
        m.initialize_spins();
        // The product of two equal spins is +1 for either sign, so an all-down lattice must give 1
        // at each distance, just as an all-up one.
        for (auto &s : m.spins) s = -1;
        const auto c = m.compute_correlation_function();
        EXPECT_EQ(c.size(), static_cast<std::size_t>(L / 2 + 1));
        for (double v : c) EXPECT_NEAR(v, 1.0, 1e-12) << "L = " << L;
    }
}

TEST(Correlation, CheckerboardOnLFour) {
    Ising2D m(4, 1);
    set_pattern(m, [](int i, int j) { return (i + j) % 2 == 0 ? 1 : -1; });
    // Distances are rounded to the nearest integer. At d = 1 the four axis steps give -1 and the
    // four diagonals (sqrt 2) give +1, so 0/8. At d = 2 two straight steps give +1 and four
    // (1,2)-type steps (sqrt 5) give -1, so -2/6.
    expect_values(m.compute_correlation_function(), {1.0, 0.0, -1.0 / 3.0});
}

TEST(Correlation, StripesOnLFour) {
    Ising2D m(4, 1);
    set_pattern(m, [](int, int j) { return j < 2 ? 1 : -1; });
    // Only the column shift matters: 0 gives 1, one column gives 0, two columns give -1. For d = 1
    // that is (2 * 1 + 6 * 0) / 8 = 0.25; for d = 2 it is (1 - 1 - 2 + 0) / 6 = -1/3.
    expect_values(m.compute_correlation_function(), {1.0, 0.25, -1.0 / 3.0});
}

TEST(Correlation, LTwoAveragesThreeDisplacements) {
    Ising2D m(2, 1);
    // Row 0 up, row 1 down: (0,1) gives +1, (1,0) and (1,1) give -1.
    set_pattern(m, [](int i, int) { return i == 0 ? 1 : -1; });
    expect_values(m.compute_correlation_function(), {1.0, -1.0 / 3.0});
}

TEST(Correlation, DependsOnlyOnTheConfiguration) {
    Ising2D m(8, 5);
    m.initialize_spins();
    const auto before = m.spins;
    // Comparing the generator state afterwards shows whether the call consumed any random numbers,
    // which would change every later draw of a simulation.
    auto rng_copy = m.rng;
    const auto a = m.compute_correlation_function();
    const auto b = m.compute_correlation_function();
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.spins, before);
    EXPECT_TRUE(m.rng == rng_copy);
    EXPECT_NEAR(a[0], 1.0, 1e-12);
}

TEST(Correlation, MatchesDirectPairSumsOnRandomLattices) {
    // Brute force over displacements with the same minimum-image binning.
    for (int L : {5, 6, 7}) {
        Ising2D m(L, 11);
        m.initialize_spins();
        const int h = L / 2;
        std::vector<double> sum(h + 1, 0.0);
        std::vector<int> count(h + 1, 0);
        for (int di = 0; di < L; ++di) {
            for (int dj = 0; dj < L; ++dj) {
                // The shorter way round the torus: for L = 5, h = 2, a shift of 4 counts as 1.
                const int dy = di <= h ? di : L - di, dx = dj <= h ? dj : L - dj;
                const int d = static_cast<int>(std::lround(std::sqrt(double(dx * dx + dy * dy))));
                // Corner displacements can round past h and are left out: for L = 5, (2,2) has
                // length 2.83, which rounds to 3.
                if (d > h) continue;
                double pair = 0.0;
                for (int i = 0; i < L; ++i)
                    for (int j = 0; j < L; ++j)
                        pair += m.spins[i * L + j] * m.spins[((i + di) % L) * L + (j + dj) % L];
                sum[d] += pair / (L * L);
                count[d] += 1;
            }
        }
        std::vector<double> want(h + 1);
        // Each displacement weighs the same within its distance. count[d] cannot be zero, since
        // the straight shift (d, 0) falls in bin d.
        for (int d = 0; d <= h; ++d) want[d] = sum[d] / count[d];
        expect_values(m.compute_correlation_function(), want);
    }
}

TEST(Correlation, DisplacementsPerDistance) {
    struct Case {
        int L;
        std::vector<std::int64_t> counts;
        int left_out;
    };
    // The counts and left_out of a case add up to L * L, as for L = 8: 1 + 8 + 12 + 16 + 22 + 5 =
    // 64.
    const Case cases[] = {{1, {1}, 0},          {2, {1, 3}, 0},          {3, {1, 8}, 0},
                          {4, {1, 8, 6}, 1},    {5, {1, 8, 12}, 4},      {8, {1, 8, 12, 16, 22}, 5}};
    for (const Case &c : cases) {
        Ising2D m(c.L, 1);
        EXPECT_EQ(m.correlation_counts, c.counts) << "L = " << c.L;
        const int h = c.L / 2;
        int left_out = 0;
        for (int i = 0; i < c.L; ++i)
            for (int j = 0; j < c.L; ++j) {
                const int dy = i <= h ? i : c.L - i, dx = j <= h ? j : c.L - j;
                // The bin table has h + 1 columns and is indexed by the shortened shifts, so one
                // entry serves up to four displacements. A bin above h marks a displacement that
                // belongs to no distance.
                left_out += m.correlation_bins[dy * (h + 1) + dx] > h;
            }
        EXPECT_EQ(left_out, c.left_out) << "L = " << c.L;
    }
}
