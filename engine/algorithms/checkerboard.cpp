// Checkerboard Metropolis as an engine algorithm: CheckerboardIsing, its
// counter-based stream and its vector kernel, one sweep per unit, any
// couplings on the square lattice.
#include <climits>

#include "engine/algorithm.hpp"
#include "engine/algorithms/lattice_state.hpp"
#include "engine/algorithms/checkerboard_ising.hpp"

namespace quenlat {

namespace {

class Checkerboard final : public Algorithm {
public:
    explicit Checkerboard(const RunSettings &s) : board_(s.L, s.seed), T_(s.T), h_(s.h), J_(square_couplings(s)) {
        board_.randomize();
    }

    void run_units(std::int64_t n) override {
        // Many sweeps per call: the counter-based draws do not depend on how
        // the sweeps are grouped.
        for (std::int64_t left = n; left > 0;) {
            const int chunk = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
            board_.sweep(T_, chunk, h_, J_);
            left -= chunk;
        }
    }

    std::int64_t bond_sum() const override { return -board_.energy(); }
    double bond_energy() const override { return square_bond_energy(J_, board_.bond_sums()); }
    void direction_bond_sums(std::int64_t *out) const override {
        const BondSums b = board_.bond_sums();
        out[0] = b.x;
        out[1] = b.y;
    }
    std::int64_t spin_sum() const override { return board_.magnetization_sum(); }
    void write_configuration(std::int8_t *out) const override { board_.copy_configuration(out); }
    void load_configuration(const std::vector<std::int8_t> &spins) override { board_.set_configuration(spins); }

    void save(ByteWriter &w) const override {
        w.put(board_.sweeps_done);
        w.put_vector(board_.configuration());
    }
    void restore(ByteReader &r, bool) override {
        board_.sweeps_done = r.get<std::uint64_t>();
        board_.set_configuration(read_spins(r, static_cast<std::size_t>(board_.side()) * board_.side()));
    }

private:
    CheckerboardIsing board_;
    double T_, h_;
    SquareCouplings J_;
};

}  // namespace

std::unique_ptr<Algorithm> make_checkerboard(const RunSettings &s, Ising2D *) {
    return std::make_unique<Checkerboard>(s);
}

}  // namespace quenlat
