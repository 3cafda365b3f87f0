// Memory layout of MultispinPacked: one 64-bit word per site, bit l the spin
// of lane l (bit 1 is +1), the two colours apart.
//
// Colour c holds the sites with i + j = c mod 2, numbered f = i M + k with
// M = L / 2 and j = 2 k + p, p = (i + c) mod 2: word c H + f, H = L L / 2.
// The neighbours of site (i, k), all of the other colour, are up (i-1, k),
// down (i+1, k), same row (i, k) and side (i, k - 1 + 2p), rows and k
// periodic; L even keeps p the same across the wrap. Chunk g of a colour is
// the sites 64 g .. 64 g + 63, the unit of the stream and of the kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenlat {

// An even side 2 <= L <= 32768 (std::invalid_argument otherwise): L L / 2
// sites of a colour stay within an int.
inline int checked_packed_side(int L) {
    if (L < 2 || L > 32768 || L % 2 != 0)
        throw std::invalid_argument("packed multispin lattice needs an even side 2 <= L <= 32768, got L = " +
                                    std::to_string(L));
    return L;
}

struct PackedLayout {
    int L;
    int M;       // sites per row of one colour
    int H;       // sites per colour
    int chunks;  // per colour

    explicit PackedLayout(int side) : L(side), M(side / 2), H(side * side / 2), chunks((side * side / 2 + 63) / 64) {}

    std::size_t words() const { return 2 * static_cast<std::size_t>(H); }
    std::size_t word(int colour, int i, int k) const { return static_cast<std::size_t>(colour) * H + i * M + k; }
    // The word of site (i, j) of the lattice.
    std::size_t site(int i, int j) const { return word((i + j) & 1, i, j / 2); }
    // Sites in chunk g.
    int chunk_sites(int g) const { return H - 64 * g < 64 ? H - 64 * g : 64; }
    // The bits of a lane word of chunk g that are sites.
    std::uint64_t chunk_used(int g) const {
        const int n = chunk_sites(g);
        return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    }
    // A lane's words (colour c chunk g at c chunks + g): std::invalid_argument
    // for a wrong count or a bit set past a colour's last site.
    void check_lane_words(const std::vector<std::uint64_t> &words) const {
        if (words.size() != 2 * static_cast<std::size_t>(chunks))
            throw std::invalid_argument("a lane of L = " + std::to_string(L) + " has " + std::to_string(2 * chunks) +
                                        " words, got " + std::to_string(words.size()));
        for (int c = 0; c < 2; ++c)
            if (words[static_cast<std::size_t>(c) * chunks + chunks - 1] & ~chunk_used(chunks - 1))
                throw std::invalid_argument(
                    "a lane word has bits set past the last site; the state is not one of this lattice");
    }

    // The four neighbours of site f of `colour`, as offsets into the other colour.
    void neighbours(int colour, int f, int (&n)[4]) const {
        const int i = f / M, k = f % M, p = (i + colour) & 1;
        n[0] = ((i + L - 1) % L) * M + k;
        n[1] = ((i + 1) % L) * M + k;
        n[2] = i * M + k;
        n[3] = i * M + (k + M - 1 + 2 * p) % M;
    }
};

}  // namespace quenlat
