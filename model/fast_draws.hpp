// Exact shortcuts for the hot loops: the same integers and the same accept /
// reject decisions as the mappings of random_stream.hpp, without a division
// per site draw and without forming a double per unit real.
#pragma once

#include <cstdint>
#include <limits>

#include "random_stream.hpp"

namespace quenlat {

__extension__ using uint128 = unsigned __int128;  // GCC and Clang: 64 x 64 -> 128-bit products

// floor(n / d) as the high bits of n * m, with m = floor(2^Shift / d) + 1.
// Writing m*d = 2^Shift + e with 1 <= e <= d, n*m / 2^Shift = n/d + n*e/(d 2^Shift),
// and the extra term cannot carry into the next integer while n*e < 2^Shift.
// Shift 64 serves n < 2^32 with d >= 2; shift 63 serves n*d < 2^63, d >= 1.
template <int Shift>
struct ExactDivider {
    static_assert(Shift == 63 || Shift == 64, "shift must be 63 or 64");
    std::uint64_t m = 0;

    ExactDivider() = default;
    explicit ExactDivider(std::uint32_t d)
        : m(static_cast<std::uint64_t>(((static_cast<uint128>(1) << Shift) / d) + 1)) {}

    std::uint32_t operator()(std::uint64_t n) const {
        return static_cast<std::uint32_t>((static_cast<uint128>(n) * m) >> Shift);
    }
};

// The site draw of UniformIntDist(0, N-1) with its quotient by multiplication.
struct FastSiteDraw {
    std::uint32_t limit = 0;
    ExactDivider<64> by_scaling;

    FastSiteDraw() = default;
    explicit FastSiteDraw(int N) {
        const std::uint32_t range = static_cast<std::uint32_t>(N);
        const std::uint32_t scaling = 0xFFFFFFFFu / range;  // >= 8 for every allowed N
        limit = range * scaling;
        by_scaling = ExactDivider<64>(scaling);
    }

    template <class Engine>
    std::uint32_t operator()(Engine &rng) const {
        std::uint32_t r;
        do {
            r = static_cast<std::uint32_t>(rng());
        } while (r >= limit);
        return by_scaling(r);
    }
};

// The 64-bit integer behind a unit real: its first output is the low half.
template <class Engine>
inline std::uint64_t unit_bits(Engine &rng) {
    const std::uint64_t r1 = static_cast<std::uint32_t>(rng());
    const std::uint64_t r2 = static_cast<std::uint32_t>(rng());
    return r1 | (r2 << 32);
}

inline double unit_real_of_bits(std::uint64_t x) {
    return unit_real_from(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(x >> 32));
}

// "p > u" for the unit real u of bits x, as an integer comparison. The unit
// real is the double nearest to x, scaled by 2^-64 and clamped below 1: a
// non-decreasing function of x, so the x with p > u(x) form a prefix
// [0, below) of the 64-bit integers, found once by bisection. `always` stands
// for the whole range (below would be 2^64); NaN gives the empty prefix.
struct UnitThreshold {
    std::uint64_t below = 0;
    std::uint64_t always = 0;  // 0 or 1, so that the test needs no branch

    UnitThreshold() = default;
    explicit UnitThreshold(double p) {
        const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
        if (p > unit_real_of_bits(top)) {
            always = 1;
            below = top;
            return;
        }
        // Smallest x with !(p > u(x)); it exists, since top is one.
        std::uint64_t lo = 0, hi = top;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (p > unit_real_of_bits(mid)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        below = lo;
    }

    std::uint64_t accepts(std::uint64_t x) const {
        return always | static_cast<std::uint64_t>(x < below);
    }
};

}  // namespace quenlat
