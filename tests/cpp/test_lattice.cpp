// Neighbours, lattice geometry and energy of hand-made configurations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/ising2d.hpp"

using quenlat::Ising2D;

namespace {

// Slot order is right, left, down, up: site 0 of a side-3 lattice gives 1, 2, 3, 6.
std::vector<int> neighbours_of(const Ising2D &m, int s) {
    return {m.neighbor(s, 0), m.neighbor(s, 1), m.neighbor(s, 2), m.neighbor(s, 3)};
}

// Sets the first values.size() spins, which must not exceed m.N. The stored energy is not updated,
// so the tests call compute_energy() for the new value.
void set_spins(Ising2D &m, const std::vector<int> &values) {
    for (std::size_t s = 0; s < values.size(); ++s) m.spins[s] = static_cast<std::int8_t>(values[s]);
}

}  // namespace

TEST(Lattice, FreshObject) {
    Ising2D m(5, 7);
    EXPECT_EQ(m.N, 25);
    EXPECT_EQ(m.energy, 0.0);
    EXPECT_EQ(m.magnetization(), 1.0);
    EXPECT_EQ(m.compute_energy(), -50.0);  // all spins equal, whatever the table holds
    EXPECT_EQ(m.get_configuration(), std::vector<int>(25, 1));
    EXPECT_TRUE(m.acceptance.empty());
    EXPECT_TRUE(m.correlation_function.empty());
    EXPECT_FALSE(m.save_configs);
    EXPECT_TRUE(m.snapshot_dir.empty());
    EXPECT_FALSE(m.neighbors_ready);
}

TEST(Lattice, NeighbourTablesOfSmallLattices) {
    Ising2D one(1, 1);
    one.compute_neighbors();
    EXPECT_EQ(neighbours_of(one, 0), (std::vector<int>{0, 0, 0, 0}));
    // The single site is its own neighbour on all four sides; its right and down bonds each add
    // -1.
    EXPECT_EQ(one.compute_energy(), -2.0);

    Ising2D two(2, 1);
    two.compute_neighbors();
    // On side 2, right and left reach the same site, as do down and up. Each neighbouring pair
    // therefore shares two bonds, which makes 8 bonds for 4 sites and explains the energies of +8
    // and -8 in the next test.
    EXPECT_EQ(neighbours_of(two, 0), (std::vector<int>{1, 1, 2, 2}));
    EXPECT_EQ(neighbours_of(two, 3), (std::vector<int>{2, 2, 1, 1}));

    Ising2D three(3, 1);
    three.compute_neighbors();
    EXPECT_EQ(neighbours_of(three, 0), (std::vector<int>{1, 2, 3, 6}));
    // Site 8 is the last corner (row 2, column 2), so right wraps to the start of its row and down
    // wraps to row 0.
    EXPECT_EQ(neighbours_of(three, 8), (std::vector<int>{6, 7, 2, 5}));
    EXPECT_EQ(neighbours_of(three, 4), (std::vector<int>{5, 3, 7, 1}));
    const std::vector<int> first = neighbours_of(three, 4);
    // Building the tables a second time must change nothing.
    three.compute_neighbors();
    EXPECT_EQ(neighbours_of(three, 4), first);
    EXPECT_TRUE(three.neighbors_ready);
}

TEST(Lattice, EnergyOfHandMadeConfigurations) {
    Ising2D two(2, 1);
    two.compute_neighbors();
    set_spins(two, {1, -1, -1, 1});  // checkerboard
    EXPECT_EQ(two.compute_energy(), 8.0);
    set_spins(two, {-1, -1, -1, -1});
    EXPECT_EQ(two.compute_energy(), -8.0);

    // L = 4 checkerboard: every one of the 32 bonds is broken.
    Ising2D four(4, 1);
    four.compute_neighbors();
    std::vector<int> board(16);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) board[i * 4 + j] = (i + j) % 2 == 0 ? 1 : -1;
    set_spins(four, board);
    EXPECT_EQ(four.compute_energy(), 32.0);
    EXPECT_EQ(four.magnetization(), 0.0);
    // One flipped spin in an aligned lattice breaks four bonds.
    set_spins(four, std::vector<int>(16, 1));
    four.spins[5] = -1;
    // The site's four bonds go from -1 to +1 each, a change of 2 per bond: -32 + 4 * 2 = -24.
    EXPECT_EQ(four.compute_energy(), -32.0 + 8.0);
    EXPECT_DOUBLE_EQ(four.magnetization(), 14.0 / 16.0);
}

TEST(Lattice, InitializeSpinsKeepsTheEnergyConsistent) {
    for (int L : {1, 2, 3, 7, 16}) {
        Ising2D m(L, 99);
        m.initialize_spins();
        // The stored energy must match the new spins from the start, since later flips may only
        // add differences to it.
        EXPECT_EQ(m.energy, m.compute_energy());
        for (auto s : m.spins) EXPECT_TRUE(s == 1 || s == -1);
        const std::vector<int> before = m.get_configuration();
        m.initialize_spins();
        // A lattice of side 1 has 2 configurations and one of side 2 has 16, so a fresh draw could
        // well repeat the old one. From side 3 on there are at least 512.
        if (L >= 3) {
            EXPECT_NE(m.get_configuration(), before);  // the stream moved on
        }
    }
}

TEST(Lattice, NeighboursFromCoordinatesMatchModularArithmetic) {
    // Every site of small and odd sides, and sites along the edges and
    // corners of the largest side, where the row quotient is most stressed.
    for (int L : {1, 2, 3, 4, 5, 7, 16, 33, 64, 255, 1000, 1024, 16384, 23170}) {
        const quenlat::Torus t(L);
        std::vector<long long> sites;
        if (L <= 255) {
            for (long long s = 0; s < 1LL * L * L; ++s) sites.push_back(s);
        } else {
            // Five rows by five columns give 25 sites, including all four corners; going through
            // all 536848900 sites of the largest side would take far too long.
            for (long long i : {0LL, 1LL, L / 2LL, L - 2LL, L - 1LL})
                for (long long j : {0LL, 1LL, L / 2LL, L - 2LL, L - 1LL}) sites.push_back(i * L + j);
        }
        for (long long s : sites) {
            const long long i = s / L, j = s % L;
            // The row comes from a quotient that must equal s / L exactly; being off by one at a
            // row's first or last site would send the neighbours to the wrong row.
            ASSERT_EQ(t.row(static_cast<int>(s)), i) << "L = " << L << ", site " << s;
            const quenlat::Neighbours n = t.of(static_cast<int>(s));
            EXPECT_EQ(n.right, i * L + (j + 1) % L);
            // L is added before the remainder because % keeps the sign in C++: for j = 0, (0 - 1 +
            // L) % L is L - 1, while -1 % L would stay -1.
            EXPECT_EQ(n.left, i * L + (j - 1 + L) % L);
            EXPECT_EQ(n.down, ((i + 1) % L) * L + j);
            EXPECT_EQ(n.up, ((i - 1 + L) % L) * L + j);
            // The second geometry is built only for sides it accepts, and must then agree with the
            // general one on the row and on all four neighbours.
            if (quenlat::PowerOfTwoTorus::fits(L)) {
                const quenlat::PowerOfTwoTorus p(L);
                const quenlat::Neighbours q = p.of(static_cast<int>(s));
                EXPECT_EQ(p.row(static_cast<int>(s)), i);
                EXPECT_EQ(q.right, n.right);
                EXPECT_EQ(q.left, n.left);
                EXPECT_EQ(q.down, n.down);
                EXPECT_EQ(q.up, n.up);
            }
        }
    }
}

TEST(Lattice, RejectsSidesOutsideTheIntRange) {
    // 23170 is the largest side for which 4 * L * L fits a 32-bit int: 2147395600 against a limit
    // of 2147483647, while 23171 gives 2147580964. For 1 << 30 even L * L overflows, so the side
    // has to be checked before it is squared in int.
    for (int L : {0, -1, -23170, 23171, 1 << 30}) {
        EXPECT_THROW(Ising2D(L, 1), std::invalid_argument) << L;
    }
}

TEST(Lattice, SameSeedSameConfigurationDifferentSeedDifferent) {
    Ising2D a(16, 3), b(16, 3), c(16, 4);
    a.initialize_spins();
    b.initialize_spins();
    c.initialize_spins();
    EXPECT_EQ(a.spins, b.spins);
    // With 256 spins, two seeds giving the same configuration by chance is practically ruled out,
    // and the fixed seeds make the outcome repeatable.
    EXPECT_NE(a.spins, c.spins);
}
