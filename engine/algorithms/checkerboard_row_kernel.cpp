// The checkerboard half-sweep in Highway vectors, compiled for every target
// Highway knows and chosen at run time. Every lane computes what the scalar
// definition computes, in integers only, so the bits depend neither on the
// target nor on its vector width.
#include "engine/algorithms/checkerboard_row_kernel.hpp"

#include "engine/algorithms/checkerboard_stream.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/algorithms/checkerboard_row_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/algorithms/philox_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Flip iff s*h < level, with level = 1 + 2 [r < limit4] + 2 [r < limit8]:
// s*h <= 0 (dE <= 0) always flips, s*h = 2 (dE = 4) iff r < limit4, s*h = 4
// (dE = 8) iff r < limit8, which implies r < limit4 since count8 <= count4.
inline int plain_level(std::uint32_t r, const CheckerboardThresholds &t) {
    return 1 + 2 * t.dE4.accepts(r) + 2 * t.dE8.accepts(r);
}

inline bool plain_flip(int s, int sh, std::uint32_t r, const CheckerboardThresholds &t) {
    if (!t.field) return sh < plain_level(r, t);
    return t.by_spin[s < 0][(sh + 4) / 2].accepts(r);
}

// Any couplings: the class of the x and y sums times s.
inline bool axes_flip(int s, int sx, int sy, std::uint32_t r, const CheckerboardThresholds &t) {
    return t.by_axes[s < 0][(s * sx + 2) / 2][(s * sy + 2) / 2].accepts(r);
}

// One row the plain way, for targets without 64-bit lanes.
inline void UpdateRowPlain(std::int8_t *s, const std::int8_t *up, const std::int8_t *down,
                           const std::int8_t *same, const std::int8_t *side, std::uint32_t W,
                           std::uint32_t row_word, const HalfSweepRows &job) {
    for (std::uint32_t g = 0; 4 * g < W; ++g) {
        const auto r = philox4x32_10({g, row_word, static_cast<std::uint32_t>(job.sweep),
                                      static_cast<std::uint32_t>(job.sweep >> 32)},
                                     job.seed);
        for (std::uint32_t k = 4 * g; k < 4 * g + 4 && k < W; ++k) {
            const int sh = s[k] * (up[k] + down[k] + same[k] + side[k]);
            const bool flip = job.thresholds.monotone ? plain_flip(s[k], sh, r[k % 4], job.thresholds)
                                                      : axes_flip(s[k], same[k] + side[k], up[k] + down[k], r[k % 4],
                                                                  job.thresholds);
            if (flip) s[k] = static_cast<std::int8_t>(-s[k]);
        }
    }
}

#if HWY_TARGET != HWY_SCALAR
// Philox calls one per 64-bit lane (philox_lanes-inl.h).
using D64 = hn::CappedTag<std::uint64_t, 8>;  // 64 bytes: the layout's slack
using D32 = hn::Repartition<std::uint32_t, D64>;
using DI8 = hn::Repartition<std::int8_t, D64>;
using V64 = hn::Vec<D64>;
using V32 = hn::Vec<D32>;

// u32 lane l <- the low half of 64-bit lane l/2 of `even` (l even) or `odd`.
HWY_INLINE V32 Interleave(V64 even, V64 odd) {
    const D32 d32;
    return hn::OddEven(hn::BitCast(d32, hn::ShiftLeft<32>(odd)), hn::BitCast(d32, even));
}

struct Limits {
    V32 limit4, limit8;
    hn::Mask<D32> all4, all8;
    explicit Limits(const CheckerboardThresholds &t)
        : limit4(hn::Set(D32(), t.dE4.limit)), limit8(hn::Set(D32(), t.dE8.limit)),
          all4(hn::MaskFromVec(hn::Set(D32(), t.dE4.all ? ~0u : 0u))),
          all8(hn::MaskFromVec(hn::Set(D32(), t.dE8.all ? ~0u : 0u))) {}
};

// With a field: per spin sign, the class thresholds of the lanes. The
// classes a spin always flips in form a prefix and those it never flips in
// a suffix; only the classes between them are compared.
struct FieldLimits {
    V32 limit[2][5];
    int first[2], end[2];  // classes compared: first .. end - 1
    V32 base[2];           // 2 * first in every byte
    explicit FieldLimits(const CheckerboardThresholds &t) {
        for (int n = 0; n < 2; ++n) {
            first[n] = 0;
            end[n] = 5;
            while (first[n] < 5 && t.by_spin[n][first[n]].all) ++first[n];
            while (end[n] > first[n] && !t.by_spin[n][end[n] - 1].all && t.by_spin[n][end[n] - 1].limit == 0)
                --end[n];
            for (int k = 0; k < 5; ++k) limit[n][k] = hn::Set(D32(), t.by_spin[n][k].limit);
            base[n] = hn::Set(D32(), 0x01010101u * static_cast<std::uint32_t>(2 * first[n]));
        }
    }
};

// Adds 2 [class k accepts r] over k to byte `byte` of every lane, per spin
// sign. The accepted classes are a prefix, so the byte becomes twice the
// first class refused, and class k flips iff 2k < level.
template <int byte>
HWY_INLINE void AddFieldLevels(V32 &plus, V32 &minus, V32 r, const FieldLimits &lim) {
    const V32 two = hn::Set(D32(), 2u << (8 * byte));
    for (int k = lim.first[0]; k < lim.end[0]; ++k) plus = hn::Add(plus, hn::IfThenElseZero(hn::Lt(r, lim.limit[0][k]), two));
    for (int k = lim.first[1]; k < lim.end[1]; ++k) minus = hn::Add(minus, hn::IfThenElseZero(hn::Lt(r, lim.limit[1][k]), two));
}

// Any couplings: the ranks of the classes (ClassRanks) as byte tables, one
// per spin sign, repeated in every 16-byte block for TableLookupBytes, and
// the thresholds compared.
struct RankLimits {
    hn::Vec<DI8> table[2];
    bool by_sign;  // with a field the ranks differ by spin sign
    V32 limit[18];
    int compared;
    V32 base;  // the level every draw reaches, in every byte
    RankLimits(const ClassRanks &r, bool field) : by_sign(field), compared(r.compared) {
        std::int8_t bytes[64];
        for (int n = 0; n < 2; ++n) {
            for (int b = 0; b < 64; ++b) bytes[b] = static_cast<std::int8_t>(b % 16 < 9 ? r.rank[n][b % 16] : 0);
            table[n] = hn::LoadU(DI8(), bytes);
        }
        for (int j = 0; j < compared; ++j) limit[j] = hn::Set(D32(), r.limit[j]);
        base = hn::Set(D32(), 0x01010101u * static_cast<std::uint32_t>(r.base));
    }
};

// Adds [r < limit] over the compared thresholds to byte `byte` of every lane.
template <int byte>
HWY_INLINE V32 AddRankLevel(V32 levels, V32 r, const RankLimits &lim) {
    const V32 one = hn::Set(D32(), 1u << (8 * byte));
    for (int j = 0; j < lim.compared; ++j) levels = hn::Add(levels, hn::IfThenElseZero(hn::Lt(r, lim.limit[j]), one));
    return levels;
}

// Adds 2 [r < limit4] + 2 [r < limit8] to byte `byte` of every lane.
template <int byte>
HWY_INLINE V32 AddLevel(V32 levels, V32 r, const Limits &lim) {
    const V32 two = hn::Set(D32(), 2u << (8 * byte));
    levels = hn::Add(levels, hn::IfThenElseZero(hn::Or(hn::Lt(r, lim.limit4), lim.all4), two));
    return hn::Add(levels, hn::IfThenElseZero(hn::Or(hn::Lt(r, lim.limit8), lim.all8), two));
}
#endif

// The paths of the row loop: J = Jx = Jy >= 0 without a field (two
// thresholds) or with one (by spin and k), and any other couplings (by rank).
enum class Path { kPlain, kField, kRanks };

template <Path P>
void UpdateRowsOf(const HalfSweepRows &job) {
    const std::uint32_t L = job.L, W = job.L / 2;
    const auto row_of = [&job](const std::int8_t *base, std::uint32_t i) { return base + i * job.stride; };
#if HWY_TARGET != HWY_SCALAR
    const D64 d64;
    const D32 d32;
    const DI8 di;
    const std::uint32_t sites = static_cast<std::uint32_t>(hn::Lanes(di));  // 4 per call
    const RoundKeys keys(job.seed);
    // The two thresholds without a field, the classes of either spin with
    // one, the ranks with other couplings.
    const auto limits = [&job] {
        if constexpr (P == Path::kRanks) {
            return RankLimits(*job.ranks, job.thresholds.field);
        } else if constexpr (P == Path::kField) {
            return FieldLimits(job.thresholds);
        } else {
            return Limits(job.thresholds);
        }
    }();
    // Lane j makes the calls of groups g + 2j (set a) and g + 2j + 1 (set b).
    const V64 even = hn::ShiftLeft<1>(hn::Iota(d64, 0)), odd = hn::Add(even, hn::Set(d64, 1));
    const V64 sweep_lo = hn::Set(d64, job.sweep & 0xFFFFFFFFu), sweep_hi = hn::Set(d64, job.sweep >> 32);
#endif
    for (std::uint32_t i = job.first_row; i < job.end_row; ++i) {
        std::int8_t *s = job.rows + i * job.stride;
        const std::int8_t *up = row_of(job.other, (i + L - 1) % L), *down = row_of(job.other, (i + 1) % L);
        const std::int8_t *same = row_of(job.other, i), *side = same + (((i + job.colour) & 1) ? 1 : -1);
        const std::uint32_t row_word = 2 * i + job.colour;
#if HWY_TARGET == HWY_SCALAR
        UpdateRowPlain(s, up, down, same, side, W, row_word, job);
#else
        // Hot loop: the draws of `sites` sites, then their spins, in registers.
        const V64 row = hn::Set(d64, row_word);
        for (std::uint32_t k = 0; k < W; k += sites) {
            const V64 g = hn::Set(d64, k / 4);
            V64 a0 = hn::Add(g, even), a1 = row, a2 = sweep_lo, a3 = sweep_hi;
            V64 b0 = hn::Add(g, odd), b1 = row, b2 = sweep_lo, b3 = sweep_hi;
            for (int r = 0; r < 10; ++r) {
                const V64 k0 = hn::Set(d64, keys.k0[r]), k1 = hn::Set(d64, keys.k1[r]);
                PhiloxRound(a0, a1, a2, a3, k0, k1);
                PhiloxRound(b0, b1, b2, b3, k0, k1);
            }
            // s*h is h with its sign flipped where s = -1; a flip negates s.
            const auto sv = hn::LoadU(di, s + k);
            const auto negative = hn::Lt(sv, hn::Zero(di));
            // Word q of call g + l goes to byte q of lane l: little-endian
            // lanes then hold the levels of the sites k, k+1, ... in order.
            const auto flip = [&] {
                if constexpr (P == Path::kRanks) {
                    // 3 s sx + s sy + 8 = 2 (3 kx + ky): the class's entry in the tables
                    const auto sx = hn::Add(hn::LoadU(di, same + k), hn::LoadU(di, side + k));
                    const auto sy = hn::Add(hn::LoadU(di, up + k), hn::LoadU(di, down + k));
                    const auto t = hn::Add(hn::Add(sx, hn::Add(sx, sx)), sy);
                    const auto st = hn::Add(hn::IfThenElse(negative, hn::Neg(t), t), hn::Set(di, 8));
                    const auto index = hn::BitCast(di, hn::ShiftRight<1>(hn::BitCast(hn::RebindToUnsigned<DI8>(), st)));
                    const auto plus = hn::TableLookupBytes(limits.table[0], index);
                    const auto rank =
                        limits.by_sign ? hn::IfThenElse(negative, hn::TableLookupBytes(limits.table[1], index), plus) : plus;
                    V32 levels = limits.base;
                    levels = AddRankLevel<0>(levels, Interleave(a0, b0), limits);
                    levels = AddRankLevel<1>(levels, Interleave(a1, b1), limits);
                    levels = AddRankLevel<2>(levels, Interleave(a2, b2), limits);
                    levels = AddRankLevel<3>(levels, Interleave(a3, b3), limits);
                    return hn::Lt(rank, hn::BitCast(di, levels));
                } else {
                    const auto h = hn::Add(hn::Add(hn::LoadU(di, up + k), hn::LoadU(di, down + k)),
                                           hn::Add(hn::LoadU(di, same + k), hn::LoadU(di, side + k)));
                    const auto sh = hn::IfThenElse(negative, hn::Neg(h), h);
                    if constexpr (P == Path::kField) {
                        V32 plus = limits.base[0], minus = limits.base[1];
                        AddFieldLevels<0>(plus, minus, Interleave(a0, b0), limits);
                        AddFieldLevels<1>(plus, minus, Interleave(a1, b1), limits);
                        AddFieldLevels<2>(plus, minus, Interleave(a2, b2), limits);
                        AddFieldLevels<3>(plus, minus, Interleave(a3, b3), limits);
                        const auto level = hn::IfThenElse(negative, hn::BitCast(di, minus), hn::BitCast(di, plus));
                        return hn::Lt(hn::Add(sh, hn::Set(di, 4)), level);
                    } else {
                        V32 levels = hn::Set(d32, 0x01010101u);
                        levels = AddLevel<0>(levels, Interleave(a0, b0), limits);
                        levels = AddLevel<1>(levels, Interleave(a1, b1), limits);
                        levels = AddLevel<2>(levels, Interleave(a2, b2), limits);
                        levels = AddLevel<3>(levels, Interleave(a3, b3), limits);
                        return hn::Lt(sh, hn::BitCast(di, levels));
                    }
                }
            }();
            hn::StoreU(hn::IfThenElse(flip, hn::Neg(sv), sv), di, s + k);
        }
#endif
        s[-1] = s[W - 1];  // ghosts, see sublattice_layout.hpp
        s[W] = s[0];
    }
}

// Without a field the loop keeps its two thresholds; the field's ten and
// the ranks of other couplings are instances of their own, so that the
// common case, J >= 0 on every bond and h = 0, runs the leanest loop.
void UpdateRows(const HalfSweepRows &job) {
    if (!job.thresholds.monotone) {
        UpdateRowsOf<Path::kRanks>(job);
    } else if (job.thresholds.field) {
        UpdateRowsOf<Path::kField>(job);
    } else {
        UpdateRowsOf<Path::kPlain>(job);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quenlat {

HWY_EXPORT(UpdateRows);

void update_checkerboard_rows(const HalfSweepRows &job) { HWY_DYNAMIC_DISPATCH(UpdateRows)(job); }

}  // namespace quenlat
#endif
