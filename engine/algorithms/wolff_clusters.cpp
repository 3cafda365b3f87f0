// Wolff single-cluster updates on the run's Ising2D, in steps of
// clusters_per_step clusters; "auto" chooses the number that flips about N
// spins per step from the warm-up. Without a field every cluster is
// _quenlat's do_step_wolff cluster, from the same stream.
//
// With a field h the cluster is grown as without one and then flipped with
// probability min(1, exp(-2 h a |C| / T)), a its spin before the flip. That
// is exact: the growth probabilities of a cluster and of its reverse differ
// only through the bonds at its boundary, which the bond probability
// 1 - exp(-2/T) balances; what is left is the field's energy change, which
// the Metropolis test balances. (It is the ghost-spin construction with the
// ghost's bonds drawn all at once.)
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "engine/algorithm.hpp"
#include "engine/algorithms/lattice_state.hpp"

namespace quenlat {

namespace {

// An automatic step warms up until this many times N spins have flipped.
constexpr std::int64_t kAutoWarmupSweeps = 50;

class WolffClusters final : public OnIsing2D {
public:
    WolffClusters(const RunSettings &s, Ising2D &lattice)
        : OnIsing2D(lattice),
          T_(s.T),
          h_(s.h),
          p_add_(1.0 - std::exp(-2.0 / s.T)),
          warmup_clusters_(s.warmup_clusters),
          clusters_per_step_(s.clusters_per_step.value),
          automatic_(s.clusters_per_step.automatic()) {
        lattice_.initialize_spins();  // a _quenlat run's start: same seed, same stream
    }

    bool prepare_within(std::int64_t budget) override {
        // As do_step_wolff: the clusters update the energy incrementally, so
        // start and end from the truth. With a fixed step, exactly
        // warmup_clusters clusters. For an automatic step the warm-up goes on
        // until kAutoWarmupSweeps * N spins have flipped: from a random start,
        // clusters near and below T_c stay small until the domains have grown.
        // The mean cluster size is taken over the later half only. It stops
        // between two clusters once the budget is spent, and goes on from
        // there: the same clusters, however it is cut.
        const std::int64_t N = lattice_.N;
        const std::int64_t target = warmup_target();
        const int first_counted = warmup_clusters_ / 2;
        if (warm_.made == 0) lattice_.energy = lattice_.compute_energy();
        std::int64_t spent = 0;
        for (; !warm_.over(warmup_clusters_, target); ++warm_.made) {
            if (spent >= budget) return false;
            one_cluster();
            spent += lattice_.last_cluster_size;
            warm_.total += lattice_.last_cluster_size;
            if (warm_.made >= first_counted && 2 * warm_.total >= target) {
                warm_.flipped += lattice_.last_cluster_size;
                ++warm_.counted;
            }
        }
        lattice_.energy = lattice_.compute_energy();
        if (warm_.counted > 0) mean_cluster_ = static_cast<double>(warm_.flipped) / static_cast<double>(warm_.counted);
        if (automatic_) {
            clusters_per_step_ = std::max<std::int64_t>(1, std::llround(static_cast<double>(N) / mean_cluster_));
        }
        return true;
    }

    void run_units(std::int64_t n) override { run_within(n, std::numeric_limits<std::int64_t>::max(), lattice_.N); }

    // A step may be any number of clusters: stop between two once the
    // budget is spent, and go on from there at the next call.
    Ran run_within(std::int64_t n, std::int64_t budget, std::int64_t) override {
        Ran ran{0, 0};
        while (ran.units < n) {
            for (; into_step_ < clusters_per_step_; ++into_step_) {
                if (ran.updates >= budget) return ran;
                one_cluster();
                ran.updates += lattice_.last_cluster_size;
            }
            into_step_ = 0;
            ++ran.units;
        }
        return ran;
    }

    void save(ByteWriter &w) const override {
        w.put(clusters_per_step_);
        w.put(mean_cluster_);
        w.put(into_step_);
        w.put(warm_.made);
        w.put(warm_.total);
        w.put(warm_.flipped);
        w.put(warm_.counted);
        OnIsing2D::save(w);
    }
    void restore(ByteReader &r, bool prepared) override {
        const std::int64_t chosen = r.get<std::int64_t>();
        const double mean = r.get<double>();
        // A fixed step keeps its setting; an automatic one is 0 until the
        // warm-up chose N / (mean cluster size), within [1, N].
        if (!automatic_) {
            ByteReader::require(chosen == clusters_per_step_, "clusters_per_step differs from the run's setting");
        } else if (prepared) {
            ByteReader::require(chosen >= 1 && chosen <= lattice_.N, "clusters_per_step is outside [1, N]");
        } else {
            ByteReader::require(chosen == 0, "clusters_per_step is chosen before the warm-up");
        }
        ByteReader::require(mean >= 0.0 && mean <= static_cast<double>(lattice_.N) && (prepared || mean == 0.0),
                            "the warm-up's mean cluster size is impossible");
        const std::int64_t into = r.get<std::int64_t>();
        ByteReader::require(into == 0 || (into > 0 && into < chosen), "the position inside the Wolff step is outside it");
        Warmup warm;
        if (r.format >= 5) {
            warm.made = r.get<std::int64_t>();
            warm.total = r.get<std::int64_t>();
            warm.flipped = r.get<std::int64_t>();
            warm.counted = r.get<std::int64_t>();
        }
        ByteReader::require(warm.possible(lattice_.N) && (prepared || !warm.over(warmup_clusters_, warmup_target())),
                            "the Wolff warm-up's counts are impossible");
        clusters_per_step_ = chosen;
        mean_cluster_ = mean;
        into_step_ = into;
        warm_ = warm;
        OnIsing2D::restore(r, prepared);
    }

    std::vector<AlgorithmFact> facts() const override {
        if (clusters_per_step_ == 0) return {};
        return {{"clusters_per_step", static_cast<double>(clusters_per_step_), true},
                {"warmup_mean_cluster", mean_cluster_, false}};
    }

private:
    double T_, h_, p_add_;
    int warmup_clusters_;
    std::int64_t clusters_per_step_;  // 0 until an automatic warm-up has chosen it
    bool automatic_;
    std::int64_t into_step_ = 0;  // clusters of the current step already made
    // Where the warm-up stands: clusters made, spins they flipped, and of
    // those the clusters and spins of the mean cluster size.
    struct Warmup {
        std::int64_t made = 0, total = 0, flipped = 0, counted = 0;
        bool possible(std::int64_t N) const {
            return made >= 0 && made <= std::numeric_limits<std::int64_t>::max() / N && total >= 0 &&
                   total <= made * N && counted >= 0 && counted <= made && flipped >= 0 && flipped <= total &&
                   flipped <= counted * N;
        }
        // Whether the warm-up is done: `clusters` made, and (if any are
        // asked for) at least `target` spins flipped.
        bool over(int clusters, std::int64_t target) const {
            return made >= clusters && !(clusters > 0 && total < target);
        }
    };
    // Spins an automatic step's warm-up flips at the least; none for a fixed one.
    std::int64_t warmup_target() const { return automatic_ ? kAutoWarmupSweeps * lattice_.N : 0; }
    Warmup warm_;
    double mean_cluster_ = 0.0;

    void one_cluster() {
        const double before = lattice_.energy;
        lattice_.flip_wolff_cluster(p_add_);
        if (h_ == 0.0) return;  // no draw: the stream of a run without field
        const int size = lattice_.last_cluster_size;
        const int *sites = lattice_.cluster_sites.data();
        const std::int8_t a = static_cast<std::int8_t>(-lattice_.spins[static_cast<std::size_t>(sites[0])]);
        const double field_dE = 2.0 * h_ * a * size;  // -h sum s changes by 2 h a |C|
        if (field_dE <= 0.0 || lattice_.unit_dist(lattice_.rng) < std::exp(-field_dE / T_)) return;
        for (int c = 0; c < size; ++c) lattice_.spins[static_cast<std::size_t>(sites[c])] = a;
        lattice_.energy = before;
    }
};

}  // namespace

void check_wolff_settings(const RunSettings &s) {
    if (s.clusters_per_step.value < 0) {
        throw std::invalid_argument("clusters_per_step must be 'auto' or an integer >= 1; got " +
                                    std::to_string(s.clusters_per_step.value));
    }
    if (s.warmup_clusters < 0) {
        throw std::invalid_argument("warmup_clusters must be >= 0; got " + std::to_string(s.warmup_clusters));
    }
    if (s.clusters_per_step.automatic() && s.warmup_clusters < 1) {
        throw std::invalid_argument(
            "warmup_clusters must be >= 1 when clusters_per_step is 'auto' (the warm-up measures the mean "
            "cluster size)");
    }
}

std::unique_ptr<Algorithm> make_wolff_clusters(const RunSettings &s, Ising2D &lattice) {
    return std::make_unique<WolffClusters>(s, lattice);
}

}  // namespace quenlat
