// CRC-32C (Castagnoli), the checksum of saved run states and checkpoint
// files. Chosen over a faster hash because it needs no library, is short
// enough to write out exactly, and catches every burst of up to 32 flipped
// bits and every error of up to three bits in blocks of the sizes we save;
// a byte at a time it checksums a state far faster than the state is made.
// It detects damage, not forgery: the checks of the contents stay.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenlat {

// The checksum of pieces a .. z joined, without joining them:
// ~crc32c_update(.. crc32c_update(kCrc32cStart, a) .., z).
inline constexpr std::uint32_t kCrc32cStart = 0xFFFFFFFFu;

inline std::uint32_t crc32c_update(std::uint32_t crc, const void *data, std::size_t n) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;  // reflected polynomial
            t[i] = c;
        }
        return t;
    }();
    const auto *p = static_cast<const unsigned char *>(data);
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

inline std::uint32_t crc32c(const void *data, std::size_t n) { return ~crc32c_update(kCrc32cStart, data, n); }

}  // namespace quenlat
