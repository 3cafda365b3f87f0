// Multi-spin Metropolis for the L x L periodic Ising model (couplings Jx
// along the rows and Jy between them, field h):
// 64 spins per word (multispin_layout.hpp), every sweep the even sites and
// then the odd ones, each spin accepted exactly with its class's threshold
// (bit_serial_acceptance.hpp) from counter-based bits (multispin_stream.hpp).
// A state is the side, the seed, sweeps_done and the packed words; given the
// same state, a sweep gives the same bits on any number of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/algorithms/bit_serial_acceptance.hpp"
#include "engine/algorithms/multispin_layout.hpp"

namespace quenlat {

class MultispinIsing {
public:
    // One bit per spin lets the side go well past an Ising2D's: 65536^2
    // spins are 512 MiB of words, and the stream's word numbers fit 32 bits.
    static constexpr int kMaxSide = 65536;

    // L even, 2 <= L <= kMaxSide; all spins +1, no sweep made.
    MultispinIsing(int L, std::uint64_t seed);

    int side() const { return layout_.L; }
    std::uint64_t seed() const { return seed_; }
    // Sweeps made so far; the next sweep uses this number in its draws.
    std::uint64_t sweeps_done = 0;

    // The seed's initial configuration; leaves sweeps_done unchanged.
    void randomize();
    // n_sweeps sweeps at temperature T > 0, field h and couplings J, on the
    // OpenMP threads.
    void sweep(double T, std::int64_t n_sweeps, double h = 0.0, const SquareCouplings &J = {});

    // Exact totals by popcount: the sum over the 2N bonds of s s', per
    // direction, and of the spins.
    std::int64_t bond_sum() const;
    BondSums bond_sums() const;
    std::int64_t spin_sum() const;
    // sum of the spins of colour 0 ((i + j) even) minus those of colour 1.
    std::int64_t staggered_sum() const;

    void copy_configuration(std::int8_t *out) const;  // L*L spins of +1/-1, row-major
    // rows[i] = sum_j s(i, j), cols[j] = sum_i s(i, j), L each, from the words.
    void row_column_sums(std::int64_t *rows, std::int64_t *cols) const;
    void set_configuration(const std::vector<std::int8_t> &spins);

    // The packed words (multispin_layout.hpp). set_words throws
    // std::invalid_argument for a wrong count or a bit set past a row's end.
    const std::vector<std::uint64_t> &words() const { return words_; }
    void set_words(const std::vector<std::uint64_t> &words);

private:
    MultispinLayout layout_;
    std::uint64_t seed_;
    std::vector<std::uint64_t> words_;
    // The classes of the last T, h and J: a run sweeps at one temperature,
    // field and couplings, often a few sweeps per call.
    std::unique_ptr<MultispinClasses> classes_;
    double classes_T_ = 0.0, classes_h_ = 0.0;
    SquareCouplings classes_J_;

    const MultispinClasses &classes(double T, double h, const SquareCouplings &J);
};

}  // namespace quenlat
