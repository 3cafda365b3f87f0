// Wolff single-cluster updates of the 2D Ising model on a periodic L x L
// lattice, with a magnetic field, on the counter-based stream of
// wolff_philox_stream.hpp. The bond sum, the spin sum and the row and column
// sums of the spins follow every flipped cluster, so that reading them costs
// O(1) and O(L) instead of a pass over the lattice.
//
// Energy: E = -sum_<ij> s_i s_j - h sum_i s_i over the 2 N bonds of the
// torus (each site's right and down bond; at L = 2 the two bonds between a
// pair both count).
#pragma once

#include <cstdint>
#include <vector>

namespace quenlat {

class WolffPhiloxLattice {
public:
    // The spins live in `spins` (L * L bytes, +1 / -1, row-major), which
    // the caller owns and which outlives the lattice; 2 <= L <= 23170.
    // The totals are those of the spins as they are.
    WolffPhiloxLattice(int L, std::uint64_t seed, std::int8_t *spins);

    int side() const { return L_; }

    // The clusters made so far: the next cluster's number in the stream.
    std::uint64_t clusters_done = 0;

    // The seed's random start; leaves clusters_done unchanged.
    void randomize();
    // Recounts the totals after the spins were replaced from outside.
    void recount();

    // The bond probability 1 - exp(-2 / T) and the field's test for T, h.
    void set_temperature(double T, double h);
    // One cluster grown from the stream's seed site and flipped (with a
    // field, flipped with probability min(1, exp(-2 h a |C| / T))); returns
    // its size, flipped or not.
    std::int64_t cluster();

    std::int64_t bond_sum() const { return bond_sum_; }
    std::int64_t spin_sum() const { return spin_sum_; }
    // rows[i] = sum_j s(i, j), cols[j] = sum_i s(i, j).
    void row_column_sums(std::int64_t *rows, std::int64_t *cols) const;

private:
    template <class Geometry>
    std::int64_t grow_and_flip(Geometry geometry);  // by value: spin stores may alias anything
    // Words of the next calls of the current cluster into the buffer.
    void refill();

    int L_;
    std::uint32_t N_;
    std::uint64_t seed_;
    std::int8_t *spins_;
    std::int64_t bond_sum_ = 0, spin_sum_ = 0;
    std::vector<std::int32_t> rows_, cols_;
    std::vector<std::uint32_t> queue_;  // the cluster's sites, in the order they joined, and one slot past them

    double T_ = 0.0, h_ = 0.0;
    std::uint64_t join_count_ = 0;  // ceil(p 2^32)

    // Draws of the current cluster computed ahead: [next_, end_) unread;
    // the next refill starts at call next_call_ and makes chunk_ calls.
    std::vector<std::uint32_t> buffer_;
    const std::uint32_t *next_ = nullptr, *end_ = nullptr;
    std::uint32_t next_call_ = 0, chunk_ = 0;
    // The first draws of clusters ahead_from_ .. ahead_from_ + kAhead - 1.
    std::vector<std::uint32_t> ahead_;
    std::uint64_t ahead_from_ = 0;
    bool ahead_ready_ = false;
};

}  // namespace quenlat
