// Packed multi-spin Metropolis as an engine algorithm: one task as in lane 0
// of a MultispinPacked lattice, kept in its lane words (PackedLane), so that
// its bits, results and saved state are those the task has in any pack of
// tasks of its side. A sweep joins up to 64 such runs to one MultispinPacked
// (RunPack), whose lanes then hold their states.
#include <stdexcept>

#include "engine/algorithm.hpp"
#include "engine/algorithms/multispin_packed_lane.hpp"
#include "engine/algorithms/multispin_packed_lattice.hpp"

namespace quenlat {

namespace {

// The lattice the runs of a pack share; the sums of every lane come from one
// pass and serve every run's measurement until the lattice changes.
class PackedLattice final : public SharedLattice {
public:
    explicit PackedLattice(int L) : SharedLattice(MultispinPacked::kLanes), lattice(L) {}

    MultispinPacked lattice;

    const MultispinPacked::Sums &sums() {
        if (!fresh_) sums_ = lattice.sums();
        fresh_ = true;
        return sums_;
    }
    void changed() { fresh_ = false; }

protected:
    void run_lanes(std::int64_t n) override {
        lattice.sweep(n);
        fresh_ = false;
    }

private:
    MultispinPacked::Sums sums_{};
    bool fresh_ = false;
};

class MultispinPackedTask final : public Algorithm {
public:
    explicit MultispinPackedTask(const RunSettings &s)
        : lane_(s.L, s.seed, s.T, s.h, square_couplings(s)), seed_(s.seed), T_(s.T), h_(s.h), J_(square_couplings(s)) {}

    void run_units(std::int64_t n) override {
        if (shared_)
            shared_->take(slot_, n);
        else
            lane_.sweep(n);
    }

    std::int64_t bond_sum() const override { return shared_ ? shared_->sums().bond(slot_) : lane_.bond_sum(); }
    double bond_energy() const override {
        return square_bond_energy(J_, shared_ ? shared_->sums().bonds(slot_) : lane_.bond_sums());
    }
    void direction_bond_sums(std::int64_t *out) const override {
        const BondSums b = shared_ ? shared_->sums().bonds(slot_) : lane_.bond_sums();
        out[0] = b.x;
        out[1] = b.y;
    }
    std::int64_t spin_sum() const override { return shared_ ? shared_->sums().spin[slot_] : lane_.spin_sum(); }
    void write_configuration(std::int8_t *out) const override {
        if (shared_)
            shared_->lattice.copy_configuration(slot_, out);
        else
            lane_.copy_configuration(out);
    }
    void load_configuration(const std::vector<std::int8_t> &spins) override {
        if (!shared_) return lane_.set_configuration(spins);
        shared_->lattice.set_configuration(slot_, spins);
        shared_->changed();
    }

    // The sweep counter and the lane's words, 1 bit per spin.
    void save(ByteWriter &w) const override {
        if (shared_)
            shared_->lattice.save_lane(slot_, w);
        else
            lane_.save(w);
    }
    void restore(ByteReader &r, bool) override {
        if (shared_) throw std::logic_error("a run restores its state before it joins a shared lattice");
        lane_.restore(r);
    }

    void join(SharedLattice &shared, int lane) override {
        auto *packed = dynamic_cast<PackedLattice *>(&shared);
        if (!packed || packed->lattice.side() != lane_.side())
            throw std::invalid_argument("a multispin-packed run joins only a multispin-packed lattice of its side");
        ByteWriter w;
        lane_.save(w);
        packed->lattice.add_lane(lane, seed_, T_, h_, J_);
        ByteReader r(w.bytes());
        packed->lattice.restore_lane(lane, r);
        packed->changed();
        shared_ = packed;
        slot_ = lane;
    }
    // Only once the run has taken every unit the lattice made: RunPack keeps
    // its runs in step, and a failed pack's states are not kept.
    void leave() noexcept override {
        if (!shared_) return;
        ByteWriter w;
        shared_->lattice.save_lane(slot_, w);
        ByteReader r(w.bytes());
        lane_.restore(r);
        shared_->lattice.remove_lane(slot_);
        shared_->changed();
        shared_ = nullptr;
    }

private:
    PackedLane lane_;
    std::uint64_t seed_;
    double T_, h_;
    SquareCouplings J_;
    PackedLattice *shared_ = nullptr;  // while the run is in a pack
    int slot_ = 0;                     // its lane there
};

}  // namespace

std::unique_ptr<Algorithm> make_multispin_packed(const RunSettings &s, Ising2D *) {
    return std::make_unique<MultispinPackedTask>(s);
}

std::unique_ptr<SharedLattice> make_multispin_packed_lattice(const RunSettings &s) {
    return std::make_unique<PackedLattice>(s.L);
}

}  // namespace quenlat
