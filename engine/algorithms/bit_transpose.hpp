// 64 x 64 bit matrices transposed in place: bit b of word a becomes bit a of
// word b. Six rounds of block swaps (the halves, quarters, ... of the matrix
// exchanged across its diagonal), about 1200 word operations in all.
#pragma once

#include <cstdint>

namespace quenlat {

inline void transpose64(std::uint64_t *m) {
    std::uint64_t low = 0x00000000FFFFFFFFull;  // the columns with bit j of their index clear
    for (int j = 32; j != 0; j >>= 1, low ^= low << j)
        for (int a = 0; a < 64; a = ((a | j) + 1) & ~j) {
            const std::uint64_t t = ((m[a] >> j) ^ m[a | j]) & low;
            m[a | j] ^= t;
            m[a] ^= t << j;
        }
}

}  // namespace quenlat
