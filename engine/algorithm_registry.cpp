// The engine's algorithms: one line each. Python, the command line, the
// self-check and the tests read this list through quenlat._engine.
// cost_per_unit weighs the tasks of a sweep against each other (progress,
// the order of the queue); a sweep with --algorithm auto mixes algorithms,
// so the cluster updates' costs are the ones bench/auto_rule.py measured
// per site against random-site Metropolis at L = 32 and 64 (a Wolff step of
// about N flipped spins: 3 to 5, a Swendsen-Wang step: about 3).
#include <algorithm>
#include <stdexcept>

#include "engine/algorithm.hpp"
#include "engine/algorithms/multispin_ising.hpp"
#include "engine/lattice/lattice_kind.hpp"

namespace quenlat {

std::unique_ptr<Algorithm> make_random_site_metropolis(const RunSettings &, Ising2D *);
std::unique_ptr<Algorithm> make_wolff_clusters(const RunSettings &, Ising2D *);
void check_wolff_settings(const RunSettings &);
std::unique_ptr<Algorithm> make_wolff_philox(const RunSettings &, Ising2D *);
std::unique_ptr<Algorithm> make_checkerboard(const RunSettings &, Ising2D *);
std::unique_ptr<Algorithm> make_swendsen_wang(const RunSettings &, Ising2D *);
std::unique_ptr<Algorithm> make_multispin(const RunSettings &, Ising2D *);
std::unique_ptr<Algorithm> make_multispin_packed(const RunSettings &, Ising2D *);
std::unique_ptr<SharedLattice> make_multispin_packed_lattice(const RunSettings &);

namespace {

// The lattices of the algorithms that run every one, with any couplings.
std::vector<std::string> every_lattice() {
    std::vector<std::string> names;
    for (const LatticeKind &k : lattice_kinds()) names.push_back(k.name);
    return names;
}

}  // namespace

const std::vector<AlgorithmInfo> &algorithms() {
    static const std::vector<std::string> all = every_lattice();
    static const std::vector<AlgorithmInfo> list = {
        {"metropolis", "random-site Metropolis, the stream of _quenlat's Ising2D (other lattices and couplings: a pcg32 stream of the seed)", "sweep of N attempts", 1.0, 0,
         false, {}, make_random_site_metropolis, nullptr, kMaxSide, 1.0, nullptr, 1, all, true},
        {"wolff", "Wolff single-cluster updates", "step of clusters_per_step clusters", 3.5, 0, false,
         {"clusters_per_step", "warmup_clusters"}, make_wolff_clusters, check_wolff_settings, kMaxSide, 1.0, nullptr, 1, all, true},
        {"wolff-philox",
         "Wolff single-cluster updates, counter-based (Philox) draws computed ahead, energy, magnetisation and "
         "row and column sums kept as the clusters flip",
         "step of clusters_per_step clusters", 0.6, 4, false, {"clusters_per_step", "warmup_clusters"},
         make_wolff_philox, check_wolff_settings},
        {"checkerboard", "checkerboard Metropolis, vectorised, counter-based (Philox) draws", "sweep", 0.2, 2, true, {},
         make_checkerboard, nullptr, kMaxSide, 1.0, nullptr, 1, {"square"}, true},
        {"swendsen-wang", "Swendsen-Wang clusters over the whole lattice, counter-based (Philox) draws, OpenMP labelling (other lattices and couplings: one thread, a pcg32 stream of the seed)",
         "step: every cluster of the lattice redrawn", 3.0, 18, false, {}, make_swendsen_wang, nullptr, kMaxSide, 1.0, nullptr, 1, all, true},
        {"multispin", "checkerboard Metropolis on 64 spins per word, exact bit-serial acceptance, counter-based (Philox) draws",
         "sweep", 0.12, 0.125, true, {}, make_multispin, nullptr, MultispinIsing::kMaxSide, 0.125, nullptr, 1,
         {"square"}, true},
        {"multispin-packed",
         "multispin with one word per site and one task per bit: one task, its bits those it has packed "
         "with up to 63 other tasks of its side",
         "sweep", 0.1, 0.125, true, {}, make_multispin_packed, nullptr, kMaxSide, 0.125,
         make_multispin_packed_lattice, 64, {"square"}, true},
    };
    return list;
}

bool supports(const AlgorithmInfo &info, const RunSettings &s) {
    const bool kind = std::find(info.lattices.begin(), info.lattices.end(), s.lattice) != info.lattices.end();
    return kind && (info.any_couplings || unit_square(s));
}

std::string supported_text(const AlgorithmInfo &info) {
    std::string kinds;
    for (std::size_t i = 0; i < info.lattices.size(); ++i) {
        kinds += (i == 0 ? "" : i + 1 == info.lattices.size() ? " and " : ", ") + info.lattices[i];
    }
    return "the " + kinds + (info.lattices.size() > 1 ? " lattices" : " lattice") +
           (info.any_couplings ? " with any couplings" : " with J = 1 only");
}

const AlgorithmInfo &algorithm_info(const std::string &name) {
    std::string known;
    for (const AlgorithmInfo &a : algorithms()) {
        if (name == a.name) return a;
        known += (known.empty() ? "'" : ", '") + std::string(a.name) + "'";
    }
    throw std::invalid_argument("algorithm must be one of " + known + "; got '" + name + "'");
}

}  // namespace quenlat
