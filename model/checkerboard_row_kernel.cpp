// The checkerboard row update in Highway vectors, compiled for every target
// Highway knows and chosen at run time. Every lane computes what the scalar
// definition computes (integer arithmetic only), so the bits do not depend on
// the target or its vector width.
#include "model/checkerboard_row_kernel.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "model/checkerboard_row_kernel.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Capped at the 64 bytes the layout's slack allows for.
using DU32 = hn::CappedTag<std::uint32_t, 16>;
using DI8 = hn::CappedTag<std::int8_t, 64>;
using VU32 = hn::Vec<DU32>;

// 32 x 32 -> 64-bit products of all lanes, split into high and low words:
// MulEven multiplies the even lanes, the odd lanes are moved down first.
#if HWY_TARGET == HWY_SCALAR
HWY_INLINE void MulHiLo(VU32 a, VU32 m, VU32 &hi, VU32 &lo) {  // one lane, no 64-bit vector
    const DU32 d;
    const std::uint64_t p = std::uint64_t{hn::GetLane(a)} * hn::GetLane(m);
    hi = hn::Set(d, static_cast<std::uint32_t>(p >> 32));
    lo = hn::Set(d, static_cast<std::uint32_t>(p));
}
#else
HWY_INLINE void MulHiLo(VU32 a, VU32 m, VU32 &hi, VU32 &lo) {
    const DU32 d;
    const hn::Repartition<std::uint64_t, DU32> d64;
    const auto even = hn::MulEven(a, m);
    const auto odd = hn::MulEven(hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, a))), m);
    hi = hn::OddEven(hn::BitCast(d, odd), hn::BitCast(d, hn::ShiftRight<32>(even)));
    lo = hn::OddEven(hn::BitCast(d, hn::ShiftLeft<32>(odd)), hn::BitCast(d, even));
}
#endif

// Per lane: 1 + 2 [r < limit4] + 2 [r < limit8]. A site flips iff s*h < this
// level: s*h <= 0 always, s*h = 2 (dE = 4) iff r < limit4, s*h = 4 (dE = 8)
// iff r < limit8 (which implies r < limit4, as count8 <= count4).
HWY_INLINE VU32 Level(VU32 r, VU32 limit4, VU32 all4, VU32 limit8, VU32 all8) {
    const DU32 d;
    const VU32 ok4 = hn::Or(hn::VecFromMask(d, hn::Lt(r, limit4)), all4);  // 0 or ~0
    const VU32 ok8 = hn::Or(hn::VecFromMask(d, hn::Lt(r, limit8)), all8);
    const VU32 minus_count = hn::Add(ok4, ok8);  // 0, -1 or -2
    return hn::Sub(hn::Set(d, 1u), hn::Add(minus_count, minus_count));
}

void UpdateRow(const RowUpdate &job) {
    const DU32 du;
    const DI8 di;
    const std::size_t nu = hn::Lanes(du);
    const std::size_t ni = hn::Lanes(di);

    // Draws: lane l makes the Philox call of group g + l (4 sites), and the
    // four level bytes land in its 32-bit word in site order (little endian).
    const std::uint32_t key0 = static_cast<std::uint32_t>(job.seed);
    const std::uint32_t key1 = static_cast<std::uint32_t>(job.seed >> 32);
    const VU32 m0 = hn::Set(du, 0xD2511F53u), m1 = hn::Set(du, 0xCD9E8D57u);
    const VU32 row = hn::Set(du, job.row_word);
    const VU32 sweep_lo = hn::Set(du, static_cast<std::uint32_t>(job.sweep));
    const VU32 sweep_hi = hn::Set(du, static_cast<std::uint32_t>(job.sweep >> 32));
    const auto &t = job.thresholds;
    const VU32 limit4 = hn::Set(du, t.dE4.limit), all4 = hn::Set(du, t.dE4.all ? ~0u : 0u);
    const VU32 limit8 = hn::Set(du, t.dE8.limit), all8 = hn::Set(du, t.dE8.all ? ~0u : 0u);
    const std::uint32_t groups = (job.width + 3) / 4;
    for (std::uint32_t g = 0; g < groups; g += static_cast<std::uint32_t>(nu)) {
        VU32 c0 = hn::Iota(du, g), c1 = row, c2 = sweep_lo, c3 = sweep_hi;
        std::uint32_t k0 = key0, k1 = key1;
        for (int round = 0; round < 10; ++round) {
            VU32 hi0, lo0, hi1, lo1;
            MulHiLo(c0, m0, hi0, lo0);
            MulHiLo(c2, m1, hi1, lo1);
            c0 = hn::Xor(hn::Xor(hi1, c1), hn::Set(du, k0));
            c1 = lo1;
            c2 = hn::Xor(hn::Xor(hi0, c3), hn::Set(du, k1));
            c3 = lo0;
            k0 += 0x9E3779B9u;
            k1 += 0xBB67AE85u;
        }
        const VU32 packed = hn::Or(
            hn::Or(Level(c0, limit4, all4, limit8, all8),
                   hn::ShiftLeft<8>(Level(c1, limit4, all4, limit8, all8))),
            hn::Or(hn::ShiftLeft<16>(Level(c2, limit4, all4, limit8, all8)),
                   hn::ShiftLeft<24>(Level(c3, limit4, all4, limit8, all8))));
        hn::StoreU(packed, du, job.draw_scratch + g);
    }

    // Spins: s*h is h with its sign flipped where s = -1; flipping negates s.
    const auto *levels = reinterpret_cast<const std::int8_t *>(job.draw_scratch);
    const auto zero = hn::Zero(di);
    for (std::size_t k = 0; k < job.width; k += ni) {
        const auto s = hn::LoadU(di, job.spins + k);
        const auto h = hn::Add(hn::Add(hn::LoadU(di, job.up + k), hn::LoadU(di, job.down + k)),
                               hn::Add(hn::LoadU(di, job.same + k), hn::LoadU(di, job.side + k)));
        const auto sh = hn::IfThenElse(hn::Lt(s, zero), hn::Neg(h), h);
        const auto flip = hn::Lt(sh, hn::LoadU(di, levels + k));
        hn::StoreU(hn::IfThenElse(flip, hn::Neg(s), s), di, job.spins + k);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quenlat {

HWY_EXPORT(UpdateRow);

void update_checkerboard_row(const RowUpdate &job) { HWY_DYNAMIC_DISPATCH(UpdateRow)(job); }

}  // namespace quenlat
#endif
