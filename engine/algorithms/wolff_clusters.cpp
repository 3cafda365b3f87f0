// Wolff single-cluster updates on the run's Ising2D (other lattices and
// couplings: lattice_wolff.cpp), in steps of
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
#include <cmath>
#include <limits>

#include "engine/algorithm.hpp"
#include "engine/algorithms/lattice_spins.hpp"
#include "engine/algorithms/lattice_state.hpp"
#include "engine/algorithms/wolff_schedule.hpp"

namespace quenlat {

namespace {

class WolffClusters final : public OnIsing2D {
public:
    WolffClusters(const RunSettings &s, Ising2D &lattice)
        : OnIsing2D(lattice), T_(s.T), h_(s.h), p_add_(1.0 - std::exp(-2.0 / s.T)), schedule_(s, lattice.N) {
        lattice_.initialize_spins();  // a _quenlat run's start: same seed, same stream
    }

    // As do_step_wolff: the clusters update the energy incrementally, so
    // start and end the warm-up from the truth.
    bool prepare_within(std::int64_t budget) override {
        if (!schedule_.warmup_begun()) lattice_.energy = lattice_.compute_energy();
        if (!schedule_.prepare_within(budget, [this] { return one_cluster(); })) return false;
        lattice_.energy = lattice_.compute_energy();
        return true;
    }

    void run_units(std::int64_t n) override { run_within(n, std::numeric_limits<std::int64_t>::max(), lattice_.N); }
    Ran run_within(std::int64_t n, std::int64_t budget, std::int64_t) override {
        return schedule_.run_within(n, budget, [this] { return one_cluster(); });
    }

    void save(ByteWriter &w) const override {
        schedule_.save(w);
        OnIsing2D::save(w);
    }
    void restore(ByteReader &r, bool prepared) override {
        schedule_.restore(r, prepared);
        OnIsing2D::restore(r, prepared);
    }

    std::vector<AlgorithmFact> facts() const override { return schedule_.facts(); }

private:
    double T_, h_, p_add_;
    WolffSchedule schedule_;

    // Grows and flips one cluster; returns its size.
    std::int64_t one_cluster() {
        const double before = lattice_.energy;
        lattice_.flip_wolff_cluster(p_add_);
        const int size = lattice_.last_cluster_size;
        if (h_ == 0.0) return size;  // no draw: the stream of a run without field
        const int *sites = lattice_.cluster_sites.data();
        const std::int8_t a = static_cast<std::int8_t>(-lattice_.spins[static_cast<std::size_t>(sites[0])]);
        const double field_dE = 2.0 * h_ * a * size;  // -h sum s changes by 2 h a |C|
        if (field_dE <= 0.0 || lattice_.unit_dist(lattice_.rng) < std::exp(-field_dE / T_)) return size;
        for (int c = 0; c < size; ++c) lattice_.spins[static_cast<std::size_t>(sites[c])] = a;
        lattice_.energy = before;
        return size;
    }
};

}  // namespace

std::unique_ptr<Algorithm> make_wolff_clusters(const RunSettings &s, Ising2D *lattice) {
    if (!unit_square(s)) return make_lattice_wolff(s);
    return std::make_unique<WolffClusters>(s, *lattice);
}

}  // namespace quenlat
