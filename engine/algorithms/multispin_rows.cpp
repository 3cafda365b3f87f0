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
    MultispinBlock b{};
    std::uint64_t flip[kBlockWords];
    int k = 0;  // words in the block
    const auto flush = [&] {
        for (int e = k; e < kBlockWords; ++e) b.spins[e] = b.up[e] = b.down[e] = b.same[e] = b.side[e] = b.used[e] = 0;
        multispin_block_flips(b, *job.classes, job.seed, job.sweep, job.colour, flip);
        for (int e = 0; e < k; ++e) own[b.first + e] ^= flip[e];
        k = 0;
    };
    for (int i = job.first_row; i < job.end_row; ++i) {
        const std::uint64_t *same = other + i * W, *up = other + ((i + l.L - 1) % l.L) * W;
        const std::uint64_t *down = other + ((i + 1) % l.L) * W;
        const bool right = ((i + c) & 1) != 0;  // side neighbour at k + 1
        for (int w = 0; w < W; ++w) {
            if (k == 0) b.first = static_cast<std::uint32_t>(i * W + w);
            b.spins[k] = own[i * W + w];
            b.up[k] = up[w];
            b.down[k] = down[w];
            b.same[k] = same[w];
            b.side[k] = right ? side_plus(same, w, l) : side_minus(same, w, l);
            b.used[k] = l.used(w);
            if (++k == kBlockWords) flush();
        }
    }
    if (k > 0) flush();
}

}  // namespace quenlat
