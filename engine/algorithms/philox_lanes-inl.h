// Philox4x32-10 in Highway vectors, one call per 64-bit lane with the state
// word in the low half, for the kernels that include this after
// foreach_target.h. MulEven (32 x 32 -> 64 bits) reads only the low halves
// and the other steps are lane-wise, so the high halves may hold anything:
// the low halves carry the exact Philox words without a mask or a blend.

// Per-target include guard, toggled by foreach_target.h.
#if defined(QUENLAT_PHILOX_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef QUENLAT_PHILOX_LANES_INL_H_
#undef QUENLAT_PHILOX_LANES_INL_H_
#else
#define QUENLAT_PHILOX_LANES_INL_H_
#endif

#include <cstdint>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The key of each of the ten rounds (the Weyl sequence of the seed's words).
struct RoundKeys {
    std::uint64_t k0[10], k1[10];
    explicit RoundKeys(std::uint64_t seed) {
        std::uint32_t a = static_cast<std::uint32_t>(seed), b = static_cast<std::uint32_t>(seed >> 32);
        for (int r = 0; r < 10; ++r, a += 0x9E3779B9u, b += 0xBB67AE85u) k0[r] = a, k1[r] = b;
    }
};

#if HWY_TARGET != HWY_SCALAR
template <class V>
HWY_INLINE V High(V p) {
    return hn::ShiftRight<32>(p);
}

template <class V>
HWY_INLINE void PhiloxRound(V &c0, V &c1, V &c2, V &c3, V k0, V k1) {
    const hn::Repartition<std::uint32_t, hn::DFromV<V>> d32;
    const V p0 = hn::MulEven(hn::BitCast(d32, c0), hn::Set(d32, 0xD2511F53u));
    const V p1 = hn::MulEven(hn::BitCast(d32, c2), hn::Set(d32, 0xCD9E8D57u));
    c0 = hn::Xor(hn::Xor(High(p1), c1), k0);
    c1 = p1;
    c2 = hn::Xor(hn::Xor(High(p0), c3), k1);
    c3 = p0;
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#endif  // QUENLAT_PHILOX_LANES_INL_H_
