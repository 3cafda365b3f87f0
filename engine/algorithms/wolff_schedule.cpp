/*
 * Checks the settings, turns the warm-up's counts into a step length and carries the counters
 * through a saved state. The loops that make clusters are templates in the header; the warm-up
 * loop there ends by calling choose_step. restore must read the fields in the order save puts
 * them.
 */
#include "engine/algorithms/wolff_schedule.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quenlat {

void check_wolff_settings(const RunSettings &s) {
    if (s.clusters_per_step.value < 0) {
        throw std::invalid_argument("clusters_per_step must be 'auto' or an integer >= 1; got " +
                                    std::to_string(s.clusters_per_step.value));
    }
    if (s.warmup_clusters < 0) {
        throw std::invalid_argument("warmup_clusters must be >= 0; got " + std::to_string(s.warmup_clusters));
    }
    // With no warm-up clusters nothing would be counted, and choose_step would divide N by a mean
    // of 0.
    if (s.clusters_per_step.automatic() && s.warmup_clusters < 1) {
        throw std::invalid_argument(
            "warmup_clusters must be >= 1 when clusters_per_step is 'auto' (the warm-up measures the mean "
            "cluster size)");
    }
}

WolffSchedule::WolffSchedule(const RunSettings &s, std::int64_t N)
    : N_(N),
      warmup_clusters_(s.warmup_clusters),
      clusters_per_step_(s.clusters_per_step.value),
      automatic_(s.clusters_per_step.automatic()) {}

// Bounding made by max / N first keeps made * N from overflowing, and counted <= made covers
// counted * N. With N = 100, 3 clusters can hold at most 300 spins.
bool WolffSchedule::Warmup::possible(std::int64_t N) const {
    return made >= 0 && made <= std::numeric_limits<std::int64_t>::max() / N && total >= 0 && total <= made * N &&
           counted >= 0 && counted <= made && flipped >= 0 && flipped <= total && flipped <= counted * N;
}

void WolffSchedule::choose_step() {
    // Nothing is counted when a fixed step asks for no warm-up clusters; the mean then stays 0.
    if (warm_.counted > 0) mean_cluster_ = static_cast<double>(warm_.flipped) / static_cast<double>(warm_.counted);
    if (automatic_) {
        // N = 1000 with a mean of 300 gives 3.33, rounded to 3 clusters per step. The floor of 1
        // keeps run_within from counting empty steps.
        clusters_per_step_ = std::max<std::int64_t>(1, std::llround(static_cast<double>(N_) / mean_cluster_));
    }
}

void WolffSchedule::save(ByteWriter &w) const {
    w.put(clusters_per_step_);
    w.put(mean_cluster_);
    w.put(into_step_);
    w.put(warm_.made);
    w.put(warm_.total);
    w.put(warm_.flipped);
    w.put(warm_.counted);
}

void WolffSchedule::restore(ByteReader &r, bool prepared) {
    const std::int64_t chosen = r.get<std::int64_t>();
    const double mean = r.get<double>();
    // A fixed step keeps its setting; an automatic one is 0 until the
    // warm-up chose N / (mean cluster size), within [1, N].
    if (!automatic_) {
        ByteReader::require(chosen == clusters_per_step_, "clusters_per_step differs from the run's setting");
    } else if (prepared) {
        ByteReader::require(chosen >= 1 && chosen <= N_, "clusters_per_step is outside [1, N]");
    } else {
        ByteReader::require(chosen == 0, "clusters_per_step is chosen before the warm-up");
    }
    // Written as a range that must hold, so a NaN is refused too.
    ByteReader::require(mean >= 0.0 && mean <= static_cast<double>(N_) && (prepared || mean == 0.0),
                        "the warm-up's mean cluster size is impossible");
    const std::int64_t into = r.get<std::int64_t>();
    ByteReader::require(into == 0 || (into > 0 && into < chosen), "the position inside the Wolff step is outside it");
    Warmup warm;
    // Earlier formats carry no warm-up counts; they stay 0.
    if (r.format >= 5) {
        warm.made = r.get<std::int64_t>();
        warm.total = r.get<std::int64_t>();
        warm.flipped = r.get<std::int64_t>();
        warm.counted = r.get<std::int64_t>();
    }
    ByteReader::require(warm.possible(N_) && (prepared || !warm.over(warmup_clusters_, warmup_target())),
                        "the Wolff warm-up's counts are impossible");
    // Assigned only after the last check, so a refused state leaves the schedule as it was.
    clusters_per_step_ = chosen;
    mean_cluster_ = mean;
    into_step_ = into;
    warm_ = warm;
}

std::vector<AlgorithmFact> WolffSchedule::facts() const {
    // 0 means that an automatic step has not been chosen yet.
    if (clusters_per_step_ == 0) return {};
    return {{"clusters_per_step", static_cast<double>(clusters_per_step_), true},
            {"warmup_mean_cluster", mean_cluster_, false}};
}

}  // namespace quenlat
