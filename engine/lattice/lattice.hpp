// A lattice of one kind on a torus of L x L unit cells, with its couplings:
// the sites, the bonds by direction, and flat tables of neighbours and
// couplings per (site, slot) for the hot loops.
//
// Site index (r * L + c) * b + s for basis site s of cell (c, r), b sites a
// cell. A site's slots follow the directions in order, the bond leaving it
// before the bond arriving: the square's are right, left, down, up as in
// model/torus.hpp, the honeycomb's one per direction.
//
// Every bond of the infinite lattice is folded onto the torus, so each site
// has exactly z slots; on the smallest tori two slots may hold the same
// neighbour (L = 2: the square's right and left are one site, joined by two
// bonds), as they do in model/. L = 1 is refused: it would bond a site to itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/lattice/lattice_kind.hpp"

namespace quenlat {

struct Bond {
    std::int32_t from;
    std::int32_t to;
    int direction;
};

class Lattice {
public:
    // couplings: one for every bond, or one per bond direction.
    // std::invalid_argument for an unknown kind, a side below 2 or too large
    // for 32-bit indices, or couplings of the wrong count or not finite.
    Lattice(const std::string &kind, int L, const std::vector<double> &couplings);

    const LatticeKind &kind() const { return *kind_; }
    int side() const { return L_; }
    int sites() const { return N_; }
    int coordination() const { return z_; }
    int direction_count() const { return static_cast<int>(J_.size()); }
    const std::vector<double> &couplings() const { return J_; }  // per direction

    std::int32_t neighbour(int site, int slot) const { return neighbours_[static_cast<std::size_t>(site) * z_ + slot]; }
    double coupling(int site, int slot) const { return slot_couplings_[static_cast<std::size_t>(site) * z_ + slot]; }
    const std::vector<std::int32_t> &neighbour_table() const { return neighbours_; }  // N x z
    const std::vector<double> &coupling_table() const { return slot_couplings_; }    // N x z
    const std::vector<Bond> &bonds() const { return bonds_; }  // each bond once, N z / 2

    // A proper colouring (no bond joins two sites of one colour): the kind's
    // sublattices where the side allows them, else a greedy colouring.
    const std::vector<std::int8_t> &colours() const { return colours_; }
    int colour_count() const { return colour_count_; }
    bool bipartite() const { return bipartite_; }

    // The largest |E| / N any configuration reaches: bonds' |J| per site + |h|.
    double energy_bound(double h) const;
    // Exact T_c of the infinite lattice with these couplings (lattice_kind.hpp).
    double critical_temperature() const { return kind_->critical_temperature(J_); }

private:
    const LatticeKind *kind_;
    int L_;
    int N_;
    int z_;
    std::vector<double> J_;
    std::vector<std::int32_t> neighbours_;
    std::vector<double> slot_couplings_;
    std::vector<Bond> bonds_;
    std::vector<std::int8_t> colours_;
    int colour_count_ = 0;
    bool bipartite_ = false;
};

}  // namespace quenlat
