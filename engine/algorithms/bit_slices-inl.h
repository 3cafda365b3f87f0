// Bit-sliced words in Highway vectors, one 64-bit word per lane, for the
// kernels that include this after foreach_target.h: the anti-aligned
// neighbour counts and class sets of bit_serial_acceptance.hpp lane-wise,
// and 64 x 64 bit matrices turned (bit_transpose.hpp) or read by column.

// Per-target include guard, toggled by foreach_target.h.
#if defined(QUENLAT_BIT_SLICES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QUENLAT_BIT_SLICES_INL_H_
#undef QUENLAT_BIT_SLICES_INL_H_
#else
#define QUENLAT_BIT_SLICES_INL_H_
#endif

#include <cstdint>

#include <hwy/highway.h>

#include "engine/algorithms/bit_serial_acceptance.hpp"

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// The bits of x in a class set that depends on n alone (ClassSet::select, lane-wise).
template <class V>
HWY_INLINE V Select(const ClassSet &set, V x, const V (&eq)[5]) {
    const hn::DFromV<V> d;
    V m = hn::Zero(d);
    for (int n = 0; n < 5; ++n)
        m = hn::Or(m, hn::And(eq[n], hn::Or(hn::And(x, hn::Set(d, set.up_n(n))),
                                            hn::AndNot(x, hn::Set(d, set.down_n(n))))));
    return m;
}

// Any class set, from the counts per direction (AxisCount, lane-wise).
template <class V>
HWY_INLINE V Select(const ClassSet &set, V x, const V (&ex)[3], const V (&ey)[3]) {
    const hn::DFromV<V> d;
    V m = hn::Zero(d);
    for (int nx = 0; nx < 3; ++nx)
        for (int ny = 0; ny < 3; ++ny)
            m = hn::Or(m, hn::And(hn::And(ex[nx], ey[ny]), hn::Or(hn::And(x, hn::Set(d, set.up[nx][ny])),
                                                                  hn::AndNot(x, hn::Set(d, set.down[nx][ny])))));
    return m;
}

// AxisCount, lane-wise: up, down, same, side anti-aligned.
template <class V>
HWY_INLINE void CountAxes(V up, V down, V same, V side, V (&ex)[3], V (&ey)[3]) {
    ex[0] = hn::Not(hn::Or(same, side)), ex[1] = hn::Xor(same, side), ex[2] = hn::And(same, side);
    ey[0] = hn::Not(hn::Or(up, down)), ey[1] = hn::Xor(up, down), ey[2] = hn::And(up, down);
}

// NeighbourCount, lane-wise.
template <class V>
HWY_INLINE void Count(V a, V b, V c, V e, V (&eq)[5]) {
    const V s1 = hn::Xor(a, b), c1 = hn::And(a, b), s2 = hn::Xor(c, e), c2 = hn::And(c, e);
    const V n0 = hn::Xor(s1, s2), carry = hn::And(s1, s2);
    const V n1 = hn::Xor(hn::Xor(carry, c1), c2);
    const V n2 = hn::Or(hn::Or(hn::And(carry, c1), hn::And(carry, c2)), hn::And(c1, c2));
    const V low1 = hn::AndNot(n2, n1), low0 = hn::AndNot(n2, hn::Not(n1));
    eq[0] = hn::AndNot(n0, low0);
    eq[1] = hn::And(n0, low0);
    eq[2] = hn::AndNot(n0, low1);
    eq[3] = hn::And(n0, low1);
    eq[4] = n2;
}

// transpose64 of 64 aligned words in vectors: the swaps of words j apart
// are between vectors where j >= lanes, and between lanes of one vector below that.
template <class D>
HWY_INLINE void Transpose(D d, std::uint64_t *m) {
    using V = hn::Vec<D>;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const hn::RebindToSigned<D> di;
    std::uint64_t low = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, low ^= low << j) {
        const V lowv = hn::Set(d, low);
        if (j >= lanes) {
            for (int base = 0; base < 64; base += 2 * j)
                for (int a = base; a < base + j; a += lanes) {
                    const V x = hn::Load(d, m + a), y = hn::Load(d, m + a + j);
                    const V t = hn::And(hn::Xor(hn::ShiftRightSame(x, j), y), lowv);
                    hn::Store(hn::Xor(y, t), d, m + a + j);
                    hn::Store(hn::Xor(x, hn::ShiftLeftSame(t, j)), d, m + a);
                }
            continue;
        }
        // The lane of each word's partner, and the lanes of the upper words.
        const auto iota = hn::Iota(di, 0);
        const auto partner = hn::IndicesFromVec(d, hn::Xor(iota, hn::Set(di, j)));
        const auto upper = hn::RebindMask(d, hn::Ne(hn::And(iota, hn::Set(di, j)), hn::Zero(di)));
        for (int a = 0; a < 64; a += lanes) {
            const V v = hn::Load(d, m + a), p = hn::TableLookupLanes(v, partner);
            const V x = hn::IfThenElse(upper, p, v), y = hn::IfThenElse(upper, v, p);
            const V t = hn::And(hn::Xor(hn::ShiftRightSame(x, j), y), lowv);
            hn::Store(hn::Xor(v, hn::IfThenElse(upper, t, hn::ShiftLeftSame(t, j))), d, m + a);
        }
    }
}

// Bit e: bit l of word e of the 64 (vectors of at most 8 words).
template <class D>
HWY_INLINE std::uint64_t LaneBits(D d, const std::uint64_t *words, int l) {
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto bit = hn::Set(d, std::uint64_t{1} << l);
    std::uint64_t out = 0;
    for (int k = 0; k < 64; k += lanes) {
        std::uint8_t bits[8] = {};
        hn::StoreMaskBits(d, hn::TestBit(hn::Load(d, words + k), bit), bits);
        out |= std::uint64_t{bits[0]} << k;
    }
    return out;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#endif  // QUENLAT_BIT_SLICES_INL_H_
