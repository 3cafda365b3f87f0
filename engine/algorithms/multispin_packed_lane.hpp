// One task of MultispinPacked kept in its lane words alone (colour c chunk g
// as word c * chunks + g, bit e the spin of site 64 g + e, 1 is +1): the
// same stream, classes and decisions, so its bits and saved state are those
// of the task's lane in any pack, without 64 words per 64 sites. The
// neighbour words are windows of the other colour's bits: up and down H
// sites apart by M, the side one site apart within a row.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/algorithms/bit_serial_acceptance.hpp"
#include "engine/algorithms/multispin_packed_layout.hpp"
#include "engine/byte_codec.hpp"

namespace quenlat {

class PackedLane {
public:
    // L even, 2 <= L <= 32768, T > 0, h and J finite (std::invalid_argument);
    // the seed's initial configuration, no sweep made.
    PackedLane(int L, std::uint64_t seed, double T, double h, const SquareCouplings &J = {});

    int side() const { return layout_.L; }
    std::uint64_t sweeps_done = 0;  // the next sweep uses this number in its draws

    void sweep(std::int64_t n);

    std::int64_t bond_sum() const;  // over the 2N bonds, of s s'
    BondSums bond_sums() const;     // the same per direction
    std::int64_t spin_sum() const;
    void copy_configuration(std::int8_t *out) const;  // L*L spins of +1/-1, row-major
    void set_configuration(const std::vector<std::int8_t> &spins);

    // MultispinPacked::lane_words(); set_words throws std::invalid_argument
    // for a wrong count or a bit past a colour's last site.
    const std::vector<std::uint64_t> &words() const { return words_; }
    void set_words(const std::vector<std::uint64_t> &words);

    // MultispinPacked::save_lane() and restore_lane() of the task's lane.
    void save(ByteWriter &w) const;
    void restore(ByteReader &r);

private:
    PackedLayout layout_;
    std::uint64_t seed_;
    MultispinClasses classes_;
    std::vector<std::uint64_t> words_;
    // Per colour and chunk, the sites whose side neighbour is at k + 1 (p = 1),
    // those at the start of a row and those at its end.
    std::vector<std::uint64_t> right_, first_, last_;

    // Bits o .. o + 63 of colour c, -H <= o < 2H taken mod H, wrapping past the last site.
    std::uint64_t window(int c, std::int64_t o) const;
    // The four neighbour words (multispin_layout.hpp) of chunk g of colour c.
    struct Around {
        std::uint64_t up, down, same, side;
    };
    Around around(int c, int g) const;
    // Chunks first .. first + kBlockWords - 1 of colour c, those that exist.
    void update_block(int c, int first, std::uint64_t sweep);
};

}  // namespace quenlat
