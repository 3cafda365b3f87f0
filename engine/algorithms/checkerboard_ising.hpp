// Checkerboard Metropolis for the L x L periodic Ising model (couplings Jx
// along the rows and Jy between them, field h):
// every sweep updates the even sites (i + j even) and then the odd ones, each
// half at once, with the counter-based stream of checkerboard_stream.hpp.
// A state is the side, the seed, sweeps_done and the configuration; given the
// same state, a sweep gives the same bits on any number of threads and on any
// SIMD target.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/algorithms/square_couplings.hpp"
#include "sublattice_layout.hpp"

namespace quenlat {

class CheckerboardIsing {
public:
    // L even, 2 <= L <= 32768; all spins +1, no sweep made.
    CheckerboardIsing(int L, std::uint64_t seed);

    int side() const { return L_; }
    std::uint64_t seed() const { return seed_; }
    // Sweeps made so far; the next sweep uses this number in its draws.
    // May be set, with set_configuration, to restore a saved state.
    std::uint64_t sweeps_done = 0;

    // The seed's initial configuration (checkerboard_stream.hpp); does not
    // depend on sweeps_done and leaves it unchanged.
    void randomize();
    // n_sweeps sweeps at temperature T > 0, field h and couplings J, on the
    // OpenMP threads.
    void sweep(double T, int n_sweeps, double h = 0.0, const SquareCouplings &J = {});

    // Totals over the lattice, counted exactly: E = -sum over bonds s s',
    // M = sum of spins.
    std::int64_t energy() const;
    // The sums of s s' over the bonds of each direction, exactly.
    BondSums bond_sums() const;
    std::int64_t magnetization_sum() const;

    // Spins in row-major order, site i*L + j; set_configuration takes +1/-1.
    std::vector<std::int8_t> configuration() const;
    void copy_configuration(std::int8_t *out) const;  // L*L bytes, row-major
    void set_configuration(const std::vector<std::int8_t> &spins);
    std::int8_t spin(int i, int j) const;

private:
    int L_;
    std::uint64_t seed_;
    SublatticeLayout layout_;
    AlignedVector<std::int8_t> colour_[2];  // see sublattice_layout.hpp

    std::int8_t *row(int colour, int i) { return colour_[colour].data() + layout_.row_offset(i); }
    const std::int8_t *row(int colour, int i) const {
        return colour_[colour].data() + layout_.row_offset(i);
    }
    void refresh_ghosts(int colour, int i);
};

}  // namespace quenlat
