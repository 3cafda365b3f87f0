#include "engine/lattice/lattice_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quenlat {

namespace {

struct Place {
    int c;
    int r;
    int s;
};

Place place_of(const Lattice &lattice, int site) {
    const int b = static_cast<int>(lattice.kind().basis.size());
    const int cell = site / b;
    return {cell % lattice.side(), cell / lattice.side(), site % b};
}

Vec2 at(const LatticeKind &k, double c, double r, const Vec2 &offset) {
    return {c * k.a1.x + r * k.a2.x + offset.x, c * k.a1.y + r * k.a2.y + offset.y};
}

double length(const Vec2 &v) { return std::hypot(v.x, v.y); }

}  // namespace

std::vector<Vec2> site_positions(const Lattice &lattice) {
    std::vector<Vec2> p(lattice.sites());
    for (int i = 0; i < lattice.sites(); ++i) {
        const Place q = place_of(lattice, i);
        p[i] = at(lattice.kind(), q.c, q.r, lattice.kind().basis[q.s]);
    }
    return p;
}

std::vector<Vec2> shortest_wave_vectors(const Lattice &lattice) {
    const LatticeKind &k = lattice.kind();
    // reciprocal vectors, a_i . b_j = 2 pi delta_ij; the torus allows (m1 b1 + m2 b2) / L
    const double scale = 2.0 * M_PI / ((k.a1.x * k.a2.y - k.a1.y * k.a2.x) * lattice.side());
    const Vec2 b1{scale * k.a2.y, -scale * k.a2.x};
    const Vec2 b2{-scale * k.a1.y, scale * k.a1.x};
    std::vector<Vec2> found;
    double shortest = INFINITY;
    // the kinds' bases are reduced (angles of 60 or 90 degrees): the shortest
    // vectors have |m| <= 1; one of each pair +-k, the first nonzero m positive
    for (int m1 = 0; m1 <= 1; ++m1)
        for (int m2 = -1; m2 <= 1; ++m2) {
            if (m1 == 0 && m2 <= 0) continue;
            const Vec2 v{m1 * b1.x + m2 * b2.x, m1 * b1.y + m2 * b2.y};
            const double len = length(v);
            if (len < shortest * (1.0 - 1e-12)) {
                shortest = len;
                found.clear();
            }
            if (len <= shortest * (1.0 + 1e-12)) found.push_back(v);
        }
    return found;
}

std::vector<double> minimum_image_distances(const Lattice &lattice, int site) {
    const LatticeKind &k = lattice.kind();
    const int L = lattice.side();
    const Place from = place_of(lattice, site);
    std::vector<double> d(lattice.sites());
    for (int i = 0; i < lattice.sites(); ++i) {
        const Place to = place_of(lattice, i);
        const int dc = ((to.c - from.c) % L + L) % L;
        const int dr = ((to.r - from.r) % L + L) % L;
        const Vec2 offset{k.basis[to.s].x - k.basis[from.s].x, k.basis[to.s].y - k.basis[from.s].y};
        double best = INFINITY;
        // dc, dr in [0, L): the nearest image is among the shifts by -2L .. L
        for (int n1 = -2; n1 <= 1; ++n1)
            for (int n2 = -2; n2 <= 1; ++n2)
                best = std::min(best, length(at(k, dc + n1 * L, dr + n2 * L, offset)));
        d[i] = best;
    }
    return d;
}

DistanceShells distance_shells(const Lattice &lattice, int site) {
    const std::vector<double> d = minimum_image_distances(lattice, site);
    std::vector<int> order(d.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return d[a] < d[b]; });
    DistanceShells shells;
    shells.shell_of_site.resize(d.size());
    for (int i : order) {
        // one shell for distances equal but for rounding in the positions
        if (shells.radius.empty() || d[i] > shells.radius.back() + 1e-9 * (1.0 + d[i])) shells.radius.push_back(d[i]);
        shells.shell_of_site[i] = static_cast<int>(shells.radius.size()) - 1;
    }
    return shells;
}

}  // namespace quenlat
