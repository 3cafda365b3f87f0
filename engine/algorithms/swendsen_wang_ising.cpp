#include "engine/algorithms/swendsen_wang_ising.hpp"

#include <omp.h>

#include <Random123/philox.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quenlat {

namespace {

using Philox = r123::Philox4x32_R<10>;

constexpr double kTwo32 = 4294967296.0;

// ceil(q 2^32) for a probability q, exact in doubles (a power-of-two scaling
// and a ceiling of a double lose nothing), clamped to [0, 2^32]; a 32-bit word
// w is a hit iff w < the result.
std::uint64_t word_threshold(double q) {
    const double c = std::ceil(std::ldexp(q, 32));
    if (!(c > 0.0)) return 0;  // also q NaN
    if (c >= kTwo32) return std::uint64_t{1} << 32;
    return static_cast<std::uint64_t>(c);
}

Philox::key_type philox_key(std::uint64_t seed) {
    return {{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32)}};
}

// The 4 words of site i in step s (or of the random start, with its tag).
inline Philox::ctr_type site_words(const Philox::key_type &key, std::uint32_t i, std::uint64_t s,
                                   std::uint32_t tag) {
    const Philox::ctr_type c = {{i, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32), tag}};
    return Philox()(c, key);
}

// Union-find on parent[], parent[x] <= x with equality at roots: a root is
// always the smallest site of its tree, so the root of a finished cluster is
// its canonical (smallest) site whatever order the unions came in.
inline std::int32_t find_halving(std::int32_t *parent, std::int32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// The read-only find, safe while other threads read the same forest.
inline std::int32_t find_root(const std::int32_t *parent, std::int32_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
}

inline void unite(std::int32_t *parent, std::int32_t a, std::int32_t b) {
    a = find_halving(parent, a);
    b = find_halving(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// The first row of part t of n equal parts of the L rows.
inline int even_begin(int L, int t, int n) { return static_cast<int>(std::int64_t{L} * t / n); }

// The first row of strip u of n for the unions: with n >= 8, the first n / 2
// strips share 3/4 of the rows and the others the last quarter, so that the
// strips taken last, when threads may be left waiting, are short.
inline int strip_begin(int L, int u, int n) {
    if (n < 8) return even_begin(L, u, n);
    const int half = n / 2, top = L - L / 4;
    return u <= half ? even_begin(top, u, half) : top + even_begin(L - top, u - half, n - half);
}


// Lane-parallel Philox4x32-10 (the same rounds as r123::Philox4x32_R<10>,
// written as plain loops over sites so that the compiler vectorises them;
// compiled for several instruction sets where the compiler can pick at run
// time): bit 0 of out[j] is word 0 <= bond_max, bit 1 word 1 <= bond_max, bit
// 2 word 2 < 2^31, for the counter {first + j, s_lo, s_hi, tag}.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void draw_bits(std::uint32_t first, int n, std::uint32_t s_lo, std::uint32_t s_hi, std::uint32_t tag,
               std::uint32_t k0, std::uint32_t k1, std::uint32_t bond_max, std::uint8_t *out) {
    for (int j = 0; j < n; ++j) {
        std::uint32_t c0 = first + static_cast<std::uint32_t>(j), c1 = s_lo, c2 = s_hi, c3 = tag, a = k0, b = k1;
        for (int round = 0; round < 10; ++round) {
            const std::uint64_t p0 = std::uint64_t{0xD2511F53u} * c0, p1 = std::uint64_t{0xCD9E8D57u} * c2;
            c0 = static_cast<std::uint32_t>(p1 >> 32) ^ c1 ^ a;
            c1 = static_cast<std::uint32_t>(p1);
            c2 = static_cast<std::uint32_t>(p0 >> 32) ^ c3 ^ b;
            c3 = static_cast<std::uint32_t>(p0);
            a += 0x9E3779B9u;
            b += 0xBB67AE85u;
        }
        out[j] = static_cast<std::uint8_t>((c0 <= bond_max) | (c1 <= bond_max) << 1 | (c2 < 0x80000000u) << 2);
    }
}

struct StepDraws {
    Philox::key_type key;
    std::uint32_t s_lo, s_hi, bond_max;
    std::uint8_t bond_mask;  // 3, or 0 when no bond can be occupied
};

// Rows [r0, r1): draws the bonds, keeps those between aligned spins, and
// unites along them, except the down bonds of row r1 - 1 (a seam). A row's
// draws, then its unions, while the row is in cache.
void unite_strip(int L, int r0, int r1, const StepDraws &d, const std::int8_t *spin, std::uint8_t *bonds,
                 std::int32_t *parent) {
    for (std::int32_t i = r0 * L; i < r1 * L; ++i) parent[i] = i;
    for (int r = r0; r < r1; ++r) {
        const std::int32_t row = r * L;
        const std::int8_t *sr = spin + row, *sd = spin + (r + 1 == L ? 0 : row + L);
        std::uint8_t *b = bonds + row;
        draw_bits(static_cast<std::uint32_t>(row), L, d.s_lo, d.s_hi, SwendsenWangIsing::kStepTag, d.key[0],
                  d.key[1], d.bond_max, b);
        for (int j = 0; j + 1 < L; ++j)
            b[j] &= static_cast<std::uint8_t>((((sr[j] == sr[j + 1]) | (sr[j] == sd[j]) << 1) & d.bond_mask) | 4);
        b[L - 1] &= static_cast<std::uint8_t>(
            (((sr[L - 1] == sr[0]) | (sr[L - 1] == sd[L - 1]) << 1) & d.bond_mask) | 4);
        // Unions along the bonds into each site from the left and from above
        // (the row above's down bonds; none for the strip's first row, whose
        // are seams). `cur` is the root of the site to the left, so a site
        // needs at most one find, and the merge is branch-free: both roots
        // and the site point to the smaller root (a root pointing to itself
        // is unchanged).
        const std::uint8_t *above = r > r0 ? b - L : nullptr;
        std::int32_t cur = row;
        for (int j = 0; j < L; ++j) {
            const std::int32_t i = row + j;
            const bool up = above && (above[j] & 2);
            const std::int32_t ru = find_halving(parent, up ? i - L : i);
            const std::int32_t cl = j > 0 && (b[j - 1] & 1) ? cur : i;
            cur = std::min(ru, cl);
            parent[ru] = cur;
            parent[cl] = cur;
            parent[i] = cur;
        }
        if (b[L - 1] & 1) unite(parent, row + L - 1, row);  // the right bond around the torus
    }
}

// The threads of one parallel region: strips handed out by a counter, and a
// barrier that polls for a few microseconds and then sleeps. Sleeping matters
// on a shared machine: a waiting thread that spins keeps its core busy, while
// one that sleeps frees it for the thread it waits for (which the kernel then
// moves over from a core taken by another process).
struct StripTeam {
    int threads = 1;

    // The next strip of the current phase, or -1 when all are taken.
    int next(int strips) {
        const int u = ticket_.fetch_add(1, std::memory_order_relaxed);
        return u < strips ? u : -1;
    }

    // Waits for all threads. The last to arrive first runs last_one(), seeing
    // every thread's writes, and resets the strip counter for the next phase.
    template <class F>
    void barrier(const F &last_one) {
        const unsigned g = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
            last_one();
            ticket_.store(0, std::memory_order_relaxed);
            arrived_.store(0, std::memory_order_relaxed);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                generation_.store(g + 1, std::memory_order_release);
            }
            wake_.notify_all();
            return;
        }
        for (int polls = 0; polls < 4000; ++polls)
            if (generation_.load(std::memory_order_acquire) != g) return;
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != g; });
    }

private:
    alignas(64) std::atomic<int> ticket_{0};
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<unsigned> generation_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace

SwendsenWangIsing::SwendsenWangIsing(int L, std::uint64_t seed)
    : L_(L), N_(0), seed_(seed), last_mean_cluster_size_(std::numeric_limits<double>::quiet_NaN()) {
    if (L < 2 || L > 23170)
        throw std::invalid_argument("SwendsenWangIsing: L must be in [2, 23170], got " + std::to_string(L));
    N_ = L * L;
    spin_.assign(N_, 1);
    parent_.resize(N_);
    bonds_.resize(N_);
}

void SwendsenWangIsing::randomize() {
    const auto key = philox_key(seed_);
    for (std::int32_t i = 0; i < N_; ++i)
        spin_[i] = site_words(key, static_cast<std::uint32_t>(i), 0, kStartTag)[0] < 0x80000000u ? 1 : -1;
}

void SwendsenWangIsing::step(double T, double h, std::int64_t n_steps) {
    if (!(T > 0.0) || !std::isfinite(T)) throw std::invalid_argument("SwendsenWangIsing::step: T must be > 0 and finite");
    if (!std::isfinite(h)) throw std::invalid_argument("SwendsenWangIsing::step: h must be finite");
    if (n_steps < 0) throw std::invalid_argument("SwendsenWangIsing::step: n_steps must be >= 0");
    if (n_steps == 0) return;
    const std::uint64_t count = word_threshold(1.0 - std::exp(-2.0 / T));
    const bool count_sizes = h != 0.0 || track_cluster_sizes;
    if (count_sizes && root_.empty()) {  // first step that needs them
        root_.resize(N_);
        size_.resize(2 * static_cast<std::size_t>(N_));
    }
    run_steps(count == 0 ? 0u : static_cast<std::uint32_t>(count - 1), count != 0, T, h, count_sizes, n_steps);
    if (!count_sizes) last_mean_cluster_size_ = std::numeric_limits<double>::quiet_NaN();
}

void SwendsenWangIsing::run_steps(std::uint32_t bond_max, bool any_bond, double T, double h, bool count_sizes,
                                  std::int64_t n_steps) {
    const int L = L_;
    const auto key = philox_key(seed_);
    std::int8_t *const spin = spin_.data();
    std::int32_t *const parent = parent_.data();
    std::uint8_t *const bonds = bonds_.data();
    std::int32_t *const root = root_.data();
    // The size of a cluster is own[r] + other[r]: own[] counts the sites of
    // the root's own chunk (no atomics), other[] (atomic) those of the others.
    std::int32_t *const own = size_.data();
    std::int32_t *const other = count_sizes ? size_.data() + N_ : nullptr;
    const std::uint8_t bond_mask = any_bond ? 3 : 0;
    std::atomic<std::int64_t> sum_sq{0};
    StripTeam team;

    // One thread below kMinParallelSide. Rows are cut into strips, taken one
    // at a time by the threads, so that a thread slowed down by another
    // process does not hold up the rest.
#pragma omp parallel if (L >= kMinParallelSide)
    {
#pragma omp single
        team.threads = omp_get_num_threads();
        // Strips for the unions (each adds a seam, joined on one thread), and
        // smaller chunks for the later phases, which work on any rows.
        const int nt = team.threads;
        const int strips = nt == 1 ? 1 : std::max(nt, std::min(L / 32, 8 * nt));
        const int chunks = nt == 1 ? 1 : std::max(nt, std::min(L / 8, 16 * nt));
        const auto strip = [&](int u, int &r0, int &r1) {
            r0 = strip_begin(L, u, strips);
            r1 = strip_begin(L, u + 1, strips);
        };
        const auto chunk = [&](int u, int &r0, int &r1) {
            r0 = even_begin(L, u, chunks);
            r1 = even_begin(L, u + 1, chunks);
        };
        // The seams: the down bonds of each strip's last row (the last
        // strip's wrap to row 0 included), joined by the last thread to be
        // done with the strips.
        const auto join_seams = [&] {
            for (int u = 0, r0, r1; u < strips; ++u) {
                strip(u, r0, r1);
                if (r1 == r0) continue;
                const std::int32_t row = (r1 - 1) * L, below = r1 == L ? 0 : row + L;
                for (int j = 0; j < L; ++j)
                    if (bonds[row + j] & 2) unite(parent, row + j, below + j);
            }
        };
        const auto nothing = [] {};
        for (std::int64_t k = 0; k < n_steps; ++k) {
            const std::uint64_t s = steps_done + static_cast<std::uint64_t>(k);
            const StepDraws d{key, static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(s >> 32), bond_max,
                              bond_mask};
            // 1. Bonds and unions inside each strip, then the seams.
            for (int u, r0, r1; (u = team.next(strips)) >= 0;) {
                strip(u, r0, r1);
                if (count_sizes)
                    for (std::int32_t i = r0 * L; i < r1 * L; ++i) own[i] = other[i] = 0;
                unite_strip(L, r0, r1, d, spin, bonds, parent);
            }
            team.barrier(join_seams);
            // The forest is final from here.
            if (!count_sizes) {
                // 2. New spins: the coin of each site's root. A parent inside the
                //    strip is smaller than the site, so it already holds its new
                //    spin; only a parent in an earlier chunk needs a find.
                for (int u, r0, r1; (u = team.next(chunks)) >= 0;) {
                    chunk(u, r0, r1);
                    const std::int32_t begin = r0 * L, end = r1 * L;
                    for (std::int32_t i = begin; i < end; ++i) {
                        const std::int32_t p = parent[i];
                        if (p < begin) {  // rare: a parent in an earlier chunk
                            spin[i] = (bonds[find_root(parent, p)] & 4) ? 1 : -1;
                            continue;
                        }
                        const std::int8_t coin = (bonds[i] & 4) ? 1 : -1;
                        spin[i] = p == i ? coin : spin[p];
                    }
                }
                team.barrier(nothing);
                continue;
            }
            // 2. Roots and cluster sizes (a run of sites with one root in
            //    another chunk adds to it once).
            for (int u, r0, r1; (u = team.next(chunks)) >= 0;) {
                chunk(u, r0, r1);
                const std::int32_t begin = r0 * L, end = r1 * L;
                std::int32_t run_root = -1, run = 0;
                for (std::int32_t i = begin; i < end; ++i) {
                    const std::int32_t p = parent[i];
                    const std::int32_t q = p == i ? i : p >= begin ? root[p] : find_root(parent, p);
                    root[i] = q;
                    if (q >= begin) {
                        ++own[q];
                    } else if (q == run_root) {
                        ++run;
                    } else {
                        if (run > 0) {
#pragma omp atomic
                            other[run_root] += run;
                        }
                        run_root = q;
                        run = 1;
                    }
                }
                if (run > 0) {
#pragma omp atomic
                    other[run_root] += run;
                }
            }
            team.barrier(nothing);
            // 3. Each root draws its cluster's spin from the heat bath over
            //    +1 / -1. Exact: given the occupied bonds, the Edwards-Sokal
            //    joint measure weighs the clusters' spins independently, by
            //    exp(h sigma_C |C| / T) each (the bond weights do not depend on
            //    which common value a cluster takes).
            for (int u, r0, r1; (u = team.next(chunks)) >= 0;) {
                chunk(u, r0, r1);
                std::int64_t sq = 0;
                for (std::int32_t i = r0 * L; i < r1 * L; ++i) {
                    if (root[i] != i) continue;
                    const std::int64_t n = own[i] + other[i];
                    sq += n * n;
                    bool up = bonds[i] & 4;
                    if (h != 0.0) {
                        const double p_plus = 1.0 / (1.0 + std::exp(-2.0 * h * static_cast<double>(n) / T));
                        up = site_words(key, static_cast<std::uint32_t>(i), s, kStepTag)[2] < word_threshold(p_plus);
                    }
                    spin[i] = up ? 1 : -1;
                }
                if (k + 1 == n_steps) sum_sq.fetch_add(sq, std::memory_order_relaxed);
            }
            team.barrier(nothing);
            // 4. Every other site takes its root's new spin.
            for (int u, r0, r1; (u = team.next(chunks)) >= 0;) {
                chunk(u, r0, r1);
                for (std::int32_t i = r0 * L; i < r1 * L; ++i)
                    if (root[i] != i) spin[i] = spin[root[i]];
            }
            team.barrier(nothing);
        }
    }
    steps_done += static_cast<std::uint64_t>(n_steps);
    if (count_sizes) last_mean_cluster_size_ = static_cast<double>(sum_sq.load()) / N_;
}

std::int64_t SwendsenWangIsing::bond_sum() const {
    std::int64_t sum = 0;
    for (int r = 0; r < L_; ++r) {
        const std::int8_t *row = spin_.data() + std::int64_t{r} * L_;
        const std::int8_t *below = spin_.data() + std::int64_t{r + 1 == L_ ? 0 : r + 1} * L_;
        std::int32_t row_sum = row[L_ - 1] * row[0];
        for (int j = 0; j + 1 < L_; ++j) row_sum += row[j] * row[j + 1];
        for (int j = 0; j < L_; ++j) row_sum += row[j] * below[j];
        sum += row_sum;
    }
    return sum;
}

std::int64_t SwendsenWangIsing::spin_sum() const {
    std::int64_t sum = 0;
    for (const std::int8_t v : spin_) sum += v;
    return sum;
}

void SwendsenWangIsing::copy_configuration(std::int8_t *out) const {
    std::copy(spin_.begin(), spin_.end(), out);
}

void SwendsenWangIsing::set_configuration(const std::vector<std::int8_t> &spins) {
    if (spins.size() != static_cast<std::size_t>(N_))
        throw std::invalid_argument("SwendsenWangIsing::set_configuration: expected " + std::to_string(N_) +
                                    " spins, got " + std::to_string(spins.size()));
    for (const std::int8_t v : spins)
        if (v != 1 && v != -1)
            throw std::invalid_argument("SwendsenWangIsing::set_configuration: spins must be +1 or -1, got " +
                                        std::to_string(v));
    spin_ = spins;
}

}  // namespace quenlat
