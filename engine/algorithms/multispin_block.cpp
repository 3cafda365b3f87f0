// The multi-spin block in Highway vectors, compiled for every target Highway
// knows and chosen at run time. Every lane computes what the scalar
// definition computes on its word, and a word's draws are a function of its
// counter only, so the bits depend neither on the target nor on the width.
#include "engine/algorithms/multispin_block.hpp"

#include "engine/algorithms/multispin_stream.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/algorithms/multispin_block.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/algorithms/bit_slices-inl.h"
#include "engine/algorithms/philox_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One word at a time, the definition as written.
void BlockFlips(const MultispinBlock &b, const MultispinClasses &cl, std::uint64_t seed, std::uint64_t sweep,
                std::uint32_t colour, std::uint64_t *flip) {
    for (int k = 0; k < kBlockWords; ++k) {
        const std::uint64_t x = b.spins[k];
        const AxisCount count(x ^ b.up[k], x ^ b.down[k], x ^ b.same[k], x ^ b.side[k]);
        std::uint64_t group[10], pending = 0;
        for (int j = 0; j < cl.groups; ++j) pending |= group[j] = cl.group[j].select(x, count);
        RoundPair pair{};
        const auto draw = [&](int r) {
            const auto q = static_cast<std::uint32_t>(r / 2);
            if (r % 2 == 0) pair = multispin_rounds(seed, sweep, colour, b.first + static_cast<std::uint32_t>(k), q);
            return r % 2 == 0 ? pair.even : pair.odd;
        };
        const auto threshold = [&](int r) {
            std::uint64_t t = 0;
            for (int j = 0; j < cl.groups; ++j) t |= group[j] & cl.bits[j][r];
            return t;
        };
        flip[k] = (cl.always.select(x, count) | accept_below(pending & b.used[k], draw, threshold)) & b.used[k];
    }
}
#else
// Four vectors at once: their Philox calls in flight together hide the
// multiplies' latency; a vector makes calls only while it has a spin to
// settle.
using D = hn::CappedTag<std::uint64_t, kBlockWords / 4>;
using V = hn::Vec<D>;
constexpr int kVectors = 4;

// The round words of N vectors of words, those listed in idx, whose
// counters start at first + idx * lanes: u[idx][0] of round 2q, [1] of 2q + 1.
// N is a constant so that the calls' states stay in registers.
template <int N>
HWY_INLINE void Calls(const int *idx, std::uint64_t first, int lanes, std::uint32_t word1, V lo, V hi,
                      const RoundKeys &keys, V (&u)[kVectors][2]) {
    const D d;
    V c[N][4];
    for (int a = 0; a < N; ++a) {
        c[a][0] = hn::Iota(d, first + static_cast<std::uint64_t>(idx[a] * lanes));
        c[a][1] = hn::Set(d, word1), c[a][2] = lo, c[a][3] = hi;
    }
    for (int r = 0; r < 10; ++r) {
        const V k0 = hn::Set(d, keys.k0[r]), k1 = hn::Set(d, keys.k1[r]);
        for (int a = 0; a < N; ++a) PhiloxRound(c[a][0], c[a][1], c[a][2], c[a][3], k0, k1);
    }
    const V low = hn::Set(d, 0xFFFFFFFFu);
    for (int a = 0; a < N; ++a) {
        u[idx[a]][0] = hn::Or(hn::And(c[a][0], low), hn::ShiftLeft<32>(c[a][1]));
        u[idx[a]][1] = hn::Or(hn::And(c[a][2], low), hn::ShiftLeft<32>(c[a][3]));
    }
}

// The words k .. k + lanes - 1: the spins that flip without a draw, those
// that draw (pending) and the group of each of these.
HWY_INLINE void Classify(const MultispinBlock &b, int k, const MultispinClasses &cl, V &flips, V &pending,
                         V (&group)[10]) {
    const D d;
    const V x = hn::LoadU(d, b.spins + k), used = hn::LoadU(d, b.used + k);
    const V up = hn::Xor(x, hn::LoadU(d, b.up + k)), down = hn::Xor(x, hn::LoadU(d, b.down + k));
    const V same = hn::Xor(x, hn::LoadU(d, b.same + k)), side = hn::Xor(x, hn::LoadU(d, b.side + k));
    pending = hn::Zero(d);
    if (cl.by_count) {
        V eq[5];
        Count(up, down, same, side, eq);
        flips = Select(cl.always, x, eq);
        for (int j = 0; j < cl.groups; ++j) pending = hn::Or(pending, group[j] = Select(cl.group[j], x, eq));
    } else {
        V ex[3], ey[3];
        CountAxes(up, down, same, side, ex, ey);
        flips = Select(cl.always, x, ex, ey);
        for (int j = 0; j < cl.groups; ++j) pending = hn::Or(pending, group[j] = Select(cl.group[j], x, ex, ey));
    }
    flips = hn::And(flips, used);
    pending = hn::And(pending, used);
}

// Rounds 2q and 2q + 1 (compare_round, lane-wise) with their words u.
HWY_INLINE void CompareRounds(const MultispinClasses &cl, std::uint32_t q, const V (&u)[2], const V (&group)[10],
                              V &flips, V &pending) {
    const D d;
    for (int half = 0; half < 2; ++half) {
        V t = hn::Zero(d);
        for (int j = 0; j < cl.groups; ++j) t = hn::Or(t, hn::And(group[j], hn::Set(d, cl.bits[j][2 * q + half])));
        flips = hn::Or(flips, hn::AndNot(u[half], hn::And(pending, t)));
        pending = hn::AndNot(hn::Xor(u[half], t), pending);
    }
}

HWY_INLINE bool Settled(V pending) { return hn::AllTrue(D(), hn::Eq(pending, hn::Zero(D()))); }

void BlockFlips(const MultispinBlock &b, const MultispinClasses &cl, std::uint64_t seed, std::uint64_t sweep,
                std::uint32_t colour, std::uint64_t *flip) {
    const D d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const RoundKeys keys(seed);
    const V lo = hn::Set(d, sweep & 0xFFFFFFFFu), hi = hn::Set(d, sweep >> 32);
    for (int base = 0; base < kBlockWords; base += kVectors * lanes) {
        V flips[kVectors], pending[kVectors], group[kVectors][10];
        bool active[kVectors];
        for (int v = 0; v < kVectors; ++v) {
            Classify(b, base + v * lanes, cl, flips[v], pending[v], group[v]);
            active[v] = !Settled(pending[v]);
        }
        const std::uint64_t first = std::uint64_t{b.first} + static_cast<std::uint64_t>(base);
        for (std::uint32_t q = 0; q < 16; ++q) {
            int idx[kVectors], n = 0;
            for (int v = 0; v < kVectors; ++v)
                if (active[v]) idx[n++] = v;
            if (n == 0) break;
            V u[kVectors][2];
            const std::uint32_t word1 = 16u * colour + q;
            switch (n) {
                case 1: Calls<1>(idx, first, lanes, word1, lo, hi, keys, u); break;
                case 2: Calls<2>(idx, first, lanes, word1, lo, hi, keys, u); break;
                case 3: Calls<3>(idx, first, lanes, word1, lo, hi, keys, u); break;
                default: Calls<4>(idx, first, lanes, word1, lo, hi, keys, u); break;
            }
            for (int a = 0; a < n; ++a) {
                CompareRounds(cl, q, u[idx[a]], group[idx[a]], flips[idx[a]], pending[idx[a]]);
                active[idx[a]] = !Settled(pending[idx[a]]);
            }
        }
        for (int v = 0; v < kVectors; ++v) hn::StoreU(flips[v], d, flip + base + v * lanes);
    }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quenlat {

HWY_EXPORT(BlockFlips);

void multispin_block_flips(const MultispinBlock &block, const MultispinClasses &classes, std::uint64_t seed,
                           std::uint64_t sweep, std::uint32_t colour, std::uint64_t *flip) {
    HWY_DYNAMIC_DISPATCH(BlockFlips)(block, classes, seed, sweep, colour, flip);
}

}  // namespace quenlat
#endif
