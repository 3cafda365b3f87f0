// PackedLane: the seed's start, the chunks updated from windows of the other
// colour by multispin's block kernel, totals by popcount and the configuration
// in and out.
#include "engine/algorithms/multispin_packed_lane.hpp"

#include <bitset>
#include <stdexcept>
#include <string>

#include "engine/algorithms/configuration_check.hpp"
#include "engine/algorithms/multispin_block.hpp"
#include "engine/algorithms/multispin_packed_stream.hpp"

namespace quenlat {

namespace {

std::int64_t ones(std::uint64_t w) { return static_cast<std::int64_t>(std::bitset<64>(w).count()); }

}  // namespace

// Chunk g of colour c is word c * chunks + g in words_ and in the three masks. The masks depend on
// the lattice alone, so they are built once here and only read afterwards.
PackedLane::PackedLane(int L, std::uint64_t seed, double T, double h, const SquareCouplings &J)
    : layout_(checked_packed_side(L)), seed_(seed), classes_(T, h, J) {
    const PackedLayout &l = layout_;
    const std::size_t n = 2 * static_cast<std::size_t>(l.chunks);
    words_.assign(n, 0);
    right_.assign(n, 0), first_.assign(n, 0), last_.assign(n, 0);
    for (int c = 0; c < 2; ++c)
        for (int f = 0; f < l.H; ++f) {
            const int i = f / l.M, k = f % l.M;
            const std::size_t w = static_cast<std::size_t>(c) * l.chunks + f / 64;
            const std::uint64_t bit = std::uint64_t{1} << (f % 64);
            // Site k of row i and colour c sits in column 2k + p with p = (i + c) & 1. Its
            // neighbour at the same index k is the other column of the pair; the remaining one is
            // at k + 1 for p = 1 and at k - 1 for p = 0.
            if ((i + c) & 1) right_[w] |= bit;
            if (k == 0) first_[w] |= bit;
            if (k == l.M - 1) last_[w] |= bit;
        }
    // The mask keeps the bits past the last site at 0. spin_sum() counts whole words and relies on
    // this.
    for (int c = 0; c < 2; ++c)
        for (int g = 0; g < l.chunks; ++g)
            words_[static_cast<std::size_t>(c) * l.chunks + g] =
                packed_initial_word(seed, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(g)) &
                l.chunk_used(g);
}


std::uint64_t PackedLane::window(int c, std::int64_t o) const {
    const std::int64_t H = layout_.H;
    const std::uint64_t *w = words_.data() + static_cast<std::size_t>(c) * layout_.chunks;
    o = o < 0 ? o + H : o >= H ? o - H : o;  // the neighbours' offsets lie within one H of [0, H)
    // The window is longer than the colour here, so it would wrap more than once. With H = 8 and o
    // = 6 the bits come from sites 6, 7, 0, 1 .. 5, and bits 8 to 63 stay 0.
    if (H < 64) {  // a colour of one partial chunk: bit by bit
        std::uint64_t v = 0;
        for (std::int64_t e = 0; e < H; ++e) v |= (w[0] >> ((o + e) % H) & 1u) << e;
        return v;
    }
    // n bits from p, p + n <= H, out of at most two words.
    const auto read = [&](std::int64_t p, std::int64_t n) {
        const std::int64_t a = p / 64, s = p % 64;
        std::uint64_t v = w[a] >> s;
        // A shift by 64 is undefined, hence the test of s. The bound on a + 1 keeps the read
        // inside this colour; in its last word p + n <= H means that w[a] already holds all n
        // bits.
        if (s != 0 && a + 1 < layout_.chunks) v |= w[a + 1] << (64 - s);
        return n == 64 ? v : v & ((std::uint64_t{1} << n) - 1);
    };
    // head is the number of sites left before the colour ends. For H = 72 and o = 64 it is 8: bits
    // 0 to 7 are sites 64 to 71, and bits 8 to 63 are sites 0 to 55.
    const std::int64_t head = H - o < 64 ? H - o : 64;
    return head == 64 ? read(o, 64) : read(o, head) | read(0, 64 - head) << head;
}

// Reads only the other colour, so the result does not change while chunks of colour c are being
// updated. In a partial last chunk the bits past the last site are wrapped spins, not 0, so users
// must apply chunk_used().
PackedLane::Around PackedLane::around(int c, int g) const {
    const PackedLayout &l = layout_;
    const int other = 1 - c;
    const std::size_t at = static_cast<std::size_t>(c) * l.chunks + g;
    const std::int64_t f = 64 * static_cast<std::int64_t>(g);
    const std::uint64_t right = right_[at], row_first = first_[at], row_last = last_[at];
    // A row is M bits, so the rows above and below are windows shifted by M. The side word joins
    // four disjoint cases that together cover every bit: at a row's start k - 1 becomes k - 1 + M,
    // at its end k + 1 becomes k + 1 - M. For L = 4, site 0 of colour 0 (column 0) gets index 0 -
    // 1 + 2 = 1, which is column 3.
    return {window(other, f - l.M), window(other, f + l.M), window(other, f),
            (window(other, f - 1) & ~right & ~row_first) | (window(other, f - 1 + l.M) & ~right & row_first) |
                (window(other, f + 1) & right & ~row_last) | (window(other, f + 1 - l.M) & right & row_last)};
}

// The stream's counter word 1 is kPackedTag + 16 c + q, which is multispin's
// 16 c' + q for the colour c' = kPackedTag / 16 + c: multispin's block kernel
// makes the same draws and decisions for the chunks as for its words.
void PackedLane::update_block(int c, int first, std::uint64_t sweep) {
    const PackedLayout &l = layout_;
    // Value-initialised, so entries past the colour's last chunk have used = 0 when the block is
    // cut short.
    MultispinBlock b{};
    b.first = static_cast<std::uint32_t>(first);
    const int end = first + kBlockWords < l.chunks ? first + kBlockWords : l.chunks;
    for (int g = first; g < end; ++g) {
        const int k = g - first;
        const Around n = around(c, g);
        b.spins[k] = words_[static_cast<std::size_t>(c) * l.chunks + g];
        b.up[k] = n.up, b.down[k] = n.down, b.same[k] = n.same, b.side[k] = n.side;
        b.used[k] = l.chunk_used(g);
    }
    std::uint64_t flip[kBlockWords];
    multispin_block_flips(b, classes_, seed_, sweep, (kPackedTag >> 4) + static_cast<std::uint32_t>(c), flip);
    // A set flip bit inverts the spin. Entries of flip past end are not applied, as they have no
    // word in this colour.
    for (int g = first; g < end; ++g) words_[static_cast<std::size_t>(c) * l.chunks + g] ^= flip[g - first];
}

void PackedLane::sweep(std::int64_t n) {
    if (n < 0) throw std::invalid_argument("n_sweeps must be >= 0, got " + std::to_string(n));
    // The sweep number enters the draws and advances once per full sweep, so sweep(2) gives the
    // same result as sweep(1) twice. Colour 0 is finished first because colour 1 must see its new
    // spins.
    for (std::int64_t k = 0; k < n; ++k, ++sweeps_done)
        for (int c = 0; c < 2; ++c)
            for (int g = 0; g < layout_.chunks; g += kBlockWords) update_block(c, g, sweeps_done);
}

std::int64_t PackedLane::spin_sum() const {
    std::int64_t up = 0;
    for (const std::uint64_t w : words_) up += ones(w);
    return 2 * up - static_cast<std::int64_t>(layout_.L) * layout_.L;
}

std::int64_t PackedLane::bond_sum() const {
    const BondSums b = bond_sums();
    return b.x + b.y;
}

// Every bond has one end of colour 0: its anti-aligned neighbours counted,
// each direction's N bonds apart.
BondSums PackedLane::bond_sums() const {
    const PackedLayout &l = layout_;
    std::int64_t anti_x = 0, anti_y = 0;
    for (int g = 0; g < l.chunks; ++g) {
        const std::uint64_t x = words_[g], used = l.chunk_used(g);
        const Around n = around(0, g);
        // The mask drops the wrapped bits that around() leaves past the last site, which would
        // otherwise count as bonds.
        anti_y += ones((x ^ n.up) & used) + ones((x ^ n.down) & used);
        anti_x += ones((x ^ n.same) & used) + ones((x ^ n.side) & used);
    }
    const std::int64_t bonds = static_cast<std::int64_t>(l.L) * l.L;
    // An aligned bond adds +1 and an anti-aligned one -1, so the sum is the number of bonds less
    // twice the anti-aligned ones: 16 bonds with 5 anti-aligned give 6.
    return {bonds - 2 * anti_x, bonds - 2 * anti_y};
}

void PackedLane::copy_configuration(std::int8_t *out) const {
    const PackedLayout &l = layout_;
    for (int i = 0; i < l.L; ++i)
        for (int j = 0; j < l.L; ++j) {
            const int c = (i + j) & 1, f = i * l.M + j / 2;
            out[static_cast<std::size_t>(i) * l.L + j] =
                (words_[static_cast<std::size_t>(c) * l.chunks + f / 64] >> (f % 64) & 1u) ? 1 : -1;
        }
}

void PackedLane::set_configuration(const std::vector<std::int8_t> &spins) {
    const PackedLayout &l = layout_;
    check_configuration(spins, l.L);
    // Starting from 0 leaves both the -1 spins and the bits past the last site clear.
    std::vector<std::uint64_t> w(words_.size(), 0);
    for (int i = 0; i < l.L; ++i)
        for (int j = 0; j < l.L; ++j) {
            const int c = (i + j) & 1, f = i * l.M + j / 2;
            if (spins[static_cast<std::size_t>(i) * l.L + j] == 1)
                w[static_cast<std::size_t>(c) * l.chunks + f / 64] |= std::uint64_t{1} << (f % 64);
        }
    words_ = w;
}

void PackedLane::set_words(const std::vector<std::uint64_t> &words) {
    // The check comes before the assignment, so rejected words leave the spins as they were.
    layout_.check_lane_words(words);
    words_ = words;
}

void PackedLane::save(ByteWriter &w) const {
    w.put(sweeps_done);
    w.put_vector(words_);
}

void PackedLane::restore(ByteReader &r) {
    const auto sweeps = r.get<std::uint64_t>();
    const std::vector<std::uint64_t> words = r.get_vector<std::uint64_t>(words_.size());
    // A bad word is reported through the reader, like other malformed saved data. sweeps_done is
    // set only after the words are accepted.
    try {
        set_words(words);
    } catch (const std::invalid_argument &) {
        ByteReader::require(false, "the packed multispin words have spins set past the last site");
    }
    sweeps_done = sweeps;
}

}  // namespace quenlat
