// Where a lattice's sites are in the plane, for the Fourier measurement and
// the correlation function: positions, the shortest wave vectors of the
// torus, and minimum-image distances grouped into shells.
#pragma once

#include <vector>

#include "engine/lattice/lattice.hpp"

namespace quenlat {

// Position of every site, bond length 1 (a1, a2 and the basis of its kind).
std::vector<Vec2> site_positions(const Lattice &lattice);

// The shortest nonzero wave vectors k of the torus (exp(i k.x) periodic in
// L a1 and L a2), one of each pair +-k: the square's two, three on the others.
std::vector<Vec2> shortest_wave_vectors(const Lattice &lattice);

// The distance of every site from `site` to its nearest image on the torus.
std::vector<double> minimum_image_distances(const Lattice &lattice, int site);

// Distances from `site` in shells: the distinct distances, ascending (0
// first), and for every site the index of its shell.
struct DistanceShells {
    std::vector<double> radius;
    std::vector<int> shell_of_site;
};
DistanceShells distance_shells(const Lattice &lattice, int site);

}  // namespace quenlat
