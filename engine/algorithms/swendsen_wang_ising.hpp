// Swendsen-Wang cluster updates of the 2D Ising model on a periodic L x L
// lattice, with a magnetic field, parallel with OpenMP inside one lattice.
//
// Energy: E = -sum_<ij> s_i s_j - h sum_i s_i (J = 1; every site owns its bond
// to the right and its bond downwards, so the torus has 2 N bonds, also at
// L = 2 where the right and the left neighbour coincide).
//
// Random draws are counter-based (Philox4x32-10, key = {seed low 32 bits, seed
// high 32 bits}), so a run's bits depend only on (seed, step, site), never on
// the number of threads or on how the labelling is split among them:
//
//   step s, site i (row-major, i = row * L + column):
//     words = Philox({i, s low 32, s high 32, kStepTag}, key)
//     word 0: the right bond of i, occupied iff the ends are aligned and
//             word < ceil(p 2^32), p = 1 - exp(-2 / T)
//     word 1: the down bond of i, likewise
//     word 2: the coin of the cluster whose smallest site is i: the cluster
//             becomes +1 iff word < ceil(p_plus 2^32), where
//             p_plus = 1 / (1 + exp(-2 h |C| / T)) (exactly 1/2 at h = 0;
//             the exponent evaluated left to right in doubles)
//     word 3: unused
//   random start: spin i = +1 iff word 0 of Philox({i, 0, 0, kStartTag}, key)
//                 is < 2^31
//
// Each threshold ceil(q 2^32) is computed exactly in doubles and may equal
// 2^32 (always true).
#pragma once

#include <cstdint>
#include <vector>

namespace quenlat {

class SwendsenWangIsing {
public:
    // Counter word 3 of a step's draws and of the random start ("SW" in the
    // high half; the low half tells the two streams apart).
    static constexpr std::uint32_t kStepTag = 0x53570000u;
    static constexpr std::uint32_t kStartTag = 0x53570001u;

    // Smaller lattices run on one thread: there the barriers between a
    // step's phases cost more than the second thread gains.
    static constexpr int kMinParallelSide = 128;

    // 2 <= L <= 23170 (so that N = L * L fits an int); throws
    // std::invalid_argument otherwise. Starts with all spins +1.
    SwendsenWangIsing(int L, std::uint64_t seed);

    int side() const { return L_; }
    std::uint64_t seed() const { return seed_; }

    // The number of the next step in its draws; settable to restore a state.
    std::uint64_t steps_done = 0;

    // When true, cluster sizes are counted at h = 0 too, so that
    // last_mean_cluster_size() is available there (costs one more pass).
    bool track_cluster_sizes = false;

    // The seed's random start; leaves steps_done unchanged.
    void randomize();

    // n_steps Swendsen-Wang steps at temperature T > 0 and field h, on the
    // OpenMP threads (one thread for L < kMinParallelSide). Throws
    // std::invalid_argument for T <= 0, a non-finite T or h, or n_steps < 0.
    void step(double T, double h, std::int64_t n_steps);

    // Sum over bonds of s_i s_j (each of the 2 N bonds once), exact.
    std::int64_t bond_sum() const;
    // Sum of the spins, exact.
    std::int64_t spin_sum() const;

    // L * L bytes, site i * L + j, +1 / -1.
    void copy_configuration(std::int8_t *out) const;
    // Throws std::invalid_argument for a size other than L * L or a value
    // other than +1 / -1 (and then leaves the lattice unchanged).
    void set_configuration(const std::vector<std::int8_t> &spins);

    // sum_C |C|^2 / N of the last step's clusters (the mean size of the
    // cluster of a site; its mean over steps is the improved estimator of
    // <M^2> / N at h = 0). NaN unless the last step counted sizes (h != 0 or
    // track_cluster_sizes).
    double last_mean_cluster_size() const { return last_mean_cluster_size_; }

private:
    void run_steps(std::uint32_t bond_max, bool any_bond, double T, double h, bool count_sizes, std::int64_t n_steps);

    int L_;
    int N_;
    std::uint64_t seed_;
    std::vector<std::int8_t> spin_;
    // Scratch reused by every step (the step itself allocates nothing):
    std::vector<std::int32_t> parent_;  // union-find forest, parent_[i] <= i
    std::vector<std::uint8_t> bonds_;   // bit 0 right bond, bit 1 down bond, bit 2 coin at h = 0
    std::vector<std::int32_t> root_;    // with sizes: each site's root
    std::vector<std::int32_t> size_;    // with sizes: 2 N counters, cluster sizes at the roots
    double last_mean_cluster_size_;
};

}  // namespace quenlat
