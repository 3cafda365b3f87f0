// Multi-spin Metropolis as an engine algorithm: MultispinIsing, one bit per
// spin, exact bit-serial acceptance, one sweep per unit, any couplings on
// the square lattice.
#include <stdexcept>

#include "engine/algorithm.hpp"
#include "engine/algorithms/multispin_ising.hpp"

namespace quenlat {

namespace {

class Multispin final : public Algorithm {
public:
    explicit Multispin(const RunSettings &s) : lattice_(s.L, s.seed), T_(s.T), h_(s.h), J_(square_couplings(s)) {
        lattice_.randomize();
    }

    void run_units(std::int64_t n) override { lattice_.sweep(T_, n, h_, J_); }

    std::int64_t bond_sum() const override { return lattice_.bond_sum(); }
    double bond_energy() const override { return square_bond_energy(J_, lattice_.bond_sums()); }
    void direction_bond_sums(std::int64_t *out) const override {
        const BondSums b = lattice_.bond_sums();
        out[0] = b.x;
        out[1] = b.y;
    }
    std::int64_t spin_sum() const override { return lattice_.spin_sum(); }
    bool staggered_sum(std::int64_t *out) const override {
        *out = lattice_.staggered_sum();
        return true;
    }
    void write_configuration(std::int8_t *out) const override { lattice_.copy_configuration(out); }
    void load_configuration(const std::vector<std::int8_t> &spins) override { lattice_.set_configuration(spins); }
    // From the words: no L*L workspace, which a run above kMaxSide does not have.
    void row_column_sums(std::int8_t *, bool, int, std::int64_t *rows, std::int64_t *cols) const override {
        lattice_.row_column_sums(rows, cols);
    }

    // The sweep counter and the packed words, 1 bit per spin.
    void save(ByteWriter &w) const override {
        w.put(lattice_.sweeps_done);
        w.put_vector(lattice_.words());
    }
    void restore(ByteReader &r, bool) override {
        const auto sweeps = r.get<std::uint64_t>();
        const std::vector<std::uint64_t> words = r.get_vector<std::uint64_t>(lattice_.words().size());
        try {
            lattice_.set_words(words);
        } catch (const std::invalid_argument &) {
            ByteReader::require(false, "the multispin words have spins set past the end of a row");
        }
        lattice_.sweeps_done = sweeps;
    }

private:
    MultispinIsing lattice_;
    double T_, h_;
    SquareCouplings J_;
};

}  // namespace

std::unique_ptr<Algorithm> make_multispin(const RunSettings &s, Ising2D *) {
    return std::make_unique<Multispin>(s);
}

}  // namespace quenlat
