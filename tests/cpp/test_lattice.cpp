// Neighbour table, phase tables and energy of hand-made configurations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/ising2d.hpp"

using quenlat::Ising2D;

namespace {

std::vector<int> neighbours_of(const Ising2D &m, int s) {
    return {m.neighbors[4 * s], m.neighbors[4 * s + 1], m.neighbors[4 * s + 2], m.neighbors[4 * s + 3]};
}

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
    for (int v : m.neighbors) EXPECT_EQ(v, 0);
}

TEST(Lattice, NeighbourTablesOfSmallLattices) {
    Ising2D one(1, 1);
    one.compute_neighbors();
    EXPECT_EQ(neighbours_of(one, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(one.compute_energy(), -2.0);

    Ising2D two(2, 1);
    two.compute_neighbors();
    EXPECT_EQ(neighbours_of(two, 0), (std::vector<int>{1, 1, 2, 2}));
    EXPECT_EQ(neighbours_of(two, 3), (std::vector<int>{2, 2, 1, 1}));

    Ising2D three(3, 1);
    three.compute_neighbors();
    EXPECT_EQ(neighbours_of(three, 0), (std::vector<int>{1, 2, 3, 6}));
    EXPECT_EQ(neighbours_of(three, 8), (std::vector<int>{6, 7, 2, 5}));
    EXPECT_EQ(neighbours_of(three, 4), (std::vector<int>{5, 3, 7, 1}));
    const std::vector<int> first = three.neighbors;
    three.compute_neighbors();
    EXPECT_EQ(three.neighbors, first);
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
    EXPECT_EQ(four.compute_energy(), -32.0 + 8.0);
    EXPECT_DOUBLE_EQ(four.magnetization(), 14.0 / 16.0);
}

TEST(Lattice, InitializeSpinsKeepsTheEnergyConsistent) {
    for (int L : {1, 2, 3, 7, 16}) {
        Ising2D m(L, 99);
        m.initialize_spins();
        EXPECT_EQ(m.energy, m.compute_energy());
        for (auto s : m.spins) EXPECT_TRUE(s == 1 || s == -1);
        const std::vector<int> before = m.get_configuration();
        m.initialize_spins();
        if (L >= 3) {
            EXPECT_NE(m.get_configuration(), before);  // the stream moved on
        }
    }
}

TEST(Lattice, PhaseTablesForLFour) {
    Ising2D m(4, 1);
    const double k = 6.283185307179586 / 4.0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const int s = i * 4 + j;
            EXPECT_EQ(m.cos_x[s], std::cos(j * k));
            EXPECT_EQ(m.sin_x[s], std::sin(j * k));
            EXPECT_EQ(m.cos_y[s], std::cos(i * k));
            EXPECT_EQ(m.sin_y[s], std::sin(i * k));
        }
    }
    EXPECT_EQ(m.cos_x[0], 1.0);
    EXPECT_NEAR(m.cos_x[1], 0.0, 1e-15);
    EXPECT_EQ(m.cos_x[2], -1.0);
    EXPECT_EQ(m.sin_x[1], 1.0);
    EXPECT_EQ(m.sin_x[3], -1.0);
    EXPECT_EQ(m.cos_y[8], -1.0);
    EXPECT_EQ(m.cos_y[9], -1.0);
}

TEST(Lattice, RejectsSidesOutsideTheIntRange) {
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
    EXPECT_NE(a.spins, c.spins);
}
