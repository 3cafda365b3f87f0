// The acceptance classes of up to 64 lanes, each at its own temperature,
// field and couplings: the bit-serial acceptance of bit_serial_acceptance.hpp with lane
// masks where multispin has broadcast words.
//
// For each lane the classes (spin sign, anti-aligned x- and y-neighbours nx,
// ny) that flip
// without a draw are in `always`; those that draw are numbered by threshold
// in the lane's own order, group g of lane l holding the classes whose
// threshold is threshold[g][l]. A class whose threshold is 0 (never flips)
// and every class of a lane without a task are in no set: such spins stay
// as they are and draw nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/bit_serial_acceptance.hpp"

namespace quenlat {

struct PackedLaneTemperature {
    bool active = false;
    double T = 1.0, h = 0.0;
    SquareCouplings J;
};

struct PackedClasses {
    ClassSet always;                         // lane masks
    int groups = 0;                          // the most groups of any lane
    ClassSet group[10];                      // lane masks
    alignas(64) std::uint64_t high[10][64] = {};  // threshold[g][l] << 32: bit 31 - r read as the sign after << r
    bool by_count = true;  // every set depends on n = nx + ny alone (every lane Jx = Jy)

    // Throws std::invalid_argument unless every active lane has T > 0 and a
    // finite h and J.
    explicit PackedClasses(const std::vector<PackedLaneTemperature> &lanes) {
        for (std::size_t l = 0; l < lanes.size() && l < 64; ++l) {
            if (!lanes[l].active) continue;
            const std::uint64_t bit = std::uint64_t{1} << l;
            const CheckerboardThresholds t(lanes[l].T, lanes[l].h, lanes[l].J);
            std::uint32_t limit[10];
            int n_groups = 0;
            for (int plus = 0; plus < 2; ++plus)
                for (int nx = 0; nx < 3; ++nx)
                    for (int ny = 0; ny < 3; ++ny) {
                        // by_axes is indexed by kx = (s sx + 2) / 2 = 2 - nx.
                        const AcceptanceLimit a = t.by_axes[plus ? 0 : 1][2 - nx][2 - ny];
                        if (a.all) {
                            (plus ? always.up : always.down)[nx][ny] |= bit;
                        } else if (a.limit != 0) {
                            int g = 0;
                            while (g < n_groups && limit[g] != a.limit) ++g;
                            if (g == n_groups) limit[n_groups++] = a.limit;
                            (plus ? group[g].up : group[g].down)[nx][ny] |= bit;
                            high[g][l] = std::uint64_t{a.limit} << 32;
                        }
                    }
            if (n_groups > groups) groups = n_groups;
        }
        by_count = always.by_count();
        for (int g = 0; g < groups; ++g) by_count = by_count && group[g].by_count();
    }

    // The classes of the given lanes only: the others neither flip nor draw.
    PackedClasses only(std::uint64_t lanes) const {
        PackedClasses c = *this;
        for (ClassSet *set = &c.always; set != c.group + 10; set = set == &c.always ? c.group : set + 1)
            for (int nx = 0; nx < 3; ++nx)
                for (int ny = 0; ny < 3; ++ny) set->up[nx][ny] &= lanes, set->down[nx][ny] &= lanes;
        return c;
    }
};

}  // namespace quenlat
