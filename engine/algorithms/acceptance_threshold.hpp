// Integer acceptance thresholds for Metropolis with 32-bit draws.
//
// A flip that raises the energy by dE > 0 is accepted with the draw r iff
//     r * 2^-32 < exp(-dE / T)          (the comparison in doubles)
// and this holds exactly for the r below
//     count(dE, T) = ceil(exp(-dE / T) * 2^32),   0 <= count <= 2^32,
// because r * 2^-32 and exp(-dE/T) * 2^32 are exact in doubles (scaling by a
// power of two), so the loops compare integers and make the same decisions.
// count = 2^32 (every draw accepted, T above about 1.7e10) does not fit in
// 32 bits; it is carried by a flag.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/algorithms/square_couplings.hpp"

namespace quenlat {

// Number of 32-bit draws r with r * 2^-32 < p, for 0 <= p (any p of a
// probability, and past 1: every draw).
inline std::uint64_t draws_below(double p) {
    const double scaled = std::ceil(std::ldexp(p, 32));
    return scaled >= 4294967296.0 ? (std::uint64_t{1} << 32) : static_cast<std::uint64_t>(scaled);
}

// Number of 32-bit draws r with r * 2^-32 < exp(-dE / T).
inline std::uint64_t acceptance_count(double dE, double T) { return draws_below(std::exp(-dE / T)); }

// A threshold in the form the vector loops use: accept iff r < limit or all.
struct AcceptanceLimit {
    std::uint32_t limit = 0;
    bool all = false;

    static AcceptanceLimit from_count(std::uint64_t count) {
        AcceptanceLimit a;
        a.all = count > 0xFFFFFFFFu;
        a.limit = a.all ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
        return a;
    }
    bool accepts(std::uint32_t r) const { return all || r < limit; }
};

// The thresholds of the square lattice with couplings Jx, Jy and field h.
// A spin s whose x-neighbours sum to sx and y-neighbours to sy changes the
// energy by dE = 2 (Jx s sx + Jy s sy + s h): one threshold per spin sign
// and class (kx, ky) = ((s sx + 2) / 2, (s sy + 2) / 2), in by_axes. With
// Jx = Jy only the sum n = sx + sy counts: class k = (s n + 4) / 2, by_spin
// (the same thresholds). Without field and with Jx = Jy = J >= 0 only dE = 4J
// and 8J can be refused: dE4 and dE8.
struct CheckerboardThresholds {
    AcceptanceLimit dE4;
    AcceptanceLimit dE8;
    bool field = false;
    // Jx = Jy >= 0: for either sign the classes accept less as k grows.
    bool monotone = true;
    AcceptanceLimit by_spin[2][5];      // [s < 0][k], when Jx = Jy
    AcceptanceLimit by_axes[2][3][3];  // [s < 0][kx][ky]

    // The energy change of a flip, the one formula of every kernel.
    static double flip_energy(const SquareCouplings &J, double h, double s, int kx, int ky) {
        return 2.0 * (J.x * static_cast<double>(2 * kx - 2) + J.y * static_cast<double>(2 * ky - 2) + s * h);
    }

    explicit CheckerboardThresholds(double T, double h = 0.0, const SquareCouplings &J = {}) {
        if (!(T > 0.0)) throw std::invalid_argument("temperature must be positive, got T = " + std::to_string(T));
        if (!std::isfinite(h)) throw std::invalid_argument("field must be finite, got h = " + std::to_string(h));
        if (!std::isfinite(J.x) || !std::isfinite(J.y))
            throw std::invalid_argument("couplings must be finite, got Jx = " + std::to_string(J.x) +
                                        ", Jy = " + std::to_string(J.y));
        field = h != 0.0;
        monotone = J.isotropic() && J.x >= 0.0;
        for (int negative = 0; negative < 2; ++negative) {
            const double s = negative ? -1.0 : 1.0;
            for (int kx = 0; kx < 3; ++kx)
                for (int ky = 0; ky < 3; ++ky)
                    by_axes[negative][kx][ky] = AcceptanceLimit::from_count(acceptance_count(flip_energy(J, h, s, kx, ky), T));
            // k = kx + ky; any split gives the same threshold when Jx = Jy
            for (int k = 0; k < 5; ++k) by_spin[negative][k] = by_axes[negative][k < 2 ? k : 2][k < 2 ? 0 : k - 2];
        }
        dE4 = by_spin[0][3];
        dE8 = by_spin[0][4];
    }
};

// The classes of every sign and (kx, ky) ranked by threshold, for a kernel
// that compares a draw with each distinct threshold once: with the distinct
// thresholds c_0 > c_1 > ... (2^32 and 0 included where they occur), a class
// has rank j where its threshold is c_j, the draw r has the level
//     level(r) = #{j : r < c_j} = base + sum over the compared c_j of [r < c_j],
// and the spin flips iff rank < level, since r < c_j implies r < c_i for i < j.
struct ClassRanks {
    std::uint8_t rank[2][9] = {};  // [s < 0][3 kx + ky]
    int base = 0;                  // 1 where some class always flips
    int compared = 0;              // the thresholds strictly between 0 and 2^32, descending
    std::uint32_t limit[18] = {};

    explicit ClassRanks(const CheckerboardThresholds &t) {
        std::uint64_t counts[18];
        int distinct = 0;
        const auto count_of = [](const AcceptanceLimit &a) {
            return a.all ? std::uint64_t{1} << 32 : std::uint64_t{a.limit};
        };
        for (int n = 0; n < 2; ++n)
            for (int k = 0; k < 9; ++k) {
                const std::uint64_t c = count_of(t.by_axes[n][k / 3][k % 3]);
                int j = 0;
                while (j < distinct && counts[j] != c) ++j;
                if (j == distinct) counts[distinct++] = c;
            }
        std::sort(counts, counts + distinct, [](std::uint64_t a, std::uint64_t b) { return a > b; });
        for (int n = 0; n < 2; ++n)
            for (int k = 0; k < 9; ++k) {
                const std::uint64_t c = count_of(t.by_axes[n][k / 3][k % 3]);
                rank[n][k] = static_cast<std::uint8_t>(std::find(counts, counts + distinct, c) - counts);
            }
        base = counts[0] == std::uint64_t{1} << 32 ? 1 : 0;
        for (int j = base; j < distinct; ++j)
            if (counts[j] != 0) limit[compared++] = static_cast<std::uint32_t>(counts[j]);
    }
};

}  // namespace quenlat
