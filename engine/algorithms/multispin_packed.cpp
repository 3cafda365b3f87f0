// Packed multi-spin Metropolis as an engine algorithm: one task as in lane 0
// of a MultispinPacked lattice, kept in its lane words (PackedLane), so that
// its bits, results and saved state are those the task has in any pack of
// tasks of its side.
#include <stdexcept>

#include "engine/algorithm.hpp"
#include "engine/algorithms/multispin_packed_lane.hpp"

namespace quenlat {

namespace {

class MultispinPackedTask final : public Algorithm {
public:
    explicit MultispinPackedTask(const RunSettings &s) : lane_(s.L, s.seed, s.T, s.h) {}

    void run_units(std::int64_t n) override { lane_.sweep(n); }

    std::int64_t bond_sum() const override { return lane_.bond_sum(); }
    std::int64_t spin_sum() const override { return lane_.spin_sum(); }
    void write_configuration(std::int8_t *out) const override { lane_.copy_configuration(out); }
    void load_configuration(const std::vector<std::int8_t> &spins) override { lane_.set_configuration(spins); }

    // The sweep counter and the lane's words, 1 bit per spin.
    void save(ByteWriter &w) const override { lane_.save(w); }
    void restore(ByteReader &r, bool) override { lane_.restore(r); }

private:
    PackedLane lane_;
};

}  // namespace

std::unique_ptr<Algorithm> make_multispin_packed(const RunSettings &s, Ising2D &) {
    return std::make_unique<MultispinPackedTask>(s);
}

}  // namespace quenlat
