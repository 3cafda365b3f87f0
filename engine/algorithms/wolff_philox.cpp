// Wolff single-cluster updates on a counter-based stream as an engine
// algorithm: WolffPhiloxLattice on the spins of the run's Ising2D, in the
// steps and warm-up of WolffSchedule (the settings of "wolff"). Its totals
// and row and column sums follow the clusters, so that a measurement reads
// them in O(1) and O(L).
#include <cstring>
#include <limits>

#include "engine/algorithm.hpp"
#include "engine/algorithms/lattice_state.hpp"
#include "engine/algorithms/wolff_philox_lattice.hpp"
#include "engine/algorithms/wolff_schedule.hpp"

namespace quenlat {

namespace {

class WolffPhilox final : public Algorithm {
public:
    WolffPhilox(const RunSettings &s, Ising2D &lattice)
        : spins_(lattice.spins), lattice_(s.L, s.seed, lattice.spins.data()), schedule_(s, lattice.N) {
        lattice_.set_temperature(s.T, s.h);
        lattice_.randomize();
    }

    bool prepare_within(std::int64_t budget) override {
        return schedule_.prepare_within(budget, [this] { return lattice_.cluster(); });
    }
    void run_units(std::int64_t n) override {
        run_within(n, std::numeric_limits<std::int64_t>::max(), static_cast<std::int64_t>(spins_.size()));
    }
    Ran run_within(std::int64_t n, std::int64_t budget, std::int64_t) override {
        return schedule_.run_within(n, budget, [this] { return lattice_.cluster(); });
    }

    std::int64_t bond_sum() const override { return lattice_.bond_sum(); }
    std::int64_t spin_sum() const override { return lattice_.spin_sum(); }
    void row_column_sums(std::int8_t *, bool, int, std::int64_t *rows, std::int64_t *cols) const override {
        lattice_.row_column_sums(rows, cols);
    }
    void write_configuration(std::int8_t *out) const override {
        if (out != spins_.data()) std::memcpy(out, spins_.data(), spins_.size());
    }
    void load_configuration(const std::vector<std::int8_t> &spins) override {
        std::memcpy(spins_.data(), spins.data(), spins_.size());
        lattice_.recount();
    }

    // The schedule, the clusters made and the spins; the totals are recounted.
    void save(ByteWriter &w) const override {
        schedule_.save(w);
        w.put(lattice_.clusters_done);
        w.put_vector(spins_);
    }
    void restore(ByteReader &r, bool prepared) override {
        schedule_.restore(r, prepared);
        const auto clusters = r.get<std::uint64_t>();
        const std::vector<std::int8_t> spins = read_spins(r, spins_.size());
        std::memcpy(spins_.data(), spins.data(), spins_.size());
        lattice_.recount();
        lattice_.clusters_done = clusters;
    }

    std::vector<AlgorithmFact> facts() const override { return schedule_.facts(); }

private:
    std::vector<std::int8_t> &spins_;  // the run's Ising2D's: no second copy
    WolffPhiloxLattice lattice_;
    WolffSchedule schedule_;
};

}  // namespace

std::unique_ptr<Algorithm> make_wolff_philox(const RunSettings &s, Ising2D *lattice) {
    return std::make_unique<WolffPhilox>(s, *lattice);
}

}  // namespace quenlat
