/*
 * Builds a periodic lattice of L by L cells from the table entry of its kind. The constructor
 * turns the bond rules into slots, fills a flat neighbour table with a matching coupling table,
 * and lists the bonds. It then settles a colouring in which bonded sites differ, and whether two
 * colours could do. Only the bonds' existence matters for the colours, not their couplings.
 */
#include "engine/lattice/lattice.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace quenlat {

namespace {

// A slot of a basis site: the bond of `direction` to basis site `to` of the
// cell (dc, dr) away.
struct Slot {
    int direction;
    int to;
    int dc;
    int dr;
};

// Each rule gives a slot at both ends, the second with its offset reversed: a rule from site 0 to
// itself at (1, 0) yields (1, 0) and (-1, 0). Equal slot counts are required because the neighbour
// table has one fixed row length.
std::vector<std::vector<Slot>> slots_of(const LatticeKind &kind) {
    std::vector<std::vector<Slot>> slots(kind.basis.size());
    for (std::size_t d = 0; d < kind.directions.size(); ++d) {
        const BondRule &b = kind.directions[d];
        slots[b.from].push_back({static_cast<int>(d), b.to, b.dc, b.dr});
        slots[b.to].push_back({static_cast<int>(d), b.from, -b.dc, -b.dr});
    }
    for (const auto &s : slots)
        if (s.size() != slots[0].size())
            throw std::logic_error(std::string("the ") + kind.name + " lattice's sites have different numbers of neighbours");
    return slots;
}

std::vector<double> couplings_per_direction(const LatticeKind &kind, const std::vector<double> &J) {
    const std::size_t nd = kind.directions.size();
    if (J.size() != 1 && J.size() != nd)
        throw std::invalid_argument(std::string("the ") + kind.name + " lattice takes one coupling or " +
                                    std::to_string(nd) + " (one per bond direction), got " + std::to_string(J.size()));
    for (double j : J)
        if (!std::isfinite(j)) throw std::invalid_argument("couplings must be finite numbers, got " + std::to_string(j));
    // A single coupling is repeated for every direction, so later code can index by direction.
    return J.size() == 1 ? std::vector<double>(nd, J[0]) : J;
}

// The remainder of a negative number is negative in C++: for x = -1 and L = 4, -1 + 4 gives 3.
int wrap(int x, int L) { return ((x % L) + L) % L; }

}  // namespace

// The initialiser of J_ reads kind_, so kind_ must be declared before J_ in the class.
Lattice::Lattice(const std::string &kind, int L, const std::vector<double> &couplings)
    : kind_(&lattice_kind(kind)), L_(L), N_(0), z_(0), J_(couplings_per_direction(*kind_, couplings)) {
    if (L < 2)
        throw std::invalid_argument("L = " + std::to_string(L) +
                                    " is too small: a torus needs at least 2 cells a side (L = 1 bonds a site to itself)");
    const auto slots = slots_of(*kind_);
    const int b = static_cast<int>(kind_->basis.size());
    z_ = static_cast<int>(slots[0].size());
    // Counted in 64 bits and checked before narrowing. With one site a cell and 4 neighbours, L =
    // 40000 has 1.6e9 sites, which fit an int, but 6.4e9 table entries, which do not.
    const std::int64_t sites = std::int64_t{L} * L * b;
    if (sites * z_ > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("L = " + std::to_string(L) + " is too large for the " + kind_->name +
                                    " lattice: its neighbour table would pass 2^31 entries");
    N_ = static_cast<int>(sites);

    // Sites are numbered row by row, the basis sites of a cell together. With L = 4 and b = 2,
    // site 1 of cell (1, 2) is (2 * 4 + 1) * 2 + 1 = 19.
    auto site = [&](int c, int r, int s) { return static_cast<std::int32_t>((wrap(r, L) * L + wrap(c, L)) * b + s); };
    neighbours_.resize(static_cast<std::size_t>(N_) * z_);
    slot_couplings_.resize(neighbours_.size());
    bonds_.reserve(static_cast<std::size_t>(L) * L * kind_->directions.size());
    colours_.resize(N_);
    bool sublattices_proper = true;
    for (int r = 0; r < L; ++r)
        for (int c = 0; c < L; ++c) {
            for (int s = 0; s < b; ++s) {
                const std::int32_t i = site(c, r, s);
                for (int k = 0; k < z_; ++k) {
                    const Slot &slot = slots[s][k];
                    // Both tables share the index i * z_ + k, so a neighbour and its coupling are
                    // found together.
                    neighbours_[static_cast<std::size_t>(i) * z_ + k] = site(c + slot.dc, r + slot.dr, slot.to);
                    slot_couplings_[static_cast<std::size_t>(i) * z_ + k] = J_[slot.direction];
                }
                colours_[i] = static_cast<std::int8_t>(sublattice(*kind_, c, r, s));
            }
            // Each bond is listed once, from the cell whose rule makes it, while the neighbour
            // table holds it from both ends.
            for (std::size_t d = 0; d < kind_->directions.size(); ++d) {
                const BondRule &rule = kind_->directions[d];
                bonds_.push_back({site(c, r, rule.from), site(c + rule.dc, r + rule.dr, rule.to), static_cast<int>(d)});
            }
        }
    // Checked only after the loops, since a bond may lead to a site whose colour was not yet set.
    for (const Bond &bond : bonds_) sublattices_proper = sublattices_proper && colours_[bond.from] != colours_[bond.to];
    colour_count_ = kind_->colours;
    if (!sublattices_proper) {
        // sides the sublattices do not fit (an odd square, a triangular side
        // not divisible by 3): each site the smallest colour its earlier
        // neighbours leave, at most z + 1 colours
        colour_count_ = 0;
        for (int i = 0; i < N_; ++i) {
            std::uint32_t used = 0;
            for (int k = 0; k < z_; ++k) {
                const std::int32_t j = neighbour(i, k);
                // Later sites still hold their sublattice colours, which must not count; they will
                // avoid this site's colour at their own turn.
                if (j < i) used |= 1u << colours_[j];
            }
            int colour = 0;
            while (used & (1u << colour)) ++colour;
            colours_[i] = static_cast<std::int8_t>(colour);
            colour_count_ = std::max(colour_count_, colour + 1);
        }
    }
    // a torus is bipartite exactly when some two-colouring is proper; where
    // the sublattices are not one, look for one outward from each site
    bipartite_ = sublattices_proper && colour_count_ == 2;
    if (!bipartite_) {
        std::vector<std::int8_t> side(N_, -1);
        std::vector<std::int32_t> queue;
        bipartite_ = true;
        // Restarting from each unvisited site covers lattices that fall into separate parts.
        for (int start = 0; start < N_ && bipartite_; ++start) {
            if (side[start] >= 0) continue;
            side[start] = 0;
            queue.assign(1, start);
            for (std::size_t q = 0; q < queue.size() && bipartite_; ++q) {
                const std::int32_t i = queue[q];
                for (int k = 0; k < z_; ++k) {
                    const std::int32_t j = neighbour(i, k);
                    if (side[j] < 0) {
                        side[j] = static_cast<std::int8_t>(1 - side[i]);
                        queue.push_back(j);
                    } else if (side[j] == side[i]) {
                        // Two neighbours on one side close an odd loop. On a square lattice with L
                        // = 3, sites 1 and 2 both get side 1 from site 0, yet share a bond.
                        bipartite_ = false;
                        break;
                    }
                }
            }
        }
    }
}

// Bounds the size of the energy per site as long as no bond term exceeds |J| and no field term
// |h|. One site a cell, two directions with J = 1 and h = 0.5 give 2.5.
double Lattice::energy_bound(double h) const {
    // every bond is one of its cell's directions: sum |J| over directions per cell, over b sites
    double per_cell = 0.0;
    for (double j : J_) per_cell += std::fabs(j);
    return per_cell / static_cast<double>(kind_->basis.size()) + std::fabs(h);
}

}  // namespace quenlat
