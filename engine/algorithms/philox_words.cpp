// Runs of consecutive Philox4x32-10 calls, for one or several clusters, in
// Highway vectors, compiled for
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
void ClusterWords(std::uint64_t seed, std::uint32_t tag, std::uint64_t first_cluster, std::uint32_t clusters,
                  std::uint32_t first, std::uint32_t calls, std::uint32_t *out) {
    for (std::uint32_t a = 0; a < clusters; ++a) {
        const std::uint64_t c = first_cluster + a;
        for (std::uint32_t j = 0; j < calls; ++j) {
            const auto w = philox4x32_10({first + j, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c >> 32), tag}, seed);
            for (int k = 0; k < 4; ++k) out[4 * (a * calls + j) + static_cast<std::uint32_t>(k)] = w[static_cast<std::size_t>(k)];
        }
    }
}
#else
using D = hn::CappedTag<std::uint64_t, 8>;
using V = hn::Vec<D>;

// One vector of consecutive calls: counter word 0 from j, words 1 and 2 the
// cluster's number, its words to out.
struct Lanes {
    std::uint32_t j;
    std::uint64_t cluster;
    std::uint32_t *out;
};

// N vectors at once: their rounds interleaved hide the multiplies' latency.
// Each lane holds one call, its words in the low halves.
template <int N>
HWY_INLINE void Calls(const Lanes *v, V tag, const RoundKeys &keys) {
    const D d;
    V c[N][4];
    for (int a = 0; a < N; ++a) {
        c[a][0] = hn::Iota(d, std::uint64_t{v[a].j});
        c[a][1] = hn::Set(d, v[a].cluster & 0xFFFFFFFFu), c[a][2] = hn::Set(d, v[a].cluster >> 32), c[a][3] = tag;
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
        hn::StoreInterleaved2(w01, w23, d, reinterpret_cast<std::uint64_t *>(v[a].out));
    }
}

void ClusterWords(std::uint64_t seed, std::uint32_t tag, std::uint64_t first_cluster, std::uint32_t clusters,
                  std::uint32_t first, std::uint32_t calls, std::uint32_t *out) {
    const D d;
    const auto lanes = static_cast<std::uint32_t>(hn::Lanes(d));
    const RoundKeys keys(seed);
    const V vtag = hn::Set(d, tag);
    Lanes pending[4];
    int n = 0;
    for (std::uint32_t a = 0; a < clusters; ++a) {
        const std::uint64_t c = first_cluster + a;
        std::uint32_t *words = out + 4 * a * calls;
        std::uint32_t j = 0;
        for (; j + lanes <= calls; j += lanes) {
            pending[n++] = {first + j, c, words + 4 * j};
            if (n == 4) Calls<4>(pending, vtag, keys), n = 0;
        }
        for (; j < calls; ++j) {
            const auto w = philox4x32_10({first + j, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c >> 32), tag}, seed);
            for (int k = 0; k < 4; ++k) words[4 * j + static_cast<std::uint32_t>(k)] = w[static_cast<std::size_t>(k)];
        }
    }
    switch (n) {
        case 1: Calls<1>(pending, vtag, keys); break;
        case 2: Calls<2>(pending, vtag, keys); break;
        case 3: Calls<3>(pending, vtag, keys); break;
        default: break;
    }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace quenlat
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace quenlat {

HWY_EXPORT(ClusterWords);

void philox_words(std::uint64_t seed, std::uint32_t tag, std::uint64_t cluster, std::uint32_t clusters,
                  std::uint32_t first, std::uint32_t calls, std::uint32_t *out) {
    HWY_DYNAMIC_DISPATCH(ClusterWords)(seed, tag, cluster, clusters, first, calls, out);
}

}  // namespace quenlat
#endif
