// The interface every update algorithm of the engine implements, and the one
// registry of algorithms (algorithm_registry.cpp). A TaskRun drives an
// Algorithm by units; everything else (measurements, bins, state framing,
// snapshots) is the TaskRun's and is the same for every algorithm.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/byte_codec.hpp"
#include "engine/run_settings.hpp"
#include "model/ising2d.hpp"
#include "model/structure_factor.hpp"

namespace quenlat {

// A number a run reports about its algorithm (Wolff's chosen clusters per step).
struct AlgorithmFact {
    std::string name;
    double value;
    bool integer;
};

// One lattice whose lanes hold the states of several runs of one side, so
// that a unit of all of them costs little more than a unit of one (tasks
// packed in the bits of each word). A RunPack makes the units for every lane
// at once; each lane's run then takes them, as if it had made them itself.
class SharedLattice {
public:
    explicit SharedLattice(int lanes) : owed_(static_cast<std::size_t>(lanes), 0) {}
    virtual ~SharedLattice() = default;

    int lanes() const { return static_cast<int>(owed_.size()); }
    // n units of every lane that holds a run.
    void run_units(std::int64_t n) {
        run_lanes(n);
        for (std::int64_t &o : owed_) o += n;
    }
    // What a joined run's run_units(n) does: the units must have been made.
    void take(int lane, std::int64_t n) {
        std::int64_t &o = owed_.at(static_cast<std::size_t>(lane));
        if (o < n) throw std::logic_error("a run of a shared lattice took units the lattice has not made");
        o -= n;
    }
    // A run joins a lane with nothing owed; RunPack keeps its runs taking
    // every unit made, so that none leaves with its state ahead of its count.
    void begin_lane(int lane) { owed_.at(static_cast<std::size_t>(lane)) = 0; }

protected:
    virtual void run_lanes(std::int64_t n) = 0;

private:
    std::vector<std::int64_t> owed_;
};

class Algorithm {
public:
    virtual ~Algorithm() = default;

    // Uncounted work before the first unit (Wolff's warm-up), only while
    // the run has units left: about `budget` site updates per call, so that
    // a caller can look for a stop; true once it is done. Its progress is
    // part of the saved state.
    virtual bool prepare_within(std::int64_t /*budget*/) { return true; }
    // n units: sweeps, or steps of a cluster algorithm.
    virtual void run_units(std::int64_t n) = 0;
    // What run_within() did: whole units completed, site updates spent.
    struct Ran {
        std::int64_t units;
        std::int64_t updates;
    };
    // At most n units, stopping once about `budget` site updates are spent,
    // so that a caller can look for a stop however long a unit is. Where a
    // unit is N updates (a sweep) at least one whole unit runs. An algorithm
    // whose unit has no bound (Wolff's step of any number of clusters)
    // overrides this, may stop inside a unit and keeps its place in its
    // state, so that the runs are the same however they are sliced.
    virtual Ran run_within(std::int64_t n, std::int64_t budget, std::int64_t sites) {
        const std::int64_t k = std::min(n, std::max<std::int64_t>(1, budget / sites));
        run_units(k);
        return {k, k * sites};
    }

    // Exact totals of the current configuration: the sum over the bonds
    // (2N on the square) of s_i s_j, and the sum of the spins.
    virtual std::int64_t bond_sum() const = 0;
    virtual std::int64_t spin_sum() const = 0;
    // sum_i e_i s_i, e = +1 on the sites of (row + column) even of the square
    // and -1 on the others, where the algorithm keeps its spins by those
    // colours and counts them faster than its configuration can be written;
    // false for the others.
    virtual bool staggered_sum(std::int64_t * /*out*/) const { return false; }
    // The bond energy -sum_<ij> J_ij s_i s_j: -bond_sum() where every J is 1.
    virtual double bond_energy() const { return -static_cast<double>(bond_sum()); }
    // The bond sum of each bond direction of the run's lattice, in the order
    // of its couplings; only the algorithms of any couplings keep them.
    virtual void direction_bond_sums(std::int64_t * /*out*/) const {
        throw std::logic_error("this algorithm keeps no bond sums per direction");
    }
    // The N spins in the lattice's site order (the square: L*L, row-major);
    // `out` may be the workspace's own spins, which the algorithms that
    // simulate on the workspace already hold.
    virtual void write_configuration(std::int8_t *out) const = 0;
    // rows[i] = sum_j s(i, j) and cols[j] = sum_i s(i, j), L each, for
    // S(k_min). `workspace` is L*L bytes for write_configuration(), already
    // holding the configuration when `written`. An algorithm that keeps the
    // sums as it goes overrides this and leaves the workspace alone.
    virtual void row_column_sums(std::int8_t *workspace, bool written, int L, std::int64_t *rows,
                                 std::int64_t *cols) const {
        if (!written) write_configuration(workspace);
        sum_rows_and_columns(workspace, L, rows, cols);
    }
    // Replaces the configuration (N spins of +1/-1, in site order).
    virtual void load_configuration(const std::vector<std::int8_t> &spins) = 0;

    // Everything that moves, after construction from the same settings.
    // restore() refuses (std::invalid_argument) a state that no run of these
    // settings could have reached; `prepared` says whether prepare() has run.
    virtual void save(ByteWriter &w) const = 0;
    virtual void restore(ByteReader &r, bool prepared) = 0;

    // Numbers the run reports about the algorithm itself; a fact named like
    // a setting is the value the algorithm chose for it.
    virtual std::vector<AlgorithmFact> facts() const { return {}; }

    // For an entry with make_shared: moves the run's state into a free
    // `lane` of `shared` (made for a run of the same side), whose units it
    // takes from then on; its sums, configuration and saved state read the
    // lane. leave() moves the state back; it must not throw.
    virtual void join(SharedLattice & /*shared*/, int /*lane*/) {
        throw std::logic_error("this algorithm cannot share a lattice");
    }
    virtual void leave() noexcept {}
};

// One entry of the registry. `parameters` are the settings that only this
// algorithm reads; every other algorithm requires them at their defaults.
struct AlgorithmInfo {
    const char *name;
    const char *description;
    const char *unit;              // what one unit of the run is
    double cost_per_unit;          // relative cost of a unit per site (random-site Metropolis: 1)
    double scratch_per_site;       // bytes per site beyond the run's Ising2D, at most
    bool even_side_only;           // needs an even L
    std::vector<std::string> parameters;
    // The algorithm on the run's settings; `lattice` is the run's Ising2D,
    // seeded with the run's seed: its stream, spins and Fourier workspace.
    // It is null above kMaxSide, where only algorithms with a larger
    // max_side run and keep their own spins.
    std::unique_ptr<Algorithm> (*make)(const RunSettings &settings, Ising2D *lattice);
    // Checks of the algorithm's own parameters (std::invalid_argument), run
    // by validate() before anything is made; may be null.
    void (*check)(const RunSettings &settings) = nullptr;
    // The largest side it runs. Above kMaxSide a run has no Ising2D and no
    // Fourier transform: S(k_min) comes from the row and column sums, which
    // the algorithm must then give itself (row_column_sums), and the
    // correlation function is not measured.
    int max_side = kMaxSide;
    // Bytes per site of the spins its saved state holds (1 for bytes, 1/8 for
    // bits); a state holds at least these and at most twice as many.
    double state_per_site = 1.0;
    // For an algorithm whose runs of one side can share a lattice (join()):
    // an empty lattice for runs of these settings' side; null for the others.
    std::unique_ptr<SharedLattice> (*make_shared)(const RunSettings &settings) = nullptr;
    int lanes = 1;  // runs such a lattice holds
    // The lattice kinds it runs, and whether with any couplings or with
    // J = 1 on every bond only.
    std::vector<std::string> lattices = {"square"};
    bool any_couplings = false;
};

// Whether the algorithm runs these settings' lattice and couplings.
bool supports(const AlgorithmInfo &info, const RunSettings &settings);
// What it runs, in words: "the square lattice with J = 1 only".
std::string supported_text(const AlgorithmInfo &info);

const std::vector<AlgorithmInfo> &algorithms();
// Throws std::invalid_argument listing the known names.
const AlgorithmInfo &algorithm_info(const std::string &name);

}  // namespace quenlat
