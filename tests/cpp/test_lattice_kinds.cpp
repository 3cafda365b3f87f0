// The engine's lattices by kind: site counts, neighbour tables, bonds,
// colourings and bipartiteness on tori large and small.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "engine/lattice/lattice.hpp"

using quenlat::Lattice;

namespace {

struct Case {
    const char *kind;
    int L;
    int sites;
    int z;
    bool bipartite;
    int colours;  // the sublattices' count where the side fits them, 0 where it does not
};

class LatticeKinds : public ::testing::TestWithParam<Case> {};

// even and odd sides, sides the sublattices fit and sides they do not, and the smallest
const Case kCases[] = {
    {"square", 2, 4, 4, true, 2},       {"square", 3, 9, 4, false, 0},      {"square", 6, 36, 4, true, 2},
    {"square", 7, 49, 4, false, 0},     {"triangular", 2, 4, 6, false, 0}, {"triangular", 3, 9, 6, false, 3},
    {"triangular", 4, 16, 6, false, 0}, {"triangular", 6, 36, 6, false, 3}, {"honeycomb", 2, 8, 3, true, 2},
    {"honeycomb", 3, 18, 3, true, 2},   {"honeycomb", 5, 50, 3, true, 2},
};

TEST_P(LatticeKinds, SitesNeighboursBondsAndColours) {
    const Case c = GetParam();
    const Lattice lat(c.kind, c.L, {1.0});
    EXPECT_EQ(lat.sites(), c.sites);
    EXPECT_EQ(lat.coordination(), c.z);
    EXPECT_EQ(lat.bipartite(), c.bipartite);
    ASSERT_EQ(lat.neighbour_table().size(), static_cast<std::size_t>(c.sites) * c.z);
    ASSERT_EQ(lat.bonds().size(), static_cast<std::size_t>(c.sites) * c.z / 2);

    // every bond appears in exactly two slots, one at each end, in both
    // directions: the table is the bond list made symmetric
    std::map<std::pair<int, int>, int> from_table, from_bonds;
    for (int i = 0; i < lat.sites(); ++i)
        for (int k = 0; k < lat.coordination(); ++k) {
            const int j = lat.neighbour(i, k);
            ASSERT_TRUE(j >= 0 && j < lat.sites());
            EXPECT_NE(i, j);
            ++from_table[{i, j}];
        }
    for (const quenlat::Bond &b : lat.bonds()) {
        ++from_bonds[{b.from, b.to}];
        ++from_bonds[{b.to, b.from}];
    }
    EXPECT_EQ(from_table, from_bonds);
    for (const auto &[pair, count] : from_table) EXPECT_EQ(count, from_table.at({pair.second, pair.first}));

    // the colouring is proper and uses each of its colour_count colours
    std::vector<int> used(lat.colour_count(), 0);
    for (int i = 0; i < lat.sites(); ++i) {
        ASSERT_TRUE(lat.colours()[i] >= 0 && lat.colours()[i] < lat.colour_count());
        ++used[lat.colours()[i]];
        for (int k = 0; k < lat.coordination(); ++k) EXPECT_NE(lat.colours()[i], lat.colours()[lat.neighbour(i, k)]);
    }
    if (c.colours > 0) {
        EXPECT_EQ(lat.colour_count(), c.colours);
    } else {  // the greedy colouring: more than two (no bipartite torus here), at most z + 1
        EXPECT_GT(lat.colour_count(), 2);
        EXPECT_LE(lat.colour_count(), c.z + 1);
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0);
    if (lat.colour_count() == 2) {
        EXPECT_TRUE(lat.bipartite());
    }
}

INSTANTIATE_TEST_SUITE_P(Tori, LatticeKinds, ::testing::ValuesIn(kCases));

TEST(LatticeKinds, SquareSlotsAreTheModelsRightLeftDownUp) {
    const Lattice lat("square", 5, {1.0});
    const int s = 2 * 5 + 4;  // row 2, column 4: right wraps to column 0
    EXPECT_EQ(std::vector<int>({lat.neighbour(s, 0), lat.neighbour(s, 1), lat.neighbour(s, 2), lat.neighbour(s, 3)}),
              std::vector<int>({10, 13, 19, 9}));
}

TEST(LatticeKinds, CouplingsFollowTheBondDirection) {
    const Lattice lat("honeycomb", 3, {0.5, -1.25, 2.0});
    EXPECT_EQ(lat.direction_count(), 3);
    for (const quenlat::Bond &b : lat.bonds()) {
        int found = 0;
        for (int k = 0; k < lat.coordination(); ++k)
            if (lat.neighbour(b.from, k) == b.to && lat.coupling(b.from, k) == lat.couplings()[b.direction]) ++found;
        EXPECT_EQ(found, 1);
    }
    EXPECT_DOUBLE_EQ(lat.energy_bound(0.25), (0.5 + 1.25 + 2.0) / 2 + 0.25);
    EXPECT_EQ(Lattice("square", 4, {-2.0}).couplings(), std::vector<double>({-2.0, -2.0}));
}

TEST(LatticeKinds, RefusesWhatIsNotALattice) {
    EXPECT_THROW(Lattice("kagome", 4, {1.0}), std::invalid_argument);
    EXPECT_THROW(Lattice("square", 1, {1.0}), std::invalid_argument);
    EXPECT_THROW(Lattice("square", 40000, {1.0}), std::invalid_argument);
    EXPECT_THROW(Lattice("square", 4, {1.0, 2.0, 3.0}), std::invalid_argument);
    EXPECT_THROW(Lattice("triangular", 4, {1.0, 2.0}), std::invalid_argument);
    EXPECT_THROW(Lattice("honeycomb", 4, {1.0, INFINITY, 1.0}), std::invalid_argument);
}

}  // namespace

TEST(LatticeKinds, CriticalTemperaturesOfTheLiterature) {
    EXPECT_NEAR(Lattice("square", 4, {1.0}).critical_temperature(), 2.0 / std::log(1.0 + std::sqrt(2.0)), 1e-14);
    EXPECT_NEAR(Lattice("triangular", 3, {1.0}).critical_temperature(), 4.0 / std::log(3.0), 1e-14);
    EXPECT_NEAR(Lattice("honeycomb", 3, {1.0}).critical_temperature(), 2.0 / std::log(2.0 + std::sqrt(3.0)), 1e-14);
    EXPECT_NEAR(Lattice("honeycomb", 3, {-1.0}).critical_temperature(), 2.0 / std::log(2.0 + std::sqrt(3.0)), 1e-14);
    EXPECT_EQ(Lattice("triangular", 3, {-1.0}).critical_temperature(), 0.0);
}
