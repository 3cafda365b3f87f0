// The check of a configuration handed to a lattice (set_configuration):
// L*L spins, each +1 or -1; std::invalid_argument otherwise.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenlat {

inline void check_configuration(const std::vector<std::int8_t> &spins, int L) {
    const std::uint64_t n = static_cast<std::uint64_t>(L) * static_cast<std::uint64_t>(L);
    if (spins.size() != n)
        throw std::invalid_argument("configuration needs L*L = " + std::to_string(n) + " spins, got " +
                                    std::to_string(spins.size()));
    for (const std::int8_t s : spins)
        if (s != 1 && s != -1) throw std::invalid_argument("spins must be +1 or -1");
}

}  // namespace quenlat
