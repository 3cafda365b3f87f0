// The multi-spin half-sweep, compiled for every SIMD target Highway knows and
// chosen at run time. The scalar path is the definition, one word at a time;
// the vector path settles the same words in another order and in vectors of
// words, but a word's draws are a function of its counter alone
// (multispin_stream.hpp), so neither the target nor the order changes a bit.
#include "engine/algorithms/multispin_rows.hpp"

#include <algorithm>
#include <cstring>

#include "engine/algorithms/multispin_stream.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/algorithms/multispin_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/algorithms/philox_lanes-inl.h"

#ifndef QUENLAT_MULTISPIN_LANE_ORDER
#define QUENLAT_MULTISPIN_LANE_ORDER
namespace quenlat {
namespace {

// lane[m]: the lanes set in the 8-bit mask m, then the others, each in
// ascending order. The first N entries order N lanes for any N <= 8.
struct LaneOrder {
    std::uint32_t lane[256][8];
};

constexpr LaneOrder lane_order() {
    LaneOrder o{};
    for (int m = 0; m < 256; ++m) {
        int k = 0;
        for (int set = 1; set >= 0; --set)
            for (int j = 0; j < 8; ++j)
                if ((m >> j & 1) == set) o.lane[m][k++] = static_cast<std::uint32_t>(j);
    }
    return o;
}

constexpr LaneOrder kLaneOrder = lane_order();

}  // namespace
}  // namespace quenlat
#endif

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// One word at a time, the definition as written.
void UpdateRows(const MultispinRows &job) {
    const MultispinLayout &l = job.layout;
    const MultispinClasses &cl = *job.classes;
    const int c = static_cast<int>(job.colour), W = l.W;
    std::uint64_t *own = job.words + l.word(c, 0, 0);
    const std::uint64_t *other = job.words + l.word(1 - c, 0, 0);
    for (int i = job.first_row; i < job.end_row; ++i) {
        const std::uint64_t *same = other + i * W, *up = other + ((i + l.L - 1) % l.L) * W;
        const std::uint64_t *down = other + ((i + 1) % l.L) * W;
        const bool right = ((i + c) & 1) != 0;  // side neighbour at k + 1
        for (int w = 0; w < W; ++w) {
            const auto g = static_cast<std::uint32_t>(i * W + w);
            const std::uint64_t x = own[g], used = l.used(w);
            const std::uint64_t side = right ? side_plus(same, w, l) : side_minus(same, w, l);
            const AxisCount count(x ^ up[w], x ^ down[w], x ^ same[w], x ^ side);
            std::uint64_t group[10], pending = 0;
            for (int j = 0; j < cl.groups; ++j) pending |= group[j] = cl.group[j].select(x, count);
            RoundPair pair{};
            const auto draw = [&](int r) {
                const auto q = static_cast<std::uint32_t>(r / 2);
                if (r % 2 == 0) pair = multispin_rounds(job.seed, job.sweep, job.colour, g, q);
                return r % 2 == 0 ? pair.even : pair.odd;
            };
            const auto threshold = [&](int r) {
                std::uint64_t t = 0;
                for (int j = 0; j < cl.groups; ++j) t |= group[j] & cl.bits[j][r];
                return t;
            };
            own[g] = x ^ ((cl.always.select(x, count) | accept_below(pending & used, draw, threshold)) & used);
        }
    }
}
#else
// A chunk of whole rows at a time: classify its words, then settle them in
// passes of one round pair each; from the second pass on, the words still
// pending are compacted into full vectors. A word thus makes the calls it
// needs, and no vector carries settled words to the end.
using D = hn::CappedTag<std::uint64_t, 8>;
using V = hn::Vec<D>;

constexpr int kInFlight = 4;                // vectors of Philox calls interleaved, to hide latency
constexpr int kChunk = 256;                 // words per chunk at most; a row has at most 256
constexpr int kPad = 16;                    // words around a buffer that vector loads may read
constexpr int kList = kChunk + 8;           // room for a full vector stored at the end
constexpr int kDone = kChunk + 16 * 8 + 8;  // and for the padding entries of 16 passes

// The words with spins to settle: the word's index g in its colour (its
// counter), its pending spins, those accepted so far, and its spins' group
// indices in binary (MultispinClasses::slice).
struct Pending {
    alignas(64) std::uint64_t g[kList], pend[kList], acc[kList], slice[4][kList];
    int n = 0;
};

// The settled words, filled from the top down.
struct Settled {
    alignas(64) std::uint64_t g[kDone], acc[kDone];
    int top = kDone;
};

// By a word's place l in a chunk (whole rows, the first one even), which
// repeats every two rows: all ones for a row's first and last word and for
// odd rows, and its used bits. Entry m is that of l = m mod 2W, for m up
// to 2W + 8, so that a vector of lanes from l reads consecutive entries.
struct RowPattern {
    alignas(64) std::uint64_t first[2 * 256 + 8], last[2 * 256 + 8], odd[2 * 256 + 8], used[2 * 256 + 8];
};

// Bit by bit: yes where m has a 1, no elsewhere. (IfVecThenElse is bitwise
// only where it is one ternary-logic instruction.)
HWY_INLINE V Blend(V m, V yes, V no) {
#if HWY_TARGET <= HWY_AVX3
    return hn::IfVecThenElse(m, yes, no);
#else
    return hn::Or(hn::And(m, yes), hn::AndNot(m, no));
#endif
}

// The anti-aligned neighbour count n = n0 + 2 n1 + 4 n2 of each spin, bit-
// sliced (NeighbourCount before its split into one word per n); with Jx !=
// Jy the counts per direction instead, nx = x1 + 2 x2 and ny = y1 + 2 y2
// (AxisCount).
struct Counts {
    V n0, n1, n2;
};
struct AxisCounts {
    V x1, x2, y1, y2;
};

HWY_INLINE Counts Count(V a, V b, V c, V e) {
    const V s1 = hn::Xor(a, b), c1 = hn::And(a, b), s2 = hn::Xor(c, e), c2 = hn::And(c, e);
    const V carry = hn::And(s1, s2);
    return {hn::Xor(s1, s2), hn::Xor3(carry, c1, c2),
            hn::Or(hn::Or(hn::And(carry, c1), hn::And(carry, c2)), hn::And(c1, c2))};
}

// a, b: the y-neighbours (up, down); c, e: the x-neighbours (same, side).
HWY_INLINE AxisCounts CountAxes(V a, V b, V c, V e) {
    return {hn::Xor(c, e), hn::And(c, e), hn::Xor(a, b), hn::And(a, b)};
}

// A class set's word of spin sign x; without a field a set ignores the sign.
template <bool Symmetric>
HWY_INLINE V Entry(std::uint64_t up, std::uint64_t down, V x) {
    const D d;
    return Symmetric ? hn::Set(d, up) : Blend(x, hn::Set(d, up), hn::Set(d, down));
}

// ClassSet::select, lane-wise, as a multiplexer over the count's bits (n = 4
// has n0 = n1 = 0).
template <bool Symmetric>
HWY_INLINE V Pick(const ClassSet &set, V x, const Counts &n) {
    V f[5];
    for (int k = 0; k < 5; ++k) f[k] = Entry<Symmetric>(set.up_n(k), set.down_n(k), x);
    return Blend(n.n2, f[4], Blend(n.n1, Blend(n.n0, f[3], f[2]), Blend(n.n0, f[1], f[0])));
}

// The same over nx and ny (x2 and x1 are never both set, nor y2 and y1).
template <bool Symmetric>
HWY_INLINE V Pick(const ClassSet &set, V x, const AxisCounts &n) {
    V by_x[3];
    for (int nx = 0; nx < 3; ++nx) {
        const V f0 = Entry<Symmetric>(set.up[nx][0], set.down[nx][0], x);
        const V f1 = Entry<Symmetric>(set.up[nx][1], set.down[nx][1], x);
        const V f2 = Entry<Symmetric>(set.up[nx][2], set.down[nx][2], x);
        by_x[nx] = Blend(n.y2, f2, Blend(n.y1, f1, f0));
    }
    return Blend(n.x2, by_x[2], Blend(n.x1, by_x[1], by_x[0]));
}

// The order that puts the lanes of `keep` first, and their number.
HWY_INLINE auto KeepFirst(V keep, int &kept) {
    const D d;
    std::uint8_t bits[8] = {};
    hn::StoreMaskBits(d, hn::Ne(keep, hn::Zero(d)), bits);
    kept = static_cast<int>(hwy::PopCount(bits[0]));
    return hn::IndicesFromVec(d, hn::PromoteTo(d, hn::LoadU(hn::Rebind<std::uint32_t, D>(), kLaneOrder.lane[bits[0]])));
}

// Classifies the n words of a chunk, x (padded), whose other colour's rows,
// the one above and the one below included, are at o (padded); g of the
// first word is g0. Stores x with the flips that need no draw, and every
// word with its spins that draw to p: nearly all have some, and the second
// pass compacts them.
template <int S, bool Symmetric, bool Axes>
void Classify(std::uint64_t *x, const std::uint64_t *o, int n, int W, std::uint64_t g0, V odd_flip, int wrap,
              const RowPattern &pat, const MultispinClasses &cl, Pending &p) {
    const D d;
    const int N = static_cast<int>(hn::Lanes(d));
    const V one = hn::Set(d, 1), lane = hn::Iota(d, 0);  // Iota once: it goes through memory
    const std::uint64_t *same = o + W, *down = o + 2 * W;
    for (int l = 0, m = 0; l < n; l += N, m += N) {
        while (m >= 2 * W) m -= 2 * W;  // m = l mod 2W, the place in the pattern
        // The side neighbour (side_minus / side_plus), periodic within each row.
        const V s = hn::LoadU(d, same + l);
        const V carry_minus = hn::IfVecThenElse(hn::LoadU(d, pat.first + m),
                                                hn::And(hn::ShiftRightSame(hn::LoadU(d, down + l - 1), wrap), one),
                                                hn::ShiftRight<63>(hn::LoadU(d, same + l - 1)));
        const V carry_plus = hn::IfVecThenElse(hn::LoadU(d, pat.last + m),
                                               hn::ShiftLeftSame(hn::And(hn::LoadU(d, o + l + 1), one), wrap),
                                               hn::ShiftLeft<63>(hn::LoadU(d, same + l + 1)));
        const V side = hn::IfVecThenElse(hn::Xor(hn::LoadU(d, pat.odd + m), odd_flip),
                                         hn::Or(hn::ShiftRight<1>(s), carry_plus), hn::Or(hn::ShiftLeft<1>(s), carry_minus));
        const V xv = hn::Load(d, x + l);
        const V a = hn::Xor(xv, hn::LoadU(d, o + l)), b = hn::Xor(xv, hn::LoadU(d, down + l));
        const auto count = [&] {
            if constexpr (Axes) {
                return CountAxes(a, b, hn::Xor(xv, s), hn::Xor(xv, side));
            } else {
                return Count(a, b, hn::Xor(xv, s), hn::Xor(xv, side));
            }
        }();
        V used = hn::LoadU(d, pat.used + m);
        if (l + N > n) used = hn::And(used, hn::VecFromMask(d, hn::FirstN(d, static_cast<std::size_t>(n - l))));
        hn::Store(hn::Xor(xv, hn::And(Pick<Symmetric>(cl.always, xv, count), used)), d, x + l);
        hn::Store(hn::Add(lane, hn::Set(d, g0 + static_cast<std::uint64_t>(l))), d, p.g + l);
        hn::Store(hn::And(Pick<Symmetric>(cl.draw, xv, count), used), d, p.pend + l);
        for (int b = 0; b < S; ++b) hn::Store(Pick<Symmetric>(cl.slice[b], xv, count), d, p.slice[b] + l);
    }
    p.n = (n + N - 1) / N * N;
}

// Philox rounds 0 .. 2 where they do not depend on the word: the counter's
// words 1 .. 3 are the same for every word of a pass.
struct PassKeys {
    std::uint64_t r0c2, r1c0, r1c2, r2c2;

    PassKeys(const RoundKeys &k, std::uint64_t sweep, std::uint32_t word1) {
        const std::uint64_t p1 = (sweep & 0xFFFFFFFFu) * 0xCD9E8D57u;             // round 0
        const std::uint64_t p0 = (((p1 >> 32) ^ word1 ^ k.k0[0]) & 0xFFFFFFFFu) * 0xD2511F53u;  // round 1
        r0c2 = (sweep >> 32) ^ k.k1[0];
        r1c0 = (p1 & 0xFFFFFFFFu) ^ k.k0[1];
        r1c2 = (p0 >> 32) ^ k.k1[1];
        r2c2 = (p0 & 0xFFFFFFFFu) ^ k.k1[2];
    }
};

// PhiloxRound, with each three-way XOR written as one, its first operand the
// shifted product: where that is one ternary-logic instruction, whose first
// operand is also its destination, no live register needs a copy.
HWY_INLINE void Round(V &c0, V &c1, V &c2, V &c3, V k0, V k1) {
    const hn::Repartition<std::uint32_t, D> d32;
    const V p0 = hn::MulEven(hn::BitCast(d32, c0), hn::Set(d32, 0xD2511F53u));
    const V p1 = hn::MulEven(hn::BitCast(d32, c2), hn::Set(d32, 0xCD9E8D57u));
    c0 = hn::Xor3(High(p1), c1, k0);
    c1 = p1;
    c2 = hn::Xor3(High(p0), c3, k1);
    c3 = p0;
}

// The words of rounds 2q (even) and 2q + 1 (odd) of K vectors of words g.
template <int K>
HWY_INLINE void Draw(const V (&g)[K], const PassKeys &pk, const RoundKeys &keys, V (&even)[K], V (&odd)[K]) {
    const D d;
    const hn::Repartition<std::uint32_t, D> d32;
    const auto m0 = hn::Set(d32, 0xD2511F53u), m1 = hn::Set(d32, 0xCD9E8D57u);
    V c0[K], c1[K], c2[K], c3[K];
    for (int a = 0; a < K; ++a) {
        const V p0 = hn::MulEven(hn::BitCast(d32, g[a]), m0);  // round 0
        const V p1 = hn::MulEven(hn::BitCast(d32, hn::Xor(High(p0), hn::Set(d, pk.r0c2))), m1);  // round 1
        c1[a] = p1;
        c0[a] = hn::Xor(High(p1), hn::Set(d, pk.r1c0));
        c2[a] = hn::Xor(p0, hn::Set(d, pk.r1c2));
        c3[a] = hn::MulEven(hn::BitCast(d32, c0[a]), m0);  // round 2
        const V q1 = hn::MulEven(hn::BitCast(d32, c2[a]), m1);
        c0[a] = hn::Xor3(High(q1), c1[a], hn::Set(d, keys.k0[2]));
        c1[a] = q1;
        c2[a] = hn::Xor(High(c3[a]), hn::Set(d, pk.r2c2));
    }
    for (int r = 3; r < 9; ++r) {
        const V k0 = hn::Set(d, keys.k0[r]), k1 = hn::Set(d, keys.k1[r]);
        for (int a = 0; a < K; ++a) Round(c0[a], c1[a], c2[a], c3[a], k0, k1);
    }
    // Round 9 with its words packed: a product rotated by 32 bits has its
    // high word in the low half, as the round's XOR needs it, and its low
    // word in the high half, where the round's output goes.
    const V low = hn::Set(d, 0xFFFFFFFFu), k0 = hn::Set(d, keys.k0[9]), k1 = hn::Set(d, keys.k1[9]);
    for (int a = 0; a < K; ++a) {
        const V p0 = hn::MulEven(hn::BitCast(d32, c0[a]), m0), p1 = hn::MulEven(hn::BitCast(d32, c2[a]), m1);
        even[a] = hn::Xor3(hn::RotateRight<32>(p1), hn::And(c1[a], low), k0);
        odd[a] = hn::Xor3(hn::RotateRight<32>(p0), hn::And(c3[a], low), k1);
    }
}

// Round r (compare_round, lane-wise); a spin's threshold bit is bits[j][r]
// of its group j, picked out by the slices of j.
template <int S>
HWY_INLINE void Compare(V u, const V (&slice)[S], const MultispinClasses &cl, int r, V &pend, V &acc) {
    const D d;
    V t[1 << S];
    for (int j = 0; j < (1 << S); ++j) t[j] = hn::Set(d, cl.bits[j][r]);
    for (int b = 0; b < S; ++b)
        for (int j = 0; j < (1 << (S - 1 - b)); ++j) t[j] = Blend(slice[b], t[2 * j + 1], t[2 * j]);
    acc = hn::OrAnd(acc, pend, hn::AndNot(u, t[0]));
    pend = hn::AndNot(hn::Xor(u, t[0]), pend);
}

// Round pair q of the K vectors of entries from e: the words still pending
// are stored from w on (w <= e, so no store reaches an entry not yet
// loaded), the settled ones below done.top. The first pass starts with
// nothing accepted and keeps its entries in place: after two rounds a word
// with a few dozen spins to settle is hardly ever settled.
template <int S, int K, bool First>
HWY_INLINE void Pass(Pending &p, int e, int &w, Settled &done, std::uint32_t q, const PassKeys &pk,
                     const RoundKeys &keys, const MultispinClasses &cl) {
    const D d;
    const int N = static_cast<int>(hn::Lanes(d));
    V even[K], odd[K];
    {
        V g[K];
        for (int a = 0; a < K; ++a) g[a] = hn::Load(d, p.g + e + a * N);
        Draw<K>(g, pk, keys, even, odd);
    }
    for (int a = 0; a < K; ++a, e += N) {
        V pend = hn::Load(d, p.pend + e), acc = First ? hn::Zero(d) : hn::Load(d, p.acc + e), slice[S];
        for (int b = 0; b < S; ++b) slice[b] = hn::Load(d, p.slice[b] + e);
        Compare<S>(even[a], slice, cl, static_cast<int>(2 * q), pend, acc);
        Compare<S>(odd[a], slice, cl, static_cast<int>(2 * q + 1), pend, acc);
        if (First) {
            hn::Store(pend, d, p.pend + e);
            hn::Store(acc, d, p.acc + e);
            continue;
        }
        int kept;
        const auto order = KeepFirst(pend, kept);
        const V gs = hn::TableLookupLanes(hn::Load(d, p.g + e), order), as = hn::TableLookupLanes(acc, order);
        hn::StoreU(gs, d, p.g + w);
        hn::StoreU(hn::TableLookupLanes(pend, order), d, p.pend + w);
        hn::StoreU(as, d, p.acc + w);
        for (int b = 0; b < S; ++b) hn::StoreU(hn::TableLookupLanes(slice[b], order), d, p.slice[b] + w);
        w += kept;
        hn::StoreU(gs, d, done.g + done.top - N);  // the settled lanes end just below the top
        hn::StoreU(as, d, done.acc + done.top - N);
        done.top -= N - kept;
    }
}

// Pass q over all entries, K vectors at a time.
template <int S, bool First>
HWY_INLINE void PassAll(Pending &p, Settled &done, std::uint32_t q, const PassKeys &pk, const RoundKeys &keys,
                        const MultispinClasses &cl) {
    const int N = static_cast<int>(hn::Lanes(D()));
    const int end = p.n;
    int w = First ? end : 0;
    for (int e = 0; e < end; e += kInFlight * N) {
        switch (std::min(kInFlight, (end - e) / N)) {
            case 1: Pass<S, 1, First>(p, e, w, done, q, pk, keys, cl); break;
            case 2: Pass<S, 2, First>(p, e, w, done, q, pk, keys, cl); break;
            case 3: Pass<S, 3, First>(p, e, w, done, q, pk, keys, cl); break;
            default: Pass<S, kInFlight, First>(p, e, w, done, q, pk, keys, cl); break;
        }
    }
    p.n = w;
}

// Settles the pending words, a round pair per pass; entries past the last
// are padded with a settled word (g_pad) that accepts nothing.
template <int S>
void Settle(Pending &p, Settled &done, std::uint64_t g_pad, const MultispinRows &job, const RoundKeys &keys) {
    const D d;
    for (std::uint32_t q = 0; q < 16 && p.n > 0; ++q) {
        const PassKeys pk(keys, job.sweep, 16u * job.colour + q);
        if (q == 0) {
            PassAll<S, true>(p, done, q, pk, keys, *job.classes);  // the classified words, a multiple of N
            continue;
        }
        hn::StoreU(hn::Set(d, g_pad), d, p.g + p.n);
        hn::StoreU(hn::Zero(d), d, p.pend + p.n);
        hn::StoreU(hn::Zero(d), d, p.acc + p.n);
        for (int b = 0; b < S; ++b) hn::StoreU(hn::Zero(d), d, p.slice[b] + p.n);
        const int N = static_cast<int>(hn::Lanes(d));
        p.n = (p.n + N - 1) / N * N;
        PassAll<S, false>(p, done, q, pk, keys, *job.classes);
    }
}

template <int S, bool Symmetric, bool Axes>
void UpdateRowsOf(const MultispinRows &job) {
    const D d;
    const int N = static_cast<int>(hn::Lanes(d));
    const MultispinLayout &lay = job.layout;
    const int L = lay.L, W = lay.W, c = static_cast<int>(job.colour);
    std::uint64_t *own = job.words + lay.word(c, 0, 0);
    const std::uint64_t *other = job.words + lay.word(1 - c, 0, 0);
    const int rows = std::max(1, kChunk / W);
    const int most = std::min(rows, job.end_row - job.first_row) * W;  // words of a chunk
    RowPattern pat;
    for (int l = 0, w = 0, i = 0; l < 2 * W + N; ++l) {
        pat.first[l] = w == 0 ? ~std::uint64_t{0} : 0;
        pat.last[l] = w == W - 1 ? ~std::uint64_t{0} : 0;
        pat.odd[l] = (i & 1) ? ~std::uint64_t{0} : 0;
        pat.used[l] = lay.used(w);
        if (++w == W) w = 0, ++i;
    }
    // Own words, and the other colour's rows from the one above the chunk to
    // the one below it; zeros where loads reach past them.
    alignas(64) std::uint64_t x[kChunk + 8], o[kPad + kChunk + 2 * 256 + kPad], flips[kChunk + 8];
    std::fill(x, x + most + N, 0);
    std::fill(o, o + kPad + most + 2 * W + kPad, 0);
    Pending p;
    Settled done;
    const RoundKeys keys(job.seed);
    const int wrap = (lay.M - 1) % 64;
    for (int a = job.first_row; a < job.end_row; a += rows) {
        const int b = std::min(job.end_row, a + rows), n = (b - a) * W;
        const auto g0 = static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(W);
        std::memcpy(o + kPad, other + static_cast<std::size_t>((a + L - 1) % L) * W, sizeof(std::uint64_t) * W);
        std::memcpy(o + kPad + W, other + g0, sizeof(std::uint64_t) * n);
        std::memcpy(o + kPad + W + n, other + static_cast<std::size_t>(b % L) * W, sizeof(std::uint64_t) * W);
        std::memcpy(x, own + g0, sizeof(std::uint64_t) * n);
        done.top = kDone;
        Classify<S, Symmetric, Axes>(x, o + kPad, n, W, g0, hn::Set(d, ((a + c) & 1) ? ~std::uint64_t{0} : 0), wrap, pat,
                               *job.classes, p);
        if (job.classes->groups == 0) {
            std::memcpy(own + g0, x, sizeof(std::uint64_t) * n);
            continue;
        }
        Settle<S>(p, done, g0 + static_cast<std::uint64_t>(n), job, keys);
        // Every word of the chunk was settled once, or is pending after all
        // 32 rounds (U == t: refused); the first passes took them all.
        for (int k = done.top; k < kDone; ++k) flips[done.g[k] - g0] = done.acc[k];
        for (int k = 0; k < p.n; ++k) flips[p.g[k] - g0] = p.acc[k];
        int l = 0;
        for (; l + N <= n; l += N) hn::StoreU(hn::Xor(hn::Load(d, x + l), hn::Load(d, flips + l)), d, own + g0 + l);
        for (; l < n; ++l) own[g0 + static_cast<std::uint64_t>(l)] = x[l] ^ flips[l];
    }
}

// By the slices, the sign symmetry (h = 0) and whether the classes need
// the counts per direction (Jx != Jy).
void UpdateRows(const MultispinRows &job) {
    using Kernel = void (*)(const MultispinRows &);
    static constexpr Kernel kernels[4][2][2] = {
        {{UpdateRowsOf<1, false, false>, UpdateRowsOf<1, false, true>},
         {UpdateRowsOf<1, true, false>, UpdateRowsOf<1, true, true>}},
        {{UpdateRowsOf<2, false, false>, UpdateRowsOf<2, false, true>},
         {UpdateRowsOf<2, true, false>, UpdateRowsOf<2, true, true>}},
        {{UpdateRowsOf<3, false, false>, UpdateRowsOf<3, false, true>},
         {UpdateRowsOf<3, true, false>, UpdateRowsOf<3, true, true>}},
        {{UpdateRowsOf<4, false, false>, UpdateRowsOf<4, false, true>},
         {UpdateRowsOf<4, true, false>, UpdateRowsOf<4, true, true>}}};
    const MultispinClasses &cl = *job.classes;
    kernels[cl.slices - 1][cl.symmetric][!cl.by_count](job);
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quenlat {

HWY_EXPORT(UpdateRows);

void update_multispin_rows(const MultispinRows &job) { HWY_DYNAMIC_DISPATCH(UpdateRows)(job); }

}  // namespace quenlat
#endif
