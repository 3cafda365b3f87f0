// Exact Metropolis acceptance for 64 spins at once, one bit of each spin's
// uniform draw per round.
//
// A spin that raises the energy is flipped iff U < t for a uniform 32-bit U
// and its class's threshold t = ceil(p 2^32) (acceptance_threshold.hpp).
// Comparing U with t from the most significant bit down, the first bit where
// they differ decides: U < t iff t has the 1 there. A spin is therefore
// settled after a geometric number of rounds (two on average), and a word of
// 64 spins needs about eight rounds rather than 32 draws per spin; a spin
// with U == t is refused after all 32. The decision is U < t exactly.
//
// The classes are the spin's sign and the numbers nx, ny of its two x- and
// two y-neighbours that are anti-aligned with it: dE = 2 (Jx (2 - 2 nx) +
// Jy (2 - 2 ny) + s h). With Jx = Jy only n = nx + ny counts. A class whose
// threshold is 2^32 (dE <= 0 among them) flips without a draw, one whose
// threshold is 0 never flips; the others draw, and those with the same
// threshold form one group.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/algorithms/acceptance_threshold.hpp"

namespace quenlat {

// One round: the pending spins whose bit of U (in u) differs from their bit
// of t are settled, accepted where t has the 1.
inline void compare_round(std::uint64_t &pending, std::uint64_t &accepted, std::uint64_t u, std::uint64_t t) {
    accepted |= pending & t & ~u;
    pending &= ~(u ^ t);
}

// Of the spins in `pending`, those whose U is below their t. Round r reads
// bit Bits - 1 - r of every U from draw(r) and of every t from threshold(r),
// in order, and stops once no spin is pending.
template <int Bits = 32, class Draw, class Threshold>
inline std::uint64_t accept_below(std::uint64_t pending, Draw &&draw, Threshold &&threshold) {
    std::uint64_t accepted = 0;
    for (int r = 0; r < Bits && pending != 0; ++r) compare_round(pending, accepted, draw(r), threshold(r));
    return accepted;
}

// Anti-aligned neighbour counts of 64 spins in bit-sliced form: eq[n] has
// the bits of the spins with exactly n of a, b, c, d set.
struct NeighbourCount {
    std::uint64_t eq[5];

    NeighbourCount(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
        // Two half adders, then the carries summed: n = n0 + 2 n1 + 4 n2.
        const std::uint64_t s1 = a ^ b, c1 = a & b, s2 = c ^ d, c2 = c & d;
        const std::uint64_t n0 = s1 ^ s2, carry = s1 & s2;
        const std::uint64_t n1 = carry ^ c1 ^ c2, n2 = (carry & c1) | (carry & c2) | (c1 & c2);
        const std::uint64_t low = ~n2;  // n <= 3
        eq[0] = low & ~n1 & ~n0;
        eq[1] = low & ~n1 & n0;
        eq[2] = low & n1 & ~n0;
        eq[3] = low & n1 & n0;
        eq[4] = n2;
    }
};

// The same per direction, from the anti-aligned bits of the neighbour words:
// x[n] has the spins with exactly n of their x-neighbours (same, side)
// anti-aligned, y[n] those with n of their y-neighbours (up, down).
struct AxisCount {
    std::uint64_t x[3], y[3];

    AxisCount(std::uint64_t up, std::uint64_t down, std::uint64_t same, std::uint64_t side)
        : x{~(same | side), same ^ side, same & side}, y{~(up | down), up ^ down, up & down} {}
};

// A set of classes as broadcast words, so that picking it out of 64 spins
// is branch-free: (nx, ny) in the set for spin +1 iff up[nx][ny] is all ones.
struct ClassSet {
    std::uint64_t up[3][3] = {}, down[3][3] = {};

    void add(bool plus, int nx, int ny) { (plus ? up : down)[nx][ny] = ~std::uint64_t{0}; }
    // The entry of n = nx + ny anti-aligned neighbours, of a set that
    // depends on n alone (by_count()).
    std::uint64_t up_n(int n) const { return up[n < 2 ? n : 2][n < 2 ? 0 : n - 2]; }
    std::uint64_t down_n(int n) const { return down[n < 2 ? n : 2][n < 2 ? 0 : n - 2]; }
    // Whether the set depends on n = nx + ny alone, as with Jx = Jy.
    bool by_count() const {
        for (int nx = 0; nx < 3; ++nx)
            for (int ny = 0; ny < 3; ++ny)
                if (up[nx][ny] != up_n(nx + ny) || down[nx][ny] != down_n(nx + ny)) return false;
        return true;
    }
    // The spins of the set; bit 1 of `spins` is +1.
    std::uint64_t select(std::uint64_t spins, const AxisCount &count) const {
        std::uint64_t m = 0;
        for (int nx = 0; nx < 3; ++nx)
            for (int ny = 0; ny < 3; ++ny)
                m |= count.x[nx] & count.y[ny] & ((spins & up[nx][ny]) | (~spins & down[nx][ny]));
        return m;
    }
    // The same for a set that depends on n alone.
    std::uint64_t select(std::uint64_t spins, const NeighbourCount &count) const {
        std::uint64_t m = 0;
        for (int n = 0; n < 5; ++n) m |= count.eq[n] & ((spins & up_n(n)) | (~spins & down_n(n)));
        return m;
    }
};

// The classes of one temperature, field and couplings.
struct MultispinClasses {
    // At most 9 groups, as a group's dE is positive: the classes' dE are
    // 2 (d + s h) over the 9 values d = Jx (2 - 2 nx) + Jy (2 - 2 ny), a set
    // symmetric about 0; of the four dE of a pair +-d and the two signs at
    // most two are positive, and of d = 0 at most one.
    static constexpr int kMaxGroups = 10;

    ClassSet always;                  // flip without a draw
    int groups = 0;                   // classes that draw, by threshold
    ClassSet group[kMaxGroups];
    std::uint32_t threshold[kMaxGroups] = {};  // 0 < t < 2^32
    std::uint64_t bits[16][32] = {};   // bit 31 - r of threshold[j], broadcast; 0 for j >= groups

    // The same groups in the form the vector kernel reads: all that draw,
    // and each spin's group index j in binary, bit b of j in slice[b], so
    // that a round's threshold bits are a multiplexer over the slices.
    ClassSet draw;
    int slices = 1;  // 2^slices >= groups
    ClassSet slice[4];
    bool symmetric = true;  // every set picks the same counts for either sign (h = 0)
    bool by_count = true;   // every set depends on n = nx + ny alone (Jx = Jy)

    // Throws std::invalid_argument unless T > 0 and h and J are finite.
    MultispinClasses(double T, double h, const SquareCouplings &J = {}) {
        const CheckerboardThresholds t(T, h, J);
        for (int plus = 0; plus < 2; ++plus)
            for (int nx = 0; nx < 3; ++nx)
                for (int ny = 0; ny < 3; ++ny) {
                    // by_axes is indexed by kx = (s sx + 2) / 2 = 2 - nx.
                    const AcceptanceLimit a = t.by_axes[plus ? 0 : 1][2 - nx][2 - ny];
                    if (a.all) {
                        always.add(plus, nx, ny);
                    } else if (a.limit != 0) {
                        int j = 0;
                        while (j < groups && threshold[j] != a.limit) ++j;
                        if (j == groups) threshold[groups++] = a.limit;
                        group[j].add(plus, nx, ny);
                    }
                }
        for (int j = 0; j < groups; ++j)
            for (int r = 0; r < 32; ++r) bits[j][r] = (threshold[j] >> (31 - r) & 1u) ? ~std::uint64_t{0} : 0;
        while ((1 << slices) < groups) ++slices;
        for (int j = 0; j < groups; ++j)
            for (int nx = 0; nx < 3; ++nx)
                for (int ny = 0; ny < 3; ++ny) {
                    draw.up[nx][ny] |= group[j].up[nx][ny];
                    draw.down[nx][ny] |= group[j].down[nx][ny];
                    for (int b = 0; b < slices; ++b)
                        if (j >> b & 1) slice[b].up[nx][ny] |= group[j].up[nx][ny], slice[b].down[nx][ny] |= group[j].down[nx][ny];
                }
        for (const ClassSet *set : {&always, &draw, &slice[0], &slice[1], &slice[2], &slice[3]}) {
            for (int nx = 0; nx < 3; ++nx)
                for (int ny = 0; ny < 3; ++ny) symmetric = symmetric && set->up[nx][ny] == set->down[nx][ny];
            by_count = by_count && set->by_count();
        }
    }
};

}  // namespace quenlat
