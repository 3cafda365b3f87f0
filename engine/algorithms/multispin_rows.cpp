// The multi-spin half-sweep: per word of 64 spins, the anti-aligned
// neighbour counts by bit-sliced adders, the classes by masks, and the
// bit-serial acceptance with the stream of multispin_stream.hpp.
#include "engine/algorithms/multispin_rows.hpp"

#include "engine/algorithms/multispin_stream.hpp"

namespace quenlat {

namespace {

// The spins of one word that flip; `used` masks the bits past the row's end.
inline std::uint64_t flips(std::uint64_t x, std::uint64_t up, std::uint64_t down, std::uint64_t same,
                           std::uint64_t side, std::uint64_t used, const MultispinRows &job, std::uint32_t g) {
    const MultispinClasses &cl = *job.classes;
    const NeighbourCount count(x ^ up, x ^ down, x ^ same, x ^ side);
    std::uint64_t group[10];
    std::uint64_t pending = 0;
    for (int j = 0; j < cl.groups; ++j) pending |= group[j] = cl.group[j].select(x, count);
    RoundPair pair{};
    const auto draw = [&](int r) {
        if ((r & 1) == 0) pair = multispin_rounds(job.seed, job.sweep, job.colour, g, static_cast<std::uint32_t>(r / 2));
        return (r & 1) == 0 ? pair.even : pair.odd;
    };
    const auto threshold = [&](int r) {
        std::uint64_t t = 0;
        for (int j = 0; j < cl.groups; ++j) t |= group[j] & cl.bits[j][r];
        return t;
    };
    return (cl.always.select(x, count) | accept_below(pending & used, draw, threshold)) & used;
}

}  // namespace

void update_multispin_rows(const MultispinRows &job) {
    const MultispinLayout &l = job.layout;
    const int c = static_cast<int>(job.colour);
    for (int i = job.first_row; i < job.end_row; ++i) {
        std::uint64_t *row = job.words + l.word(c, i, 0);
        const std::uint64_t *up = job.words + l.word(1 - c, (i + l.L - 1) % l.L, 0);
        const std::uint64_t *down = job.words + l.word(1 - c, (i + 1) % l.L, 0);
        const std::uint64_t *same = job.words + l.word(1 - c, i, 0);
        const bool right = ((i + c) & 1) != 0;  // side neighbour at k + 1
        for (int w = 0; w < l.W; ++w) {
            const std::uint64_t side = right ? side_plus(same, w, l) : side_minus(same, w, l);
            const auto g = static_cast<std::uint32_t>(i * l.W + w);
            row[w] ^= flips(row[w], up[w], down[w], same[w], side, l.used(w), job, g);
        }
    }
}

}  // namespace quenlat
