// The multi-spin half-sweep, a block of words at a time: gather each word's
// neighbour words, let the block kernel decide the flips, apply them.
#include "engine/algorithms/multispin_rows.hpp"

#include "engine/algorithms/multispin_block.hpp"

namespace quenlat {

void update_multispin_rows(const MultispinRows &job) {
    const MultispinLayout &l = job.layout;
    const int c = static_cast<int>(job.colour), W = l.W;
    // Word f of a colour is word f % W of row f / W; f is the stream's g.
    std::uint64_t *own = job.words + l.word(c, 0, 0);
    const std::uint64_t *other = job.words + l.word(1 - c, 0, 0);
    const int end = job.end_row * W;
    MultispinBlock b{};
    std::uint64_t flip[kBlockWords];
    int i = job.first_row, w = 0;  // row and word of f
    for (int first = job.first_row * W; first < end; first += kBlockWords) {
        b.first = static_cast<std::uint32_t>(first);
        const int n = end - first < kBlockWords ? end - first : kBlockWords;
        for (int k = 0; k < n; ++k) {
            const std::uint64_t *same = other + i * W;
            b.spins[k] = own[first + k];
            b.up[k] = other[((i + l.L - 1) % l.L) * W + w];
            b.down[k] = other[((i + 1) % l.L) * W + w];
            b.same[k] = same[w];
            b.side[k] = ((i + c) & 1) ? side_plus(same, w, l) : side_minus(same, w, l);
            b.used[k] = l.used(w);
            if (++w == W) w = 0, ++i;
        }
        for (int k = n; k < kBlockWords; ++k) b.spins[k] = b.up[k] = b.down[k] = b.same[k] = b.side[k] = b.used[k] = 0;
        multispin_block_flips(b, *job.classes, job.seed, job.sweep, job.colour, flip);
        for (int k = 0; k < n; ++k) own[first + k] ^= flip[k];
    }
}

}  // namespace quenlat
