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

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace quenlat {

// Number of 32-bit draws r with r * 2^-32 < exp(-dE / T).
inline std::uint64_t acceptance_count(double dE, double T) {
    const double p = std::exp(-dE / T);
    const double scaled = std::ceil(std::ldexp(p, 32));
    return scaled >= 4294967296.0 ? (std::uint64_t{1} << 32) : static_cast<std::uint64_t>(scaled);
}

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

// The thresholds of the square lattice. Without field only dE = 4 and
// dE = 8 can be refused. With a field h, a spin s whose neighbours sum to
// n changes the energy by dE = 2 (s n + s h): one threshold per spin sign and
// class k = (s n + 4) / 2, non-increasing in k for either sign.
struct CheckerboardThresholds {
    AcceptanceLimit dE4;
    AcceptanceLimit dE8;
    bool field = false;
    AcceptanceLimit by_spin[2][5];  // [s < 0][k], with a field

    explicit CheckerboardThresholds(double T, double h = 0.0) {
        if (!(T > 0.0)) throw std::invalid_argument("temperature must be positive, got T = " + std::to_string(T));
        if (!std::isfinite(h)) throw std::invalid_argument("field must be finite, got h = " + std::to_string(h));
        dE4 = AcceptanceLimit::from_count(acceptance_count(4, T));
        dE8 = AcceptanceLimit::from_count(acceptance_count(8, T));
        field = h != 0.0;
        for (int negative = 0; negative < 2; ++negative) {
            const double s = negative ? -1.0 : 1.0;
            for (int k = 0; k < 5; ++k) {
                const double dE = 2.0 * (static_cast<double>(2 * k - 4) + s * h);
                by_spin[negative][k] = AcceptanceLimit::from_count(acceptance_count(dE, T));
            }
        }
    }
};

}  // namespace quenlat
