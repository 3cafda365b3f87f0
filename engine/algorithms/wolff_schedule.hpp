// How a single-cluster algorithm counts its clusters: the warm-up, the
// clusters per step (fixed, or "auto": about N spins flipped per step, from
// the warm-up's mean cluster size) and the place inside a step, with their
// part of the saved state. The Wolff entries of the registry share it, so
// that they read the same settings the same way.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/algorithm.hpp"
#include "engine/byte_codec.hpp"
#include "engine/run_settings.hpp"

namespace quenlat {

// Refuses clusters_per_step and warmup_clusters that no schedule takes.
void check_wolff_settings(const RunSettings &s);

class WolffSchedule {
public:
    WolffSchedule(const RunSettings &s, std::int64_t N);

    bool warmup_begun() const { return warm_.made > 0; }

    // The warm-up (Algorithm::prepare_within): cluster() makes one cluster
    // and returns its size. With a fixed step, exactly warmup_clusters
    // clusters; for an automatic one the warm-up goes on until
    // kAutoWarmupSweeps * N spins have flipped (from a random start, clusters
    // near and below T_c stay small until the domains have grown), the mean
    // cluster size taken over the later half only. It stops between two
    // clusters once the budget is spent and goes on from there: the same
    // clusters, however it is cut.
    template <class Cluster>
    bool prepare_within(std::int64_t budget, Cluster &&cluster) {
        const std::int64_t target = warmup_target();
        const int first_counted = warmup_clusters_ / 2;
        std::int64_t spent = 0;
        for (; !warm_.over(warmup_clusters_, target); ++warm_.made) {
            if (spent >= budget) return false;
            const std::int64_t size = cluster();
            spent += size;
            warm_.total += size;
            if (warm_.made >= first_counted && 2 * warm_.total >= target) {
                warm_.flipped += size;
                ++warm_.counted;
            }
        }
        choose_step();
        return true;
    }

    // Algorithm::run_within: a step may be any number of clusters, so stop
    // between two once the budget is spent and go on at the next call.
    template <class Cluster>
    Algorithm::Ran run_within(std::int64_t n, std::int64_t budget, Cluster &&cluster) {
        Algorithm::Ran ran{0, 0};
        while (ran.units < n) {
            for (; into_step_ < clusters_per_step_; ++into_step_) {
                if (ran.updates >= budget) return ran;
                ran.updates += cluster();
            }
            into_step_ = 0;
            ++ran.units;
        }
        return ran;
    }

    void save(ByteWriter &w) const;
    // Refuses (std::invalid_argument) counts no run of these settings reaches.
    void restore(ByteReader &r, bool prepared);
    std::vector<AlgorithmFact> facts() const;

private:
    // An automatic step warms up until this many times N spins have flipped.
    static constexpr std::int64_t kAutoWarmupSweeps = 50;

    // Where the warm-up stands: clusters made, spins they flipped, and of
    // those the clusters and spins of the mean cluster size.
    struct Warmup {
        std::int64_t made = 0, total = 0, flipped = 0, counted = 0;
        bool possible(std::int64_t N) const;
        // Done: `clusters` made, and (if any are asked for) `target` spins flipped.
        bool over(int clusters, std::int64_t target) const {
            return made >= clusters && !(clusters > 0 && total < target);
        }
    };

    std::int64_t N_;
    int warmup_clusters_;
    std::int64_t clusters_per_step_;  // 0 until an automatic warm-up has chosen it
    bool automatic_;
    std::int64_t into_step_ = 0;  // clusters of the current step already made
    Warmup warm_;
    double mean_cluster_ = 0.0;

    // Spins an automatic step's warm-up flips at the least; none for a fixed one.
    std::int64_t warmup_target() const { return automatic_ ? kAutoWarmupSweeps * N_ : 0; }
    void choose_step();
};

}  // namespace quenlat
