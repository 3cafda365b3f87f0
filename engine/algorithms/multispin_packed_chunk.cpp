// The packed chunk in Highway vectors, compiled for every target Highway
// knows and chosen at run time. Sites and lanes are both 64, so one vector
// type serves the classes (a vector of sites) and the rounds (a vector of
// lanes, one Philox call each); the bits depend neither on the target nor on
// the width.
#include "engine/algorithms/multispin_packed_chunk.hpp"

#include "engine/algorithms/bit_transpose.hpp"
#include "engine/algorithms/multispin_packed_stream.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/algorithms/multispin_packed_chunk.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/algorithms/bit_slices-inl.h"
#include "engine/algorithms/philox_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lane l's spins of the chunk that flip after a draw, given the lane's group
// words (bit e: site e is in the group): the rounds one by one, each pair
// from one scalar Philox call.
HWY_INLINE std::uint64_t LaneAccepted(const std::uint64_t *group, int groups, int l, const PackedClasses &cl,
                                      const PackedStreams &s, std::uint32_t colour, std::uint32_t chunk) {
    std::uint64_t pending = 0;
    for (int g = 0; g < groups; ++g) pending |= group[g];
    const std::uint64_t sweep = s.sweep_low[l] | s.sweep_high[l] << 32;
    PackedRoundPair pair{};
    const auto draw = [&](int r) {
        if (r % 2 == 0) pair = packed_rounds(s.seed[l], sweep, colour, chunk, static_cast<std::uint32_t>(r / 2));
        return r % 2 == 0 ? pair.even : pair.odd;
    };
    const auto threshold = [&](int r) {
        std::uint64_t t = 0;
        for (int g = 0; g < groups; ++g) t |= (cl.high[g][l] << r >> 63) ? group[g] : 0;
        return t;
    };
    return accept_below(pending, draw, threshold);
}

#if HWY_TARGET == HWY_SCALAR
// One site and one lane at a time, the definition as written.
void ChunkFlips(const PackedChunk &b, const PackedClasses &cl, const PackedStreams &s, std::uint32_t colour,
                std::uint64_t *flip) {
    std::uint64_t group[10][64] = {};
    for (int e = 0; e < 64; ++e) {
        const std::uint64_t x = b.spins[e];
        const AxisCount count(x ^ b.up[e], x ^ b.down[e], x ^ b.same[e], x ^ b.side[e]);
        flip[e] = cl.always.select(x, count) & b.used[e];
        for (int g = 0; g < cl.groups; ++g) group[g][e] = cl.group[g].select(x, count) & b.used[e];
    }
    for (int g = 0; g < cl.groups; ++g) transpose64(group[g]);
    std::uint64_t accepted[64];
    for (int l = 0; l < 64; ++l) {
        std::uint64_t lane_group[10];
        for (int g = 0; g < cl.groups; ++g) lane_group[g] = group[g][l];
        accepted[l] = LaneAccepted(lane_group, cl.groups, l, cl, s, colour, b.index);
    }
    transpose64(accepted);
    for (int e = 0; e < 64; ++e) flip[e] |= accepted[e];
}
#else
using D = hn::CappedTag<std::uint64_t, 8>;
using V = hn::Vec<D>;
constexpr int kVectors = 4;  // vectors of lanes whose Philox calls are in flight together

// Sites k .. k + lanes - 1: the lanes that flip without a draw, and those of
// each group, in site words; returns the lanes that draw.
HWY_INLINE V Classify(const PackedChunk &b, int k, const PackedClasses &cl, std::uint64_t *flip,
                      std::uint64_t (*group)[64]) {
    const D d;
    const V x = hn::Load(d, b.spins + k), used = hn::Load(d, b.used + k);
    const V up = hn::Xor(x, hn::Load(d, b.up + k)), down = hn::Xor(x, hn::Load(d, b.down + k));
    const V same = hn::Xor(x, hn::Load(d, b.same + k)), side = hn::Xor(x, hn::Load(d, b.side + k));
    V any = hn::Zero(d);
    if (cl.by_count) {
        V eq[5];
        Count(up, down, same, side, eq);
        hn::StoreU(hn::And(Select(cl.always, x, eq), used), d, flip + k);
        for (int g = 0; g < cl.groups; ++g) {
            const V m = hn::And(Select(cl.group[g], x, eq), used);
            hn::Store(m, d, group[g] + k);
            any = hn::Or(any, m);
        }
    } else {
        V ex[3], ey[3];
        CountAxes(up, down, same, side, ex, ey);
        hn::StoreU(hn::And(Select(cl.always, x, ex, ey), used), d, flip + k);
        for (int g = 0; g < cl.groups; ++g) {
            const V m = hn::And(Select(cl.group[g], x, ex, ey), used);
            hn::Store(m, d, group[g] + k);
            any = hn::Or(any, m);
        }
    }
    return any;
}

// Rounds 2q and 2q + 1 of N vectors of lanes, those listed in idx, the
// vector v holding lanes first + v * lanes ..: u[v][0] of round 2q, [1] of 2q + 1.
template <int N>
HWY_INLINE void Calls(const int *idx, int first, int lanes, V chunk, V word1, const PackedStreams &s,
                      V (&u)[kVectors][2]) {
    const D d;
    V c[N][4];
    for (int a = 0; a < N; ++a) {
        const int l = first + idx[a] * lanes;
        c[a][0] = chunk, c[a][1] = word1;
        c[a][2] = hn::Load(d, s.sweep_low + l), c[a][3] = hn::Load(d, s.sweep_high + l);
    }
    for (int r = 0; r < 10; ++r)
        for (int a = 0; a < N; ++a) {
            const int l = first + idx[a] * lanes;
            PhiloxRound(c[a][0], c[a][1], c[a][2], c[a][3], hn::Load(d, s.key0[r] + l), hn::Load(d, s.key1[r] + l));
        }
    const V low = hn::Set(d, 0xFFFFFFFFu);
    for (int a = 0; a < N; ++a) {
        u[idx[a]][0] = hn::Or(hn::And(c[a][0], low), hn::ShiftLeft<32>(c[a][1]));
        u[idx[a]][1] = hn::Or(hn::And(c[a][2], low), hn::ShiftLeft<32>(c[a][3]));
    }
}

// Lanes l whose bit 31 - r of threshold[g][l] is set, as all-ones lanes.
HWY_INLINE V RoundBit(V high, int r) {
    const hn::RebindToSigned<D> di;
    return hn::BitCast(D(), hn::BroadcastSignBit(hn::BitCast(di, hn::ShiftLeftSame(high, r))));
}

// Rounds 2q and 2q + 1 (compare_round, lane-wise) in lane words.
HWY_INLINE void CompareRounds(int groups, int q, const V (&u)[2], const V *group, const V *high, V &accepted,
                              V &pending) {
    const D d;
    for (int half = 0; half < 2; ++half) {
        V t = hn::Zero(d);
        for (int g = 0; g < groups; ++g) t = hn::Or(t, hn::And(group[g], RoundBit(high[g], 2 * q + half)));
        accepted = hn::Or(accepted, hn::AndNot(u[half], hn::And(pending, t)));
        pending = hn::AndNot(hn::Xor(u[half], t), pending);
    }
}

HWY_INLINE bool Settled(V pending) { return hn::AllTrue(D(), hn::Eq(pending, hn::Zero(D()))); }

// Every lane, the group words turned into lane words and the rounds in
// vectors of lanes; the decisions turned back into site words.
HWY_INLINE void AllLanes(std::uint64_t (*group)[64], const PackedClasses &cl, const PackedStreams &s,
                         std::uint32_t colour, std::uint32_t index, std::uint64_t *accepted) {
    const D d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    for (int g = 0; g < cl.groups; ++g) Transpose(d, group[g]);
    const V chunk = hn::Set(d, index);
    for (int first = 0; first < 64; first += kVectors * lanes) {
        V pending[kVectors], acc[kVectors], grp[kVectors][10], high[kVectors][10];
        bool active[kVectors];
        for (int v = 0; v < kVectors; ++v) {
            const int l = first + v * lanes;
            pending[v] = acc[v] = hn::Zero(d);
            for (int g = 0; g < cl.groups; ++g) {
                grp[v][g] = hn::Load(d, group[g] + l);
                high[v][g] = hn::Load(d, cl.high[g] + l);
                pending[v] = hn::Or(pending[v], grp[v][g]);
            }
            active[v] = !Settled(pending[v]);
        }
        for (int q = 0; q < 16; ++q) {
            int idx[kVectors], n = 0;
            for (int v = 0; v < kVectors; ++v)
                if (active[v]) idx[n++] = v;
            if (n == 0) break;
            V u[kVectors][2];
            const V word1 = hn::Set(d, kPackedTag + 16u * colour + static_cast<std::uint32_t>(q));
            switch (n) {
                case 1: Calls<1>(idx, first, lanes, chunk, word1, s, u); break;
                case 2: Calls<2>(idx, first, lanes, chunk, word1, s, u); break;
                case 3: Calls<3>(idx, first, lanes, chunk, word1, s, u); break;
                default: Calls<4>(idx, first, lanes, chunk, word1, s, u); break;
            }
            for (int a = 0; a < n; ++a) {
                const int v = idx[a];
                CompareRounds(cl.groups, q, u[v], grp[v], high[v], acc[v], pending[v]);
                active[v] = !Settled(pending[v]);
            }
        }
        for (int v = 0; v < kVectors; ++v) hn::Store(acc[v], d, accepted + first + v * lanes);
    }
    Transpose(d, accepted);
}

// The lanes of `mask` one at a time, their bits picked out of the site
// words: for a few lanes far cheaper than the transposes.
HWY_INLINE void FewLanes(const std::uint64_t (*group)[64], std::uint64_t mask, const PackedClasses &cl,
                         const PackedStreams &s, std::uint32_t colour, std::uint32_t index, std::uint64_t *accepted) {
    const D d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    for (int k = 0; k < 64; k += lanes) hn::Store(hn::Zero(d), d, accepted + k);
    for (; mask != 0; mask &= mask - 1) {
        const int l = static_cast<int>(hwy::Num0BitsBelowLS1Bit_Nonzero64(mask));
        std::uint64_t lane_group[10];
        for (int g = 0; g < cl.groups; ++g) lane_group[g] = LaneBits(d, group[g], l);
        const V acc = hn::Set(d, LaneAccepted(lane_group, cl.groups, l, cl, s, colour, index));
        const V one = hn::Set(d, std::uint64_t{1});
        for (int k = 0; k < 64; k += lanes) {
            const V site = hn::And(hn::Shr(acc, hn::Iota(d, static_cast<std::uint64_t>(k))), one);
            hn::Store(hn::Or(hn::Load(d, accepted + k), hn::ShiftLeftSame(site, l)), d, accepted + k);
        }
    }
}

// Whether FewLanes is the cheaper for the lanes of `mask`: measured at
// L = 32, T_c, it takes about 0.2 + 0.1 n us a chunk for n lanes, and
// AllLanes 0.55 + 0.07 us per group of 8 lanes with a spin to settle.
HWY_INLINE bool FewAreCheaper(std::uint64_t mask) {
    int groups = 0;
    for (int k = 0; k < 64; k += 8) groups += (mask >> k & 0xFFu) != 0;
    return 3 * static_cast<int>(hwy::PopCount(mask)) < 10 + 2 * groups;
}

void ChunkFlips(const PackedChunk &b, const PackedClasses &cl, const PackedStreams &s, std::uint32_t colour,
                std::uint64_t *flip) {
    const D d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    HWY_ALIGN std::uint64_t group[10][64];
    V any = hn::Zero(d);
    for (int k = 0; k < 64; k += lanes) any = hn::Or(any, Classify(b, k, cl, flip, group));
    HWY_ALIGN std::uint64_t pending[8];
    hn::Store(any, d, pending);
    std::uint64_t mask = 0;
    for (int k = 0; k < lanes; ++k) mask |= pending[k];
    if (mask == 0) return;
    HWY_ALIGN std::uint64_t accepted[64];
    if (FewAreCheaper(mask))
        FewLanes(group, mask, cl, s, colour, b.index, accepted);
    else
        AllLanes(group, cl, s, colour, b.index, accepted);
    for (int k = 0; k < 64; k += lanes)
        hn::StoreU(hn::Or(hn::LoadU(d, flip + k), hn::Load(d, accepted + k)), d, flip + k);
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quenlat {

HWY_EXPORT(ChunkFlips);

void packed_chunk_flips(const PackedChunk &chunk, const PackedClasses &classes, const PackedStreams &streams,
                        std::uint32_t colour, std::uint64_t *flip) {
    HWY_DYNAMIC_DISPATCH(ChunkFlips)(chunk, classes, streams, colour, flip);
}

}  // namespace quenlat
#endif
