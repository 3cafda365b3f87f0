// CheckerboardIsing: state, configuration access, totals, and the sweep
// driver that hands the rows of each half-sweep to the OpenMP threads.
#include "checkerboard_ising.hpp"

#include <omp.h>

#include <stdexcept>
#include <string>

#include "acceptance_threshold.hpp"
#include "configuration_check.hpp"
#include "checkerboard_row_kernel.hpp"
#include "checkerboard_stream.hpp"

namespace quenlat {

namespace {

// An even side keeps the colours alternating across the periodic wrap and gives every row L/2
// sites of each. The upper bound keeps 2 i + c below 2^16, clear of the tag bit that randomize()
// adds to it.
int checked_side(int L) {
    if (L < 2 || L > 32768 || L % 2 != 0)
        throw std::invalid_argument("checkerboard lattice needs an even side 2 <= L <= 32768, got L = " +
                                    std::to_string(L));
    return L;
}

}  // namespace

// The side is checked while L_ is initialised, so a bad L throws before the layout or the spins
// are built.
CheckerboardIsing::CheckerboardIsing(int L, std::uint64_t seed)
    : L_(checked_side(L)), seed_(seed), layout_(static_cast<std::size_t>(L)) {
    // This fills ghosts as well as sites, so the all +1 lattice needs no refresh_ghosts.
    for (auto &c : colour_) c.assign(layout_.bytes(), 1);
}

// Copies each end of the row beyond its opposite end, so that reads at index -1 and W wrap around
// without a test. It must follow any change to the row's first or last site; the row kernel does
// the same for rows it updates.
void CheckerboardIsing::refresh_ghosts(int colour, int i) {
    std::int8_t *r = row(colour, i);
    const int W = static_cast<int>(layout_.width);
    r[-1] = r[W - 1];
    r[W] = r[0];
}

// Both colours pack two columns into one index: in row 1, columns 2 and 3 are index 1 of colours 1
// and 0.
std::int8_t CheckerboardIsing::spin(int i, int j) const {
    return row((i + j) & 1, i)[j / 2];
}

void CheckerboardIsing::copy_configuration(std::int8_t *out) const {
    // Row i holds colour (i + j) & 1 at column j: interleave the two rows.
    for (int i = 0; i < L_; ++i) {
        std::int8_t *dst = out + static_cast<std::size_t>(i) * L_;
        const std::int8_t *first = row(i & 1, i);        // columns 0, 2, 4, ...
        const std::int8_t *second = row(1 - (i & 1), i);  // columns 1, 3, 5, ...
        for (std::size_t k = 0; k < layout_.width; ++k) {
            dst[2 * k] = first[k];
            dst[2 * k + 1] = second[k];
        }
    }
}

std::vector<std::int8_t> CheckerboardIsing::configuration() const {
    std::vector<std::int8_t> out(static_cast<std::size_t>(L_) * L_);
    copy_configuration(out.data());
    return out;
}

void CheckerboardIsing::set_configuration(const std::vector<std::int8_t> &spins) {
    // Checked before the first write, so a rejected configuration leaves the lattice as it was.
    check_configuration(spins, L_);
    for (int i = 0; i < L_; ++i)
        for (int j = 0; j < L_; ++j) row((i + j) & 1, i)[j / 2] = spins[static_cast<std::size_t>(i) * L_ + j];
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < L_; ++i) refresh_ghosts(c, i);
}

void CheckerboardIsing::randomize() {
    const int W = static_cast<int>(layout_.width);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < L_; ++i) {
            std::int8_t *r = row(c, i);
            const std::uint32_t word1 = kInitialConfigurationTag + 2u * static_cast<std::uint32_t>(i) + c;
            for (int g = 0; 4 * g < W; ++g) {
                const auto words = philox4x32_10({static_cast<std::uint32_t>(g), word1, 0u, 0u}, seed_);
                // The second bound drops the unused words of the last call: with L = 10, W is 5
                // and call g = 1 supplies only site 4.
                for (int q = 0; q < 4 && 4 * g + q < W; ++q) r[4 * g + q] = words[q] < 0x80000000u ? 1 : -1;
            }
            refresh_ghosts(c, i);
        }
}

std::int64_t CheckerboardIsing::magnetization_sum() const {
    std::int64_t m = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < L_; ++i) {
            const std::int8_t *r = row(c, i);
            // Stops at W - 1, since the ghosts would count the end spins twice.
            for (std::size_t k = 0; k < layout_.width; ++k) m += r[k];
        }
    return m;
}

std::int64_t CheckerboardIsing::energy() const {
    const BondSums b = bond_sums();
    return -(b.x + b.y);
}

// Every bond has one even end: sum s * (its neighbours) over even sites, the
// same row's (x) and the rows' above and below (y) apart.
BondSums CheckerboardIsing::bond_sums() const {
    BondSums b;
    for (int i = 0; i < L_; ++i) {
        const std::int8_t *s = row(0, i);
        // Adding L_ - 1 instead of subtracting 1 keeps the remainder non-negative: row 0 gets row
        // L_ - 1.
        const std::int8_t *up = row(1, (i + L_ - 1) % L_);
        const std::int8_t *down = row(1, (i + 1) % L_);
        const std::int8_t *same = row(1, i);
        // In an even row, even site k is column 2k, between odd sites k - 1 and k; in an odd row
        // it is column 2k + 1, between odd sites k and k + 1. At the row's ends this reads a
        // ghost.
        const std::int8_t *side = same + ((i & 1) ? 1 : -1);
        for (std::size_t k = 0; k < layout_.width; ++k) {
            b.x += s[k] * (same[k] + side[k]);
            b.y += s[k] * (up[k] + down[k]);
        }
    }
    return b;
}

void CheckerboardIsing::sweep(double T, int n_sweeps, double h, const SquareCouplings &J) {
    if (n_sweeps < 0) throw std::invalid_argument("n_sweeps must be >= 0, got " + std::to_string(n_sweeps));
    const CheckerboardThresholds thresholds(T, h, J);
    const ClassRanks ranks(thresholds);
    // Every thread numbers its sweeps from this copy; the member itself moves on only after the
    // parallel region.
    const std::uint64_t first = sweeps_done;
    const auto L = static_cast<std::uint32_t>(L_);
    // Threads only where a half-sweep outweighs the cost of its barrier.
#pragma omp parallel if (L >= 64)
    {
        // Each thread keeps one block of rows in every half-sweep.
        const auto t = static_cast<std::uint32_t>(omp_get_thread_num());
        const auto threads = static_cast<std::uint32_t>(omp_get_num_threads());
        for (int n = 0; n < n_sweeps; ++n)
            for (std::uint32_t c = 0; c < 2; ++c) {
                // The blocks cover all rows without overlap: L = 64 on 6 threads starts them at
                // rows 0, 10, 21, 32, 42 and 53. The barrier after the call is needed because the
                // next half-sweep reads the rows above and below a block, which other threads may
                // still be writing.
                update_checkerboard_rows(HalfSweepRows{row(c, 0), row(1 - c, 0), layout_.stride, L, c,
                                                       L * t / threads, L * (t + 1) / threads, first + n, seed_,
                                                       thresholds, thresholds.monotone ? nullptr : &ranks});
#pragma omp barrier
            }
    }
    sweeps_done = first + static_cast<std::uint64_t>(n_sweeps);
}

}  // namespace quenlat
