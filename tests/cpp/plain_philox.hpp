// Philox4x32-10 written out as published (Salmon et al., SC11), for the
// tests: an oracle for the counter-based streams that shares no code with them.
#pragma once

#include <array>
#include <cstdint>

namespace quenlat_test {

using Words = std::array<std::uint32_t, 4>;

// Ten rounds of two 32 x 32 -> 64-bit products, the key bumped by the Weyl constants.
inline Words plain_philox(Words c, std::uint64_t seed) {
    std::uint32_t k0 = static_cast<std::uint32_t>(seed), k1 = static_cast<std::uint32_t>(seed >> 32);
    for (int round = 0; round < 10; ++round) {
        const std::uint64_t p0 = std::uint64_t{0xD2511F53u} * c[0];
        const std::uint64_t p1 = std::uint64_t{0xCD9E8D57u} * c[2];
        c = {std::uint32_t(p1 >> 32) ^ c[1] ^ k0, std::uint32_t(p1), std::uint32_t(p0 >> 32) ^ c[3] ^ k1,
             std::uint32_t(p0)};
        k0 += 0x9E3779B9u;
        k1 += 0xBB67AE85u;
    }
    return c;
}

}  // namespace quenlat_test
