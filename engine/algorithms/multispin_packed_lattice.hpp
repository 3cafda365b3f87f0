// Up to 64 independent Metropolis tasks of one even side L in the bit lanes
// of one lattice (multispin_packed_layout.hpp): each lane has its own seed,
// temperature, field, couplings and sweep count, and its bits are those it would have
// alone or in any other pack, because its draws come from its own stream
// (multispin_packed_stream.hpp) and the acceptance is exact per lane
// (multispin_packed_classes.hpp). A lane's state is its sweep count and its
// spins; save_lane() gives the bytes of the single-task algorithm's state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/algorithms/multispin_packed_chunk.hpp"
#include "engine/algorithms/multispin_packed_layout.hpp"
#include "engine/byte_codec.hpp"

namespace quenlat {

class MultispinPacked {
public:
    static constexpr int kLanes = 64;

    struct Task {
        std::uint64_t seed = 0;
        double T = 1.0, h = 0.0;
        std::uint64_t sweeps_done = 0;  // the next sweep uses this number in its draws
        SquareCouplings J;
    };

    // L even, 2 <= L <= 32768; no lane holds a task.
    explicit MultispinPacked(int L);

    int side() const { return layout_.L; }
    bool active(int lane) const { return active_mask_ >> checked(lane) & 1u; }
    std::uint64_t active_mask() const { return active_mask_; }
    const Task &task(int lane) const { return tasks_[checked(lane)]; }

    // A new task in a free lane: the seed's initial configuration, no sweep
    // made. Throws std::invalid_argument for a lane in use, T <= 0 or h or J
    // not finite.
    void add_lane(int lane, std::uint64_t seed, double T, double h, const SquareCouplings &J = {});
    // The lane is left out of every later sweep until a task is added to it.
    void remove_lane(int lane);
    void set_temperature(int lane, double T, double h);
    // The seed's initial configuration in the lane; its sweep count unchanged.
    void randomize(int lane);

    // n sweeps of every task in `lanes` (all by default): even sites, then
    // odd ones; the other lanes stay as they are. Threads do not change the bits.
    void sweep(std::int64_t n, std::uint64_t lanes = ~std::uint64_t{0});

    // Exact totals of every lane in one pass: the sum of s s' over the N
    // bonds of each direction, and of the spins (lanes without a task included).
    struct Sums {
        std::int64_t bond_x[kLanes], bond_y[kLanes], spin[kLanes];
        BondSums bonds(int lane) const { return {bond_x[lane], bond_y[lane]}; }
        std::int64_t bond(int lane) const { return bond_x[lane] + bond_y[lane]; }
    };
    Sums sums() const;

    void copy_configuration(int lane, std::int8_t *out) const;  // L*L spins of +1/-1, row-major
    void set_configuration(int lane, const std::vector<std::int8_t> &spins);

    // The lane's spins, colour c chunk g as word c * chunks + g, bit e the
    // spin of site 64 g + e (1 is +1). set_lane_words throws
    // std::invalid_argument for a wrong count or a bit past a colour's last site.
    std::vector<std::uint64_t> lane_words(int lane) const;
    void set_lane_words(int lane, const std::vector<std::uint64_t> &words);

    // The sweep count and the lane's words: the single-task state.
    void save_lane(int lane, ByteWriter &w) const;
    // Refuses (through ByteReader) a state that is not one of this side.
    // The task itself (seed, T, h) is the one add_lane() put there.
    void restore_lane(int lane, ByteReader &r);
    // The task of another lattice's lane, with its spins and sweep count.
    void copy_lane(int lane, const MultispinPacked &from, int from_lane);

    const std::vector<std::uint64_t> &words() const { return words_; }

private:
    PackedLayout layout_;
    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> neighbours_;  // of each site, in the other colour: up, down, same, side
    std::array<Task, kLanes> tasks_{};
    std::uint64_t active_mask_ = 0;
    // Rebuilt before a sweep once a lane's task or temperature changed.
    std::unique_ptr<PackedClasses> classes_;
    std::unique_ptr<PackedClasses> subset_;  // those of the lanes of the last sweep of a subset
    std::uint64_t subset_lanes_ = 0;
    std::unique_ptr<PackedStreams> streams_;
    bool stale_ = true;

    static int checked(int lane);
    void refresh();
    void update_chunk(const PackedClasses &classes, int colour, int g);
};

}  // namespace quenlat
