// Swendsen-Wang on any lattice with any couplings, one thread, draws the
// run's pcg32 stream's 32-bit outputs. A step occupies each satisfied bond
// (J_b s_i s_j > 0) with probability 1 - exp(-2 |J_b| / T), bonds in the
// lattice's order, one output r each, occupied iff r < ceil(p 2^32)
// (acceptance_threshold.hpp); the clusters are the components of the
// occupied bonds (union-find, every root the smallest site of its cluster).
// Given the bonds, the Edwards-Sokal measure weighs a cluster's two
// orientations (as it is, or every spin flipped) by exp(+-h M_C / T) alone,
// M_C its spin sum, so each cluster, in the order of its smallest site, is
// flipped with probability 1 / (1 + exp(2 h M_C / T)): a fair coin (the top
// bit of one output) at h = 0, one output r against ceil(p 2^32) otherwise,
// as the square's Swendsen-Wang draws its clusters' spins from the heat bath.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/algorithms/acceptance_threshold.hpp"
#include "engine/algorithms/lattice_spins.hpp"

namespace quenlat {

namespace {

std::int32_t find_root(std::int32_t *parent, std::int32_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

class LatticeSwendsenWang final : public OnLatticeSpins {
    static constexpr std::ptrdiff_t kMostOccupied = kDrawBlock;  // bonds tested before their unions

public:
    explicit LatticeSwendsenWang(const RunSettings &s)
        : OnLatticeSpins(s),
          T_(s.T),
          h_(s.h),
          parent_(static_cast<std::size_t>(state_.sites())),
          flip_(static_cast<std::size_t>(state_.sites())),
          cluster_spins_(h_ != 0.0 ? static_cast<std::size_t>(state_.sites()) : 0),
          occupied_(kMostOccupied + 1) {
        for (const double J : state_.lattice().couplings()) {
            satisfied_.push_back(static_cast<std::int8_t>((J > 0.0) - (J < 0.0)));
            join_.push_back(draws_below(1.0 - std::exp(-2.0 * std::fabs(J) / s.T)));
        }
    }

    void run_units(std::int64_t n) override {
        for (std::int64_t u = 0; u < n; ++u) step();
        state_.recount();
    }

private:
    double T_, h_;
    std::vector<std::int8_t> satisfied_;  // per direction: s_i s_j of a satisfied bond
    std::vector<std::uint64_t> join_;     // per direction: ceil(p 2^32)
    std::vector<std::int32_t> parent_;    // union-find forest, parent_[i] <= i
    std::vector<std::uint8_t> flip_;      // at each root: whether its cluster flips
    std::vector<std::int32_t> cluster_spins_;  // with a field: M_C at each root
    std::vector<const Bond *> occupied_;       // the occupied bonds of one block of draws, and one past them

    void step() {
        const int N = state_.sites();
        std::int8_t *sp = state_.spins.data();
        std::int32_t *parent = parent_.data();
        const std::int8_t *satisfied = satisfied_.data();
        const std::uint64_t *join = join_.data();
        for (std::int32_t i = 0; i < N; ++i) parent[i] = i;
        const Bond *bond = state_.lattice().bonds().data(), *last = bond + state_.lattice().bonds().size();
        const std::uint32_t *next = draws_.next, *end = draws_.end;
        const Bond **occupied = occupied_.data();
        while (bond != last) {
            if (next == end) refill(next, end);
            // A bond takes at most one draw: no check inside. No branch on
            // the draws, which are as good as random: a draw is read always
            // and taken only by a satisfied bond, and the bond is written
            // past the occupied ones, counted only if occupied.
            const Bond *stop = bond + std::min({last - bond, end - next, kMostOccupied});
            std::size_t count = 0;
            for (; bond != stop; ++bond) {
                const std::uint32_t sat = sp[bond->from] * sp[bond->to] == satisfied[bond->direction];
                const std::uint32_t joins = sat & static_cast<std::uint32_t>(*next < join[bond->direction]);
                next += sat;
                occupied[count] = bond;
                count += joins;
            }
            for (std::size_t b = 0; b < count; ++b) {
                const std::int32_t a = find_root(parent, occupied[b]->from), c = find_root(parent, occupied[b]->to);
                parent[std::max(a, c)] = std::min(a, c);
            }
        }
        // Ascending sites: a site's parent chain reaches smaller sites, which
        // already point at their roots, so parent becomes each site's root.
        if (h_ == 0.0) {
            // A root's flip is the top bit of the next draw, read at every
            // site and taken only at a root: no branch on the clusters.
            std::uint8_t *flip = flip_.data();
            for (std::int32_t i = 0; i < N;) {
                if (next == end) refill(next, end);
                const std::int32_t stop = i + static_cast<std::int32_t>(std::min<std::ptrdiff_t>(N - i, end - next));
                for (; i < stop; ++i) {
                    const std::int32_t root = parent[parent[i]];
                    parent[i] = root;
                    const std::uint32_t is_root = root == i;
                    flip[i] = static_cast<std::uint8_t>((*next >> 31) & is_root);
                    next += is_root;
                    sp[i] = static_cast<std::int8_t>(sp[i] ^ (0xFE & -flip[root]));  // -1 and +1 differ in all bits but the lowest
                }
            }
            draws_.next = next;
            return;
        }
        for (std::int32_t i = 0; i < N; ++i) parent[i] = parent[parent[i]];
        std::fill(cluster_spins_.begin(), cluster_spins_.end(), 0);
        for (std::int32_t i = 0; i < N; ++i) cluster_spins_[parent[i]] += sp[i];
        for (std::int32_t i = 0; i < N; ++i) {
            if (parent[i] == i) {
                if (next == end) refill(next, end);
                flip_[i] = field_flip(*next++, cluster_spins_[i]);
            }
            if (flip_[parent[i]]) sp[i] = static_cast<std::int8_t>(-sp[i]);
        }
        draws_.next = next;
    }

    void refill(const std::uint32_t *&next, const std::uint32_t *&end) {
        draws_.next = next;
        draws_.refill(state_.rng);
        next = draws_.next;
        end = draws_.end;
    }

    std::uint8_t field_flip(std::uint32_t r, std::int32_t spins) const {
        const double p = 1.0 / (1.0 + std::exp(2.0 * h_ * static_cast<double>(spins) / T_));
        return static_cast<std::uint8_t>(r < draws_below(p));
    }
};

}  // namespace

std::unique_ptr<Algorithm> make_lattice_swendsen_wang(const RunSettings &s) {
    return std::make_unique<LatticeSwendsenWang>(s);
}

}  // namespace quenlat
