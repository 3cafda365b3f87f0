// MultispinIsing: state, configuration access, totals, and the sweep driver
// that hands the rows of each half-sweep to the OpenMP threads.
#include "engine/algorithms/multispin_ising.hpp"

#include <omp.h>

#include <algorithm>
#include <bitset>
#include <stdexcept>
#include <string>

#include "engine/algorithms/configuration_check.hpp"
#include "engine/algorithms/multispin_rows.hpp"
#include "engine/algorithms/multispin_stream.hpp"

namespace quenlat {

namespace {

int checked_side(int L) {
    if (L < 2 || L > MultispinIsing::kMaxSide || L % 2 != 0)
        throw std::invalid_argument("multispin lattice needs an even side 2 <= L <= " +
                                    std::to_string(MultispinIsing::kMaxSide) + ", got L = " + std::to_string(L));
    return L;
}

std::int64_t ones(std::uint64_t w) { return static_cast<std::int64_t>(std::bitset<64>(w).count()); }

}  // namespace

MultispinIsing::MultispinIsing(int L, std::uint64_t seed) : layout_(checked_side(L)), seed_(seed) {
    words_.assign(layout_.words(), 0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < L; ++i)
            for (int w = 0; w < layout_.W; ++w) words_[layout_.word(c, i, w)] = layout_.used(w);
}

void MultispinIsing::randomize() {
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < layout_.L; ++i)
            for (int w = 0; w < layout_.W; ++w) {
                const auto g = static_cast<std::uint32_t>(i * layout_.W + w);
                words_[layout_.word(c, i, w)] =
                    multispin_initial_word(seed_, static_cast<std::uint32_t>(c), g) & layout_.used(w);
            }
}

std::int64_t MultispinIsing::spin_sum() const {
    std::int64_t up = 0;
    for (const std::uint64_t w : words_) up += ones(w);
    return 2 * up - static_cast<std::int64_t>(layout_.L) * layout_.L;
}

std::int64_t MultispinIsing::staggered_sum() const {
    // both colours hold N / 2 sites: 2 up - N / 2 each
    std::int64_t up[2] = {0, 0};
    const std::size_t half = words_.size() / 2;  // colour 0's words come first
    for (std::size_t k = 0; k < words_.size(); ++k) up[k < half ? 0 : 1] += ones(words_[k]);
    return 2 * (up[0] - up[1]);
}

std::int64_t MultispinIsing::bond_sum() const {
    const BondSums b = bond_sums();
    return b.x + b.y;
}

// Every bond has one end of colour 0: each direction's N bonds sum to N - 2
// times its anti-aligned ones, counted from those ends.
BondSums MultispinIsing::bond_sums() const {
    const MultispinLayout &l = layout_;
    std::int64_t anti_x = 0, anti_y = 0;
    for (int i = 0; i < l.L; ++i) {
        const std::uint64_t *row = &words_[l.word(0, i, 0)];
        const std::uint64_t *up = &words_[l.word(1, (i + l.L - 1) % l.L, 0)];
        const std::uint64_t *down = &words_[l.word(1, (i + 1) % l.L, 0)];
        const std::uint64_t *same = &words_[l.word(1, i, 0)];
        for (int w = 0; w < l.W; ++w) {
            const std::uint64_t side = (i & 1) ? side_plus(same, w, l) : side_minus(same, w, l);
            anti_y += ones((row[w] ^ up[w]) & l.used(w)) + ones((row[w] ^ down[w]) & l.used(w));
            anti_x += ones((row[w] ^ same[w]) & l.used(w)) + ones((row[w] ^ side) & l.used(w));
        }
    }
    const std::int64_t bonds = 2 * static_cast<std::int64_t>(l.L) * l.M;  // N per direction
    return {bonds - 2 * anti_x, bonds - 2 * anti_y};
}

void MultispinIsing::copy_configuration(std::int8_t *out) const {
    const MultispinLayout &l = layout_;
    for (int i = 0; i < l.L; ++i)
        for (int j = 0; j < l.L; ++j) {
            const int k = j / 2;
            const std::uint64_t w = words_[l.word((i + j) & 1, i, k / 64)];
            out[static_cast<std::size_t>(i) * l.L + j] = (w >> (k % 64) & 1u) ? 1 : -1;
        }
}

// Column sums by bit-sliced counters down the rows: each word adds into 8
// bit planes (a carry ripples on average one plane), and the planes are
// read out every 255 rows, so a pass costs O(N / 64) word operations rather
// than one per spin. The planes of up to 64 words of a row at a time live
// on the stack: a measurement allocates nothing.
void MultispinIsing::row_column_sums(std::int64_t *rows, std::int64_t *cols) const {
    const MultispinLayout &l = layout_;
    constexpr int kPlanes = 8;
    constexpr int kFlushRows = (1 << kPlanes) - 1;
    constexpr int kBlock = 64;  // words of a row whose planes are kept at once
    for (int i = 0; i < l.L; ++i) {
        std::int64_t up = 0;
        for (int c = 0; c < 2; ++c)
            for (int w = 0; w < l.W; ++w) up += ones(words_[l.word(c, i, w)]);
        rows[i] = 2 * up - l.L;
    }
    // cols counts the up spins first. Columns j = 2k + p come from colour
    // (i + p) mod 2 of row i.
    std::fill(cols, cols + l.L, 0);
    std::uint64_t planes[kBlock][kPlanes];
    for (int p = 0; p < 2; ++p)
        for (int w0 = 0; w0 < l.W; w0 += kBlock) {
            const int words = std::min(kBlock, l.W - w0);
            const auto flush = [&] {
                for (int w = 0; w < words; ++w)
                    for (int d = 0; d < kPlanes; ++d) {
                        for (std::uint64_t bits = planes[w][d]; bits != 0; bits &= bits - 1) {
                            const int k = 64 * (w0 + w) + __builtin_ctzll(bits);
                            cols[2 * k + p] += std::int64_t{1} << d;
                        }
                        planes[w][d] = 0;
                    }
            };
            for (int w = 0; w < words; ++w) std::fill(planes[w], planes[w] + kPlanes, 0);
            for (int i = 0; i < l.L; ++i) {
                const std::uint64_t *row = &words_[l.word((i + p) & 1, i, w0)];
                for (int w = 0; w < words; ++w)
                    for (std::uint64_t x = row[w], d = 0; x != 0; ++d) {
                        const std::uint64_t carry = planes[w][d] & x;
                        planes[w][d] ^= x;
                        x = carry;
                    }
                if ((i + 1) % kFlushRows == 0) flush();
            }
            flush();
        }
    for (int j = 0; j < l.L; ++j) cols[j] = 2 * cols[j] - l.L;
}

void MultispinIsing::set_configuration(const std::vector<std::int8_t> &spins) {
    const MultispinLayout &l = layout_;
    check_configuration(spins, l.L);
    std::fill(words_.begin(), words_.end(), 0);
    for (int i = 0; i < l.L; ++i)
        for (int j = 0; j < l.L; ++j) {
            const int k = j / 2;
            if (spins[static_cast<std::size_t>(i) * l.L + j] == 1)
                words_[l.word((i + j) & 1, i, k / 64)] |= std::uint64_t{1} << (k % 64);
        }
}

void MultispinIsing::set_words(const std::vector<std::uint64_t> &words) {
    const MultispinLayout &l = layout_;
    if (words.size() != l.words())
        throw std::invalid_argument("a multispin lattice of L = " + std::to_string(l.L) + " has " +
                                    std::to_string(l.words()) + " words, got " + std::to_string(words.size()));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < l.L; ++i)
            if (words[l.word(c, i, l.W - 1)] & ~l.last)
                throw std::invalid_argument("a multispin word has bits set past the end of row " +
                                            std::to_string(i) + "; the state is not one of this lattice");
    words_ = words;
}

const MultispinClasses &MultispinIsing::classes(double T, double h, const SquareCouplings &J) {
    if (!classes_ || T != classes_T_ || h != classes_h_ || J.x != classes_J_.x || J.y != classes_J_.y) {
        classes_ = std::make_unique<MultispinClasses>(T, h, J);
        classes_T_ = T;
        classes_h_ = h;
        classes_J_ = J;
    }
    return *classes_;
}

void MultispinIsing::sweep(double T, std::int64_t n_sweeps, double h, const SquareCouplings &J) {
    if (n_sweeps < 0) throw std::invalid_argument("n_sweeps must be >= 0, got " + std::to_string(n_sweeps));
    const MultispinClasses &classes = this->classes(T, h, J);
    const std::uint64_t first = sweeps_done;
    const int L = layout_.L;
    // Threads only where a half-sweep outweighs the cost of its barrier.
#pragma omp parallel if (L >= 256)
    {
        // Each thread keeps one block of rows in every half-sweep.
        const int t = omp_get_thread_num(), threads = omp_get_num_threads();
        const int begin = static_cast<int>(static_cast<std::int64_t>(L) * t / threads);
        const int end = static_cast<int>(static_cast<std::int64_t>(L) * (t + 1) / threads);
        for (std::int64_t n = 0; n < n_sweeps; ++n)
            for (std::uint32_t c = 0; c < 2; ++c) {
                update_multispin_rows(
                    MultispinRows{words_.data(), layout_, c, begin, end, first + static_cast<std::uint64_t>(n), seed_,
                                  &classes});
#pragma omp barrier
            }
    }
    sweeps_done = first + static_cast<std::uint64_t>(n_sweeps);
}

}  // namespace quenlat
