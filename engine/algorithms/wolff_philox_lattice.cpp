#include "engine/algorithms/wolff_philox_lattice.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/wolff_philox_stream.hpp"
#include "model/ising2d.hpp"
#include "model/torus.hpp"

namespace quenlat {

namespace {

// While a cluster grows, a site that has joined holds its spin XOR kJoined
// (+-65), and once it has looked at its neighbours XOR kLooked (+-33): one
// byte answers "joined?", "looked?" and "spin?", and no mark array needs
// clearing. Every joined site is set to its final spin once the cluster is
// complete.
constexpr std::int8_t kJoined = 0x40;
constexpr std::int8_t kLooked = 0x20;

// A cluster's first fill is small (clusters far above T_c take a few draws),
// each later one twice the last, up to a buffer that stays in L1. The first
// fills of kAhead clusters are made together, so that their calls are in
// flight at once.
constexpr std::uint32_t kFirstCalls = 8;
constexpr std::uint32_t kMostCalls = 512;
constexpr std::uint32_t kAhead = 4;

// The column of a site in row i.
inline int column(const PowerOfTwoTorus &g, int site, int) { return site & static_cast<int>(g.column_mask); }
inline int column(const Torus &g, int site, int i) { return site - i * g.L; }

}  // namespace

WolffPhiloxLattice::WolffPhiloxLattice(int L, std::uint64_t seed, std::int8_t *spins)
    : L_(L), seed_(seed), spins_(spins) {
    if (L < 2 || L > kMaxSide) {
        throw std::invalid_argument("L must be between 2 and " + std::to_string(kMaxSide) + "; got " +
                                    std::to_string(L));
    }
    N_ = static_cast<std::uint32_t>(L) * static_cast<std::uint32_t>(L);
    rows_.assign(static_cast<std::size_t>(L), 0);
    cols_.assign(static_cast<std::size_t>(L), 0);
    queue_.assign(N_ + 1, 0);  // a visit writes the slot past the tail, also when every site has joined
    buffer_.assign(4 * kMostCalls + 3, 0);
    ahead_.assign(4 * kFirstCalls * kAhead, 0);
    recount();
}

void WolffPhiloxLattice::randomize() {
    std::uint32_t *words = buffer_.data();
    for (std::uint32_t first = 0; first < N_; first += 4 * kMostCalls) {
        const std::uint32_t sites = std::min(N_ - first, 4 * kMostCalls);
        philox_words(seed_, kWolffStartTag, 0, 1, first / 4, (sites + 3) / 4, words);
        for (std::uint32_t i = 0; i < sites; ++i) spins_[first + i] = words[i] < 0x80000000u ? 1 : -1;
    }
    recount();
}

void WolffPhiloxLattice::recount() {
    const Torus torus(L_);
    bond_sum_ = spin_sum_ = 0;
    std::fill(rows_.begin(), rows_.end(), 0);
    std::fill(cols_.begin(), cols_.end(), 0);
    for (int i = 0; i < L_; ++i) {
        for (int j = 0; j < L_; ++j) {
            const int site = i * L_ + j;
            const int s = spins_[site];
            const Neighbours nb = torus.of(site);
            bond_sum_ += s * (spins_[nb.right] + spins_[nb.down]);
            spin_sum_ += s;
            rows_[static_cast<std::size_t>(i)] += s;
            cols_[static_cast<std::size_t>(j)] += s;
        }
    }
}

void WolffPhiloxLattice::set_temperature(double T, double h) {
    if (!(T > 0.0) || !std::isfinite(T) || !std::isfinite(h)) {
        throw std::invalid_argument("T must be positive and finite and h finite; got T = " + std::to_string(T) +
                                    ", h = " + std::to_string(h));
    }
    T_ = T;
    h_ = h;
    join_count_ = draws_below(1.0 - std::exp(-2.0 / T));
}

void WolffPhiloxLattice::row_column_sums(std::int64_t *rows, std::int64_t *cols) const {
    std::copy(rows_.begin(), rows_.end(), rows);
    std::copy(cols_.begin(), cols_.end(), cols);
}

std::int64_t WolffPhiloxLattice::cluster() {
    return PowerOfTwoTorus::fits(L_) ? grow_and_flip(PowerOfTwoTorus(L_)) : grow_and_flip(Torus(L_));
}

void WolffPhiloxLattice::refill() {
    const std::uint64_t c = clusters_done;
    // the unread draws first: fewer than 4
    std::uint32_t *buffer = buffer_.data();
    const auto kept = static_cast<std::uint32_t>(end_ - next_);
    std::copy(next_, end_, buffer);
    philox_words(seed_, kWolffClusterTag, c, 1, next_call_, chunk_, buffer + kept);
    next_ = buffer;
    end_ = buffer + kept + 4 * chunk_;
    next_call_ += chunk_;
    chunk_ = std::min(2 * chunk_, kMostCalls);
}

// Everything the loops touch is copied into locals: spin stores are char
// stores, which may alias anything and would force members back to memory.
template <class Geometry>
std::int64_t WolffPhiloxLattice::grow_and_flip(const Geometry geometry) {
    const std::uint64_t number = clusters_done;
    if (!ahead_ready_ || number - ahead_from_ >= kAhead) {  // below ahead_from_ wraps round: made anew
        philox_words(seed_, kWolffClusterTag, number, kAhead, 0, kFirstCalls, ahead_.data());
        ahead_from_ = number;
        ahead_ready_ = true;
    }
    next_ = ahead_.data() + 4 * kFirstCalls * (number - ahead_from_);
    end_ = next_ + 4 * kFirstCalls;
    next_call_ = kFirstCalls;
    chunk_ = 2 * kFirstCalls;
    const std::uint32_t *next = next_, *end = end_;
    const std::uint32_t seed_site = wolff_seed_site(next[0], next[1], N_);
    const std::uint32_t field_draw = next[2];
    next += 3;

    std::int8_t *sp = spins_;
    std::uint32_t *queue = queue_.data();
    const std::uint64_t join = join_count_;
    const std::int8_t a = sp[seed_site];
    std::uint32_t head = 0, tail = 1;
    queue[0] = seed_site;
    sp[seed_site] = static_cast<std::int8_t>(a ^ kJoined);
    // Without a branch on the neighbour's spin, which is as good as random
    // near T_c: a draw is read always and taken (the pointer moved on) only
    // for a neighbour of spin a not yet joined; the byte is stored back,
    // changed only if it joins; the slot past the tail is written either way.
    // XOR a, a byte seen is 0 (spin a), 0xFE (spin -a), 0x40 (joined) or
    // 0x20 (looked): the bit 0x20 counts the anti-aligned and looked ones.
    std::int64_t marked = 0;
    const auto visit = [&](const int n) {
        const std::int8_t s = sp[n];
        marked += (s ^ a) & 0x20;
        const std::uint32_t same = s == a;
        const std::uint32_t joins = same & (*next < join);
        next += same;
        queue[tail] = static_cast<std::uint32_t>(n);
        sp[n] = static_cast<std::int8_t>(s ^ (kJoined & -static_cast<std::int8_t>(joins)));
        tail += joins;
    };
    // A site takes at most four draws: the inner loop runs while they are
    // there, with no call in it; the refills keep the unread draws.
    for (;;) {
        for (; head < tail && end - next >= 4; ++head) {
            const auto site = static_cast<int>(queue[head]);
            sp[site] = static_cast<std::int8_t>(a ^ kLooked);
            const Neighbours nb = geometry.of(site);
            visit(nb.right);
            visit(nb.left);
            visit(nb.down);
            visit(nb.up);
        }
        if (head == tail) break;
        next_ = next;
        refill();
        next = next_;
        end = end_;
    }
    ++clusters_done;

    // Of the 4 |C| looks at the bonds of the cluster's sites, one per
    // interior bond saw a looked site (from the bond's later end): those, I,
    // and the anti-aligned ones, A, are marked / 0x20. The aligned bonds
    // across the boundary are 4 |C| - A - 2 I, and each of those changes by
    // -2, each anti-aligned one by +2: the bond sum by 4 (A + I) - 8 |C|.
    const auto size = static_cast<std::int64_t>(tail);
    bool flip = true;
    if (h_ != 0.0) {
        const double field_dE = 2.0 * h_ * a * static_cast<double>(size);  // -h sum s changes by 2 h a |C|
        flip = field_dE <= 0.0 || field_draw < acceptance_count(field_dE, T_);
    }
    if (!flip) {
        for (std::uint32_t c = 0; c < tail; ++c) sp[queue[c]] = a;
        return size;
    }
    const auto flipped = static_cast<std::int8_t>(-a);
    const std::int32_t delta = -2 * a;
    std::int32_t *rows = rows_.data(), *cols = cols_.data();
    for (std::uint32_t c = 0; c < tail; ++c) {
        const int site = static_cast<int>(queue[c]);
        sp[site] = flipped;
        const int i = geometry.row(site);
        rows[i] += delta;
        cols[column(geometry, site, i)] += delta;
    }
    bond_sum_ += 4 * (marked / 0x20) - 8 * size;
    spin_sum_ += delta * size;
    return size;
}

}  // namespace quenlat
