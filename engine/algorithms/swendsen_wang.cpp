// Swendsen-Wang as an engine algorithm: SwendsenWangIsing, its counter-based
// stream and its OpenMP labelling, one cluster step per unit (other lattices
// and couplings: lattice_swendsen_wang.cpp).
#include "engine/algorithm.hpp"
#include "engine/algorithms/lattice_spins.hpp"
#include "engine/algorithms/lattice_state.hpp"
#include "engine/algorithms/swendsen_wang_ising.hpp"

namespace quenlat {

namespace {

// Runs Swendsen-Wang on a lattice it owns, with T and h fixed at construction. Each step rebuilds
// bonds and clusters, so the spins and steps_done are all that evolves from one step to the next.
class SwendsenWang final : public Algorithm {
public:
    explicit SwendsenWang(const RunSettings &s) : lattice_(s.L, s.seed), T_(s.T), h_(s.h) { lattice_.randomize(); }

    void run_units(std::int64_t n) override { lattice_.step(T_, h_, n); }

    // Both sums rescan the spins on each call, so no running total needs updating after a load or
    // restore.
    std::int64_t bond_sum() const override { return lattice_.bond_sum(); }
    std::int64_t spin_sum() const override { return lattice_.spin_sum(); }
    void write_configuration(std::int8_t *out) const override { lattice_.copy_configuration(out); }
    // Leaves steps_done alone, so the draws continue from the current step number.
    void load_configuration(const std::vector<std::int8_t> &spins) override { lattice_.set_configuration(spins); }

    void save(ByteWriter &w) const override {
        // The count stands in for generator state: saved after 100 steps, the run resumes with the
        // draws of step 100, given the same seed. restore() reads in this order.
        w.put(lattice_.steps_done);
        std::vector<std::int8_t> spins(static_cast<std::size_t>(lattice_.side()) * lattice_.side());
        lattice_.copy_configuration(spins.data());
        w.put_vector(spins);
    }
    void restore(ByteReader &r, bool) override {
        lattice_.steps_done = r.get<std::uint64_t>();
        lattice_.set_configuration(read_spins(r, static_cast<std::size_t>(lattice_.side()) * lattice_.side()));
    }

private:
    SwendsenWangIsing lattice_;
    double T_, h_;
};

}  // namespace

std::unique_ptr<Algorithm> make_swendsen_wang(const RunSettings &s, Ising2D *) {
    if (!unit_square(s)) return make_lattice_swendsen_wang(s);
    return std::make_unique<SwendsenWang>(s);
}

}  // namespace quenlat
