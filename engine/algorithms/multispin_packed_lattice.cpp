// MultispinPacked: lanes, configuration access, per-lane totals, and the
// sweep driver that hands the chunks of each half-sweep to the kernel.
#include "engine/algorithms/multispin_packed_lattice.hpp"

#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/algorithms/configuration_check.hpp"
#include "engine/algorithms/multispin_packed_stream.hpp"

namespace quenlat {

namespace {

// Counts of up to 2^40 per lane, bit-sliced: level b holds bit b of every
// lane's count, so adding a word of 64 lanes costs about two steps.
struct LaneCounter {
    std::uint64_t level[40] = {};
    int levels = 0;  // those ever reached

    // A ripple-carry addition done for 64 lanes at once: x holds the lanes that still carry into
    // level b, and the loop ends when none does. A lane at 3 (levels 0 and 1 set) that gets one
    // more clears both and sets level 2, giving 4.
    void add(std::uint64_t x) {
        int b = 0;
        for (; x != 0; ++b) {
            const std::uint64_t carry = level[b] & x;
            level[b] ^= x;
            x = carry;
        }
        levels = b > levels ? b : levels;
    }
    std::int64_t value(int lane) const {
        std::int64_t v = 0;
        for (int b = 0; b < levels; ++b) v |= static_cast<std::int64_t>(level[b] >> lane & 1u) << b;
        return v;
    }
};

}  // namespace

// All words start at 0, which is spin -1 in every lane, until a lane's words are set. The table
// holds four indices per site, in the order up, down, same, side, each counted within the other
// colour.
MultispinPacked::MultispinPacked(int L)
    : layout_(checked_packed_side(L)), words_(layout_.words(), 0), streams_(std::make_unique<PackedStreams>()) {
    neighbours_.resize(4 * layout_.words());
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < layout_.H; ++f) {
            int n[4];
            layout_.neighbours(c, f, n);
            for (int q = 0; q < 4; ++q) neighbours_[4 * (static_cast<std::size_t>(c) * layout_.H + f) + q] = n[q];
        }
}

int MultispinPacked::checked(int lane) {
    if (lane < 0 || lane >= kLanes)
        throw std::invalid_argument("lane must be 0 .. 63, got " + std::to_string(lane));
    return lane;
}

void MultispinPacked::add_lane(int lane, std::uint64_t seed, double T, double h, const SquareCouplings &J) {
    if (active(lane)) throw std::invalid_argument("lane " + std::to_string(lane) + " already holds a task");
    // Tested before anything is stored, so a bad value leaves the lane free and its spins
    // unchanged.
    const CheckerboardThresholds check(T, h, J);  // throws for a bad T, h or J
    (void)check;
    tasks_[lane] = Task{seed, T, h, 0, J};
    active_mask_ |= std::uint64_t{1} << lane;
    stale_ = true;
    // Has to follow the assignment of the task, because randomize() takes the seed from it.
    randomize(lane);
}

// Only the mask changes. The lane's spins and task stay in place, and the next refresh() puts the
// lane in no class set, so it neither flips nor draws.
void MultispinPacked::remove_lane(int lane) {
    active_mask_ &= ~(std::uint64_t{1} << checked(lane));
    stale_ = true;
}

// The spins, seed, couplings and sweep number are kept, so the lane goes on with its stream at the
// new temperature and field.
void MultispinPacked::set_temperature(int lane, double T, double h) {
    const CheckerboardThresholds check(T, h);
    (void)check;
    tasks_[checked(lane)].T = T;
    tasks_[lane].h = h;
    stale_ = true;
}

void MultispinPacked::randomize(int lane) {
    std::vector<std::uint64_t> w(2 * static_cast<std::size_t>(layout_.chunks));
    for (int c = 0; c < 2; ++c)
        for (int g = 0; g < layout_.chunks; ++g) {
            w[static_cast<std::size_t>(c) * layout_.chunks + g] =
                packed_initial_word(tasks_[checked(lane)].seed, static_cast<std::uint32_t>(c),
                                    static_cast<std::uint32_t>(g)) & layout_.chunk_used(g);
        }
    set_lane_words(lane, w);
}

// Rebuilds what sweep() derives from the tasks. Every change to a lane's task or to the active
// mask must set stale_, or sweeps would go on with old thresholds and keys.
void MultispinPacked::refresh() {
    std::vector<PackedLaneTemperature> t(kLanes);
    for (int l = 0; l < kLanes; ++l) t[l] = {active(l), tasks_[l].T, tasks_[l].h, tasks_[l].J};
    classes_ = std::make_unique<PackedClasses>(t);
    // The subset was cut from the old classes, so it must go even if the same lanes are swept
    // next.
    subset_.reset();
    // The Philox key schedule of each lane's seed (the Weyl sequence).
    PackedStreams &s = *streams_;
    for (int l = 0; l < kLanes; ++l) {
        s.seed[l] = tasks_[l].seed;
        std::uint32_t a = static_cast<std::uint32_t>(tasks_[l].seed), b = static_cast<std::uint32_t>(tasks_[l].seed >> 32);
        // Round r uses the seed's halves plus r times the two constants. The additions must wrap
        // at 32 bits, which is why a and b are 32-bit although the key words are 64-bit.
        for (int r = 0; r < 10; ++r, a += 0x9E3779B9u, b += 0xBB67AE85u) s.key0[r][l] = a, s.key1[r][l] = b;
    }
    stale_ = false;
}

// Gathers the chunk, has the kernel decide, then applies the flips. It writes only sites 64 g
// onwards of its own colour and reads neighbours from the other one, so chunks of one colour can
// run in parallel.
void MultispinPacked::update_chunk(const PackedClasses &classes, int c, int g) {
    const PackedLayout &l = layout_;
    std::uint64_t *own = words_.data() + static_cast<std::size_t>(c) * l.H;
    const std::uint64_t *other = words_.data() + static_cast<std::size_t>(1 - c) * l.H;
    const std::uint32_t *nb = neighbours_.data() + 4 * (static_cast<std::size_t>(c) * l.H + 64 * g);
    PackedChunk b;
    alignas(64) std::uint64_t flip[64];
    b.index = static_cast<std::uint32_t>(g);
    const int sites = l.chunk_sites(g);
    own += 64 * g;
    for (int e = 0; e < sites; ++e, nb += 4) {
        b.spins[e] = own[e];
        b.up[e] = other[nb[0]], b.down[e] = other[nb[1]], b.same[e] = other[nb[2]], b.side[e] = other[nb[3]];
        b.used[e] = ~std::uint64_t{0};
    }
    // The chunk is not initialised at its declaration, so the entries past the last site must be
    // cleared by hand for the kernel.
    for (int e = sites; e < 64; ++e) b.spins[e] = b.up[e] = b.down[e] = b.same[e] = b.side[e] = b.used[e] = 0;
    packed_chunk_flips(b, classes, *streams_, static_cast<std::uint32_t>(c), flip);
    for (int e = 0; e < sites; ++e) own[e] ^= flip[e];
}

void MultispinPacked::sweep(std::int64_t n, std::uint64_t lanes) {
    if (n < 0) throw std::invalid_argument("n_sweeps must be >= 0, got " + std::to_string(n));
    if (stale_) refresh();
    const std::uint64_t swept = lanes & active_mask_;
    const PackedClasses *classes = classes_.get();
    if (swept != active_mask_) {
        // Kept between calls, so repeated sweeps of the same lanes build their subset once.
        if (!subset_ || subset_lanes_ != swept) {
            subset_ = std::make_unique<PackedClasses>(classes_->only(swept));
            subset_lanes_ = swept;
        }
        classes = subset_.get();
    }
    const PackedLayout &l = layout_;
    PackedStreams &s = *streams_;
    for (std::int64_t k = 0; k < n; ++k) {
        // Lanes may have made different numbers of sweeps, so each gets its own number, split into
        // 32-bit halves: 2^32 + 5 becomes low 5, high 1. Lanes not swept are filled in too,
        // without effect, as they are in no class set.
        for (int lane = 0; lane < kLanes; ++lane) {
            const std::uint64_t sweep = tasks_[lane].sweeps_done + static_cast<std::uint64_t>(k);
            s.sweep_low[lane] = sweep & 0xFFFFFFFFu;
            s.sweep_high[lane] = sweep >> 32;
        }
        // Colour 1 reads the new spins of colour 0, so the half-sweeps must not overlap. The
        // barrier that ends the parallel loop ensures this.
        for (int c = 0; c < 2; ++c) {
            // Chunks of one colour are independent and their draws counter-based;
            // threads only where a half-sweep outweighs their start.
            if (l.chunks >= 64) {
#pragma omp parallel for schedule(static)
                for (int g = 0; g < l.chunks; ++g) update_chunk(*classes, c, g);
            } else {
                for (int g = 0; g < l.chunks; ++g) update_chunk(*classes, c, g);
            }
        }
    }
    // Counters move only after the loop, which adds k to them itself, and only for swept lanes, so
    // the others resume at the draws they had reached.
    for (int lane = 0; lane < kLanes; ++lane)
        if (swept >> lane & 1u) tasks_[lane].sweeps_done += static_cast<std::uint64_t>(n);
}

// Every bond has one end of colour 0: its anti-aligned neighbours counted per
// lane and direction (up and down: y; same and side: x), and the up spins.
MultispinPacked::Sums MultispinPacked::sums() const {
    const PackedLayout &l = layout_;
    LaneCounter anti_x, anti_y, up;
    const std::uint64_t *own = words_.data(), *other = words_.data() + l.H;
    const std::uint32_t *nb = neighbours_.data();  // colour 0's first
    // Words here are per site, so the loop ends exactly at H and needs no mask for missing sites.
    // Each site adds one up spin count per colour, covering all L * L spins.
    for (int f = 0; f < l.H; ++f, nb += 4) {
        const std::uint64_t x = own[f];
        anti_y.add(x ^ other[nb[0]]);
        anti_y.add(x ^ other[nb[1]]);
        anti_x.add(x ^ other[nb[2]]);
        anti_x.add(x ^ other[nb[3]]);
        up.add(x);
        up.add(other[f]);
    }
    Sums s{};
    const std::int64_t N = static_cast<std::int64_t>(l.L) * l.L;  // bonds per direction
    for (int lane = 0; lane < kLanes; ++lane) {
        // For L = 4 with colour 0 up and colour 1 down, each of the 8 sites adds two anti-aligned
        // bonds per direction: 16 - 2 * 16 = -16, and the spin sum is 2 * 8 - 16 = 0.
        s.bond_x[lane] = N - 2 * anti_x.value(lane);
        s.bond_y[lane] = N - 2 * anti_y.value(lane);
        s.spin[lane] = 2 * up.value(lane) - N;
    }
    return s;
}

void MultispinPacked::copy_configuration(int lane, std::int8_t *out) const {
    checked(lane);
    const PackedLayout &l = layout_;
    for (int i = 0; i < l.L; ++i)
        for (int j = 0; j < l.L; ++j)
            out[static_cast<std::size_t>(i) * l.L + j] = (words_[l.site(i, j)] >> lane & 1u) ? 1 : -1;
}

void MultispinPacked::set_configuration(int lane, const std::vector<std::int8_t> &spins) {
    checked(lane);
    const PackedLayout &l = layout_;
    check_configuration(spins, l.L);
    const std::uint64_t bit = std::uint64_t{1} << lane;
    for (int i = 0; i < l.L; ++i)
        for (int j = 0; j < l.L; ++j) {
            std::uint64_t &w = words_[l.site(i, j)];
            // Only this lane's bit is rewritten, since the word also holds the same site of the
            // other 63 lanes.
            w = spins[static_cast<std::size_t>(i) * l.L + j] == 1 ? w | bit : w & ~bit;
        }
}

// Turns one bit per site word into 64 sites per word, the form PackedLane keeps. With H = 72, word
// 140 is colour 1, site 68, and goes to bit 4 of out[3].
std::vector<std::uint64_t> MultispinPacked::lane_words(int lane) const {
    checked(lane);
    const PackedLayout &l = layout_;
    std::vector<std::uint64_t> out(2 * static_cast<std::size_t>(l.chunks), 0);
    for (std::size_t f = 0; f < words_.size(); ++f) {
        const std::size_t c = f / l.H, site = f % l.H;
        out[c * l.chunks + site / 64] |= (words_[f] >> lane & 1u) << (site % 64);
    }
    return out;
}

void MultispinPacked::set_lane_words(int lane, const std::vector<std::uint64_t> &words) {
    checked(lane);
    const PackedLayout &l = layout_;
    // Checked before the first write, so the lane is never left half replaced.
    l.check_lane_words(words);
    const std::uint64_t bit = std::uint64_t{1} << lane;
    for (std::size_t f = 0; f < words_.size(); ++f) {
        const std::size_t c = f / l.H, site = f % l.H;
        const bool upward = words[c * l.chunks + site / 64] >> (site % 64) & 1u;
        words_[f] = upward ? words_[f] | bit : words_[f] & ~bit;
    }
}

void MultispinPacked::save_lane(int lane, ByteWriter &w) const {
    w.put(task(lane).sweeps_done);
    w.put_vector(lane_words(lane));
}

// Reads in the order save_lane() writes: sweep number, then words. Seed, temperature, field and
// couplings are not in the data, so the lane must already hold the matching task.
void MultispinPacked::restore_lane(int lane, ByteReader &r) {
    const auto sweeps = r.get<std::uint64_t>();
    const std::vector<std::uint64_t> words = r.get_vector<std::uint64_t>(2 * static_cast<std::size_t>(layout_.chunks));
    try {
        set_lane_words(lane, words);
    } catch (const std::invalid_argument &) {
        ByteReader::require(false, "the packed multispin words have spins set past the last site");
    }
    tasks_[lane].sweeps_done = sweeps;
}

void MultispinPacked::copy_lane(int lane, const MultispinPacked &from, int from_lane) {
    if (from.side() != side())
        throw std::invalid_argument("lanes move only between lattices of one side, got L = " +
                                    std::to_string(from.side()) + " into " + std::to_string(side()));
    // Task and words are taken by value before this lane is written, so from may be this same
    // lattice. set_lane_words() also checks the lane number before tasks_ is indexed with it.
    const Task t = from.task(from_lane);
    const bool on = from.active(from_lane);
    set_lane_words(lane, from.lane_words(from_lane));
    tasks_[lane] = t;
    active_mask_ = on ? active_mask_ | std::uint64_t{1} << lane : active_mask_ & ~(std::uint64_t{1} << lane);
    stale_ = true;
}

}  // namespace quenlat
