// Packed multi-spin Metropolis as an engine algorithm: one task in lane 0 of
// a MultispinPacked lattice, so that its bits, results and saved state are
// those the task has in any pack of tasks of its side.
#include <stdexcept>

#include "engine/algorithm.hpp"
#include "engine/algorithms/multispin_packed_lattice.hpp"

namespace quenlat {

namespace {

class MultispinPackedTask final : public Algorithm {
public:
    explicit MultispinPackedTask(const RunSettings &s) : lattice_(s.L) { lattice_.add_lane(0, s.seed, s.T, s.h); }

    void run_units(std::int64_t n) override { lattice_.sweep(n); }

    std::int64_t bond_sum() const override { return lattice_.sums().bond[0]; }
    std::int64_t spin_sum() const override { return lattice_.sums().spin[0]; }
    void write_configuration(std::int8_t *out) const override { lattice_.copy_configuration(0, out); }
    void load_configuration(const std::vector<std::int8_t> &spins) override { lattice_.set_configuration(0, spins); }

    // The sweep counter and the lane's words, 1 bit per spin.
    void save(ByteWriter &w) const override { lattice_.save_lane(0, w); }
    void restore(ByteReader &r, bool) override { lattice_.restore_lane(0, r); }

private:
    MultispinPacked lattice_;
};

}  // namespace

std::unique_ptr<Algorithm> make_multispin_packed(const RunSettings &s, Ising2D &) {
    return std::make_unique<MultispinPackedTask>(s);
}

}  // namespace quenlat
