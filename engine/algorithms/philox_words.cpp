// Runs of consecutive Philox4x32-10 calls in Highway vectors, compiled for
// every target Highway knows and chosen at run time. A call's words are a
// function of its counter alone, so the output does not depend on the target.
#include "engine/algorithms/wolff_philox_stream.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/algorithms/philox_words.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "engine/algorithms/philox_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace quenlat {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void PhiloxWords(std::uint64_t seed, std::uint32_t lo, std::uint32_t hi, std::uint32_t tag, std::uint32_t first,
                 std::uint32_t calls, std::uint32_t *out) {
    for (std::uint32_t j = 0; j < calls; ++j) {
        const auto w = philox4x32_10({first + j, lo, hi, tag}, seed);
        for (int k = 0; k < 4; ++k) out[4 * j + static_cast<std::uint32_t>(k)] = w[static_cast<std::size_t>(k)];
    }
}
#else
using D = hn::CappedTag<std::uint64_t, 8>;
using V = hn::Vec<D>;

// N vectors of calls at once: their rounds interleaved hide the multiplies'
// latency. Each lane holds one call, its words in the low halves.
template <int N>
HWY_INLINE void Calls(std::uint32_t first, V lo, V hi, V tag, const RoundKeys &keys, std::uint32_t *out) {
    const D d;
    const std::size_t lanes = hn::Lanes(d);
    V c[N][4];
    for (int a = 0; a < N; ++a) {
        c[a][0] = hn::Iota(d, std::uint64_t{first} + a * lanes);
        c[a][1] = lo, c[a][2] = hi, c[a][3] = tag;
    }
    for (int r = 0; r < 10; ++r) {
        const V k0 = hn::Set(d, keys.k0[r]), k1 = hn::Set(d, keys.k1[r]);
        for (int a = 0; a < N; ++a) PhiloxRound(c[a][0], c[a][1], c[a][2], c[a][3], k0, k1);
    }
    // Words 0, 1 and 2, 3 of a call as one 64-bit lane each (little-endian),
    // the two interleaved: 4 consecutive words per call.
    const V low = hn::Set(d, 0xFFFFFFFFu);
    for (int a = 0; a < N; ++a) {
        const V w01 = hn::Or(hn::And(c[a][0], low), hn::ShiftLeft<32>(c[a][1]));
        const V w23 = hn::Or(hn::And(c[a][2], low), hn::ShiftLeft<32>(c[a][3]));
        hn::StoreInterleaved2(w01, w23, d, reinterpret_cast<std::uint64_t *>(out + 4 * a * lanes));
    }
}

void PhiloxWords(std::uint64_t seed, std::uint32_t lo, std::uint32_t hi, std::uint32_t tag, std::uint32_t first,
                 std::uint32_t calls, std::uint32_t *out) {
    const D d;
    const auto lanes = static_cast<std::uint32_t>(hn::Lanes(d));
    const RoundKeys keys(seed);
    const V vlo = hn::Set(d, lo), vhi = hn::Set(d, hi), vtag = hn::Set(d, tag);
    std::uint32_t j = 0;
    for (; j + 4 * lanes <= calls; j += 4 * lanes) Calls<4>(first + j, vlo, vhi, vtag, keys, out + 4 * j);
    for (; j + lanes <= calls; j += lanes) Calls<1>(first + j, vlo, vhi, vtag, keys, out + 4 * j);
    for (; j < calls; ++j) {
        const auto w = philox4x32_10({first + j, lo, hi, tag}, seed);
        for (int k = 0; k < 4; ++k) out[4 * j + static_cast<std::uint32_t>(k)] = w[static_cast<std::size_t>(k)];
    }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quenlat {

HWY_EXPORT(PhiloxWords);

void philox_words(std::uint64_t seed, std::uint32_t lo, std::uint32_t hi, std::uint32_t tag, std::uint32_t first,
                  std::uint32_t calls, std::uint32_t *out) {
    HWY_DYNAMIC_DISPATCH(PhiloxWords)(seed, lo, hi, tag, first, calls, out);
}

}  // namespace quenlat
#endif
