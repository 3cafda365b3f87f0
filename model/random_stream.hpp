// Mappings from the 32-bit pcg32 outputs to site indices and unit reals.
//
// These mappings are part of the definition of a simulation: one seed must give
// one trajectory on every platform, so neither the standard library's
// distributions (implementation-defined, multiply-and-shift in current GCC)
// nor any other mapping may be substituted.
#pragma once

#include <cstdint>

#include <pcg_random.hpp>

namespace quenlat {

// Unit real from two outputs: (r1 + r2 * 2^32) * 2^-64, clamped below 1.
inline double unit_real_from(std::uint32_t r1, std::uint32_t r2) {
    const double sum = static_cast<double>(r1) + static_cast<double>(r2) * 4294967296.0;
    const double u = sum * 5.421010862427522e-20;  // 2^-64
    return u >= 1.0 ? 0.9999999999999999 : u;
}

// Integer in [a, b] by division with rejection: outputs at or above
// range * scaling are redrawn, the accepted output r maps to a + r / scaling.
struct UniformIntDist {
    int a = 0;
    int b = 0;

    UniformIntDist() = default;
    UniformIntDist(int lo, int hi) : a(lo), b(hi) {}

    template <class Engine>
    int operator()(Engine &rng) const {
        const std::uint32_t range =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(b) - a + 1);
        const std::uint32_t scaling = 0xFFFFFFFFu / range;
        const std::uint32_t limit = range * scaling;
        std::uint32_t r;
        do {
            r = static_cast<std::uint32_t>(rng());
        } while (r >= limit);
        return a + static_cast<int>(r / scaling);
    }
};

struct UniformRealDist {
    double a = 0.0;
    double b = 1.0;

    UniformRealDist() = default;
    UniformRealDist(double lo, double hi) : a(lo), b(hi) {}

    template <class Engine>
    double operator()(Engine &rng) const {
        const std::uint32_t r1 = static_cast<std::uint32_t>(rng());
        const std::uint32_t r2 = static_cast<std::uint32_t>(rng());
        return a + unit_real_from(r1, r2) * (b - a);
    }
};

}  // namespace quenlat
