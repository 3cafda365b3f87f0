// Memory layout of the multi-spin lattice: one bit per spin, the two colours
// apart, each of L rows of M = L / 2 spins packed in W = ceil(M / 64) words.
//
// Row i of colour c holds the sites j = 2k + p, p = (i + c) mod 2, at bit
// k mod 64 of word k / 64; bit 1 is spin +1. Bits past M in a row's last
// word are always 0. The neighbours of site k, all of the other colour, sit
// at up (i-1, k), down (i+1, k), same row (i, k), side (i, k - 1 + 2p), rows
// and k periodic; L even keeps p the same across the wrap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenlat {

struct MultispinLayout {
    int L;
    int M;               // spins per row of one colour
    int W;               // words per row
    std::uint64_t last;  // the used bits of a row's last word

    explicit MultispinLayout(int side)
        : L(side), M(side / 2), W((side / 2 + 63) / 64),
          last(M % 64 == 0 ? ~std::uint64_t{0} : (std::uint64_t{1} << (M % 64)) - 1) {}

    std::size_t words() const { return 2 * static_cast<std::size_t>(L) * W; }
    // Index of word w of row i of colour c.
    std::size_t word(int colour, int i, int w) const {
        return (static_cast<std::size_t>(colour) * L + i) * W + w;
    }
    std::uint64_t used(int w) const { return w == W - 1 ? last : ~std::uint64_t{0}; }
};

// Word w of the row `r` moved by one site: side[k] = r[k - 1] (toward higher
// k) or r[k + 1], periodic in M. Bits past M come out as garbage; mask them.
inline std::uint64_t side_minus(const std::uint64_t *r, int w, const MultispinLayout &l) {
    const std::uint64_t carry = w > 0 ? r[w - 1] >> 63 : r[l.W - 1] >> ((l.M - 1) % 64) & 1u;
    return (r[w] << 1) | carry;
}
inline std::uint64_t side_plus(const std::uint64_t *r, int w, const MultispinLayout &l) {
    const std::uint64_t carry = w < l.W - 1 ? r[w + 1] << 63 : (r[0] & 1u) << ((l.M - 1) % 64);
    return (r[w] >> 1) | carry;
}

}  // namespace quenlat
