// Scalar evaluation of the checkerboard stream with Random123; the row kernel
// computes the same words many lanes at a time (checkerboard_row_kernel.cpp).
#include "checkerboard_stream.hpp"

#include <Random123/philox.h>

namespace quenlat {

std::array<std::uint32_t, 4> philox4x32_10(std::array<std::uint32_t, 4> counter,
                                           std::uint64_t seed) {
    const r123::Philox4x32_R<10> philox;
    const r123::Philox4x32_R<10>::ctr_type c = {{counter[0], counter[1], counter[2], counter[3]}};
    const r123::Philox4x32_R<10>::key_type k = {
        {static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)}};
    const auto r = philox(c, k);
    return {r[0], r[1], r[2], r[3]};
}

std::uint32_t checkerboard_draw(std::uint64_t seed, std::uint64_t sweep, int i, int j) {
    const auto colour = static_cast<std::uint32_t>((i + j) & 1);
    const auto k = static_cast<std::uint32_t>(j / 2);
    const auto words = philox4x32_10({k / 4, 2u * static_cast<std::uint32_t>(i) + colour,
                                      static_cast<std::uint32_t>(sweep),
                                      static_cast<std::uint32_t>(sweep >> 32)},
                                     seed);
    return words[k % 4];
}

}  // namespace quenlat
