// Swendsen-Wang on any lattice with any couplings, one thread, draws from the
// run's pcg32 stream. A step occupies each satisfied bond (J_b s_i s_j > 0)
// with probability 1 - exp(-2 |J_b| / T), bonds in the lattice's order, one
// unit real each; the clusters are the components of the occupied bonds
// (union-find, every root the smallest site of its cluster). Given the bonds,
// the Edwards-Sokal measure weighs a cluster's two orientations (as it is,
// or every spin flipped) by exp(+-h M_C / T) alone, M_C its spin sum, so each
// cluster, in the order of its smallest site, is flipped with probability
// 1 / (1 + exp(2 h M_C / T)): a fair coin (the top bit of one output) at h = 0,
// a unit real against it otherwise, as the square's Swendsen-Wang draws its
// clusters' spins from the heat bath.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/algorithms/lattice_spins.hpp"
#include "model/fast_draws.hpp"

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
public:
    explicit LatticeSwendsenWang(const RunSettings &s)
        : OnLatticeSpins(s),
          T_(s.T),
          h_(s.h),
          parent_(static_cast<std::size_t>(state_.sites())),
          flip_(static_cast<std::size_t>(state_.sites())),
          cluster_spins_(h_ != 0.0 ? static_cast<std::size_t>(state_.sites()) : 0) {
        for (const double J : state_.lattice().couplings()) {
            satisfied_.push_back(static_cast<std::int8_t>((J > 0.0) - (J < 0.0)));
            join_.push_back(UnitThreshold(1.0 - std::exp(-2.0 * std::fabs(J) / s.T)));
        }
    }

    void run_units(std::int64_t n) override {
        for (std::int64_t u = 0; u < n; ++u) step();
        state_.recount();
    }

private:
    double T_, h_;
    std::vector<std::int8_t> satisfied_;  // per direction: s_i s_j of a satisfied bond
    std::vector<UnitThreshold> join_;     // per direction
    std::vector<std::int32_t> parent_;    // union-find forest, parent_[i] <= i
    std::vector<std::uint8_t> flip_;      // at each root: whether its cluster flips
    std::vector<std::int32_t> cluster_spins_;  // with a field: M_C at each root

    void step() {
        const int N = state_.sites();
        std::int8_t *sp = state_.spins.data();
        std::int32_t *parent = parent_.data();
        pcg32 &rng = state_.rng;
        for (std::int32_t i = 0; i < N; ++i) parent[i] = i;
        for (const Bond &b : state_.lattice().bonds()) {
            if (sp[b.from] * sp[b.to] != satisfied_[b.direction] || !join_[b.direction].accepts(unit_bits(rng))) continue;
            const std::int32_t a = find_root(parent, b.from), c = find_root(parent, b.to);
            parent[std::max(a, c)] = std::min(a, c);
        }
        // Ascending sites: a site's parent chain reaches smaller sites, which
        // already point at their roots, so parent becomes each site's root.
        for (std::int32_t i = 0; i < N; ++i) parent[i] = parent[parent[i]];
        if (h_ != 0.0) {
            std::fill(cluster_spins_.begin(), cluster_spins_.end(), 0);
            for (std::int32_t i = 0; i < N; ++i) cluster_spins_[parent[i]] += sp[i];
        }
        for (std::int32_t i = 0; i < N; ++i) {
            if (parent[i] == i) flip_[i] = h_ == 0.0 ? static_cast<std::uint8_t>(rng() >> 31) : field_flip(cluster_spins_[i]);
            if (flip_[parent[i]]) sp[i] = static_cast<std::int8_t>(-sp[i]);
        }
    }

    std::uint8_t field_flip(std::int32_t spins) {
        const double p = 1.0 / (1.0 + std::exp(2.0 * h_ * static_cast<double>(spins) / T_));
        return static_cast<std::uint8_t>(unit_real_of_bits(unit_bits(state_.rng)) < p);
    }
};

}  // namespace

std::unique_ptr<Algorithm> make_lattice_swendsen_wang(const RunSettings &s) {
    return std::make_unique<LatticeSwendsenWang>(s);
}

}  // namespace quenlat
