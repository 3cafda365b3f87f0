"""quenlat._engine.Lattice against the geometry built from points in the plane
(quenlat.exact.lattice_geometry): the same bonds with the same couplings,
positions, colourings, bipartiteness, wave vectors and distances, on tori
down to L = 2, where two slots may hold one neighbour."""

import math
from collections import Counter

import numpy as np
import pytest

from conftest import engine
from quenlat.exact import critical, lattice_geometry as geometry
from quenlat.exact.torus_enumeration import ground_states

# distinct couplings, so that a bond given the wrong direction shows
COUPLINGS = {"square": (0.75, -1.5), "triangular": (1.0, -0.5, 2.25), "honeycomb": (-1.0, 0.25, 1.75)}
TORI = [(kind, L) for kind in COUPLINGS for L in (2, 3, 4, 5, 6)]


def directed_bonds_of_engine(lat):
    """Every (site, neighbour, coupling) of the tables, a bond once from each end."""
    n, z = lat.neighbours.shape
    return Counter(zip(np.repeat(np.arange(n), z).tolist(), lat.neighbours.ravel().tolist(),
                       lat.couplings.ravel().tolist()))


def directed_bonds_of_geometry(kind, L, J):
    bonds = Counter()
    for b in geometry.torus_bonds(kind, L):
        bonds[(b.i, b.j, J[b.direction])] += 1
        bonds[(b.j, b.i, J[b.direction])] += 1
    return bonds


@pytest.mark.parametrize("kind, L", TORI)
def test_tables_hold_the_bonds_of_the_plane(kind, L):
    J = COUPLINGS[kind]
    lat = engine.Lattice(kind, L, J)
    assert lat.sites == geometry.torus_sites(kind, L) == L * L * (2 if kind == "honeycomb" else 1)
    assert lat.J == J and lat.neighbours.shape == lat.couplings.shape == (lat.sites, lat.coordination)
    assert directed_bonds_of_engine(lat) == directed_bonds_of_geometry(kind, L, J)
    # the bond list: each bond of the plane once, with its direction
    assert Counter(map(tuple, lat.bonds.tolist())) == Counter(
        (b.i, b.j, b.direction) for b in geometry.torus_bonds(kind, L))
    np.testing.assert_allclose(lat.positions, geometry.site_positions(kind, L), atol=1e-12)
    colours = lat.colours
    assert all(colours[b.i] != colours[b.j] for b in geometry.torus_bonds(kind, L))
    assert set(colours.tolist()) == set(range(lat.colour_count))
    assert lat.bipartite == (geometry.two_colouring(kind, L) is not None)


@pytest.mark.parametrize("kind, L, expected", [
    ("square", 2, True), ("square", 5, False), ("square", 6, True),
    ("triangular", 3, False), ("triangular", 6, False), ("honeycomb", 3, True), ("honeycomb", 4, True),
])
def test_bipartite_and_the_sublattice_colours(kind, L, expected):
    lat = engine.Lattice(kind, L)
    assert lat.bipartite is expected
    if kind == "triangular" and L % 3 == 0:
        assert lat.colour_count == 3
    elif expected:
        assert lat.colour_count == 2 and np.bincount(lat.colours).tolist() == [lat.sites // 2] * 2


def test_small_torus_keeps_every_bond():
    # L = 2: right and left are one site, joined by two bonds, as on the model's torus
    lat = engine.Lattice("square", 2, (1.0, 3.0))
    assert lat.neighbours[0].tolist() == [1, 1, 2, 2]
    assert lat.couplings[0].tolist() == [1.0, 1.0, 3.0, 3.0]


@pytest.mark.parametrize("kind, L", [("square", 6), ("triangular", 6), ("honeycomb", 4)])
def test_shortest_wave_vectors_and_distance_shells(kind, L):
    lat = engine.Lattice(kind, L)
    g = geometry.GEOMETRIES[kind]
    # every allowed k is (m1 b1 + m2 b2) / L: exp(i k . L a) = 1 for both periods
    for k in lat.k_min:
        for a in (g.a1, g.a2):
            phase = L * float(np.dot(k, a)) / (2 * math.pi)
            assert phase == pytest.approx(round(phase), abs=1e-12)
    lengths = np.hypot(*lat.k_min.T)
    assert lat.k_min.shape == ((2, 2) if kind == "square" else (3, 2))
    # square: 2 pi / L; triangular and honeycomb: 4 pi / (sqrt 3 |a| L)
    a = math.hypot(*g.a1)
    want = 2 * math.pi / L if kind == "square" else 4 * math.pi / (math.sqrt(3) * a * L)
    np.testing.assert_allclose(lengths, want, rtol=1e-12)
    # the nearest neighbours are the shell at distance 1, and nothing is farther than half the torus
    d = lat.distances(0)
    radii, shell = lat.distance_shells(0)
    assert radii[0] == 0.0 and radii[1] == pytest.approx(1.0) and np.all(np.diff(radii) > 1e-9)
    np.testing.assert_allclose(radii[shell], d, atol=1e-9)
    assert sorted(np.flatnonzero(shell == 1).tolist()) == sorted(set(lat.neighbours[0].tolist()))
    assert d.max() <= L * a / math.sqrt(2) + 1e-9
    # minimum image: every site's distance is the shortest over the lattice's periods
    pos = lat.positions
    shifts = [m * L * np.array(g.a1) + n * L * np.array(g.a2) for m in (-1, 0, 1) for n in (-1, 0, 1)]
    brute = np.min([np.hypot(*(pos - pos[0] + s).T) for s in shifts], axis=0)
    np.testing.assert_allclose(d, brute, atol=1e-12)


@pytest.mark.parametrize("kind, J", [
    ("square", 1.0), ("square", (1.0, 0.3)), ("square", (-1.0, 2.0)), ("square", (1.0, 0.0)),
    ("square", (2.0, 0.01)), ("honeycomb", (1.0, 0.7, 60.0)), ("triangular", (300.0, 1e-6, 0.0)),
    ("triangular", 1.0), ("triangular", (1.0, 2.0, 0.5)), ("triangular", (-1.0, -2.0, 0.5)),
    ("triangular", (1.0, 0.0, -1.0)), ("triangular", -1.0), ("triangular", (-1.0, -2.0, -0.5)),
    ("honeycomb", 1.0), ("honeycomb", (0.3, -1.0, 2.0)), ("honeycomb", -1.0), ("honeycomb", (1.0, 1.0, 0.0)),
])
def test_critical_temperature_matches_the_independent_formulas(kind, J):
    got, want = engine.Lattice(kind, 4, J).critical_temperature, critical.critical_temperature(kind, J)
    if math.isnan(want):
        assert math.isnan(got)
    else:
        assert got == pytest.approx(want, rel=1e-13, abs=0.0)


# reached: some configuration satisfies every bond with every spin along h,
# for the couplings or for their negatives (the highest energy)
@pytest.mark.parametrize("kind, L, J, h, reached", [
    ("square", 4, (1.0, 2.0), 0.5, True), ("square", 4, (1.0, -2.0), 0.0, True),
    ("square", 4, (1.0, -2.0), 0.5, False), ("triangular", 3, (1.0, 2.0, 0.5), 0.25, True),
    ("triangular", 3, -1.0, 0.0, True), ("triangular", 3, (1.0, -2.0, 0.5), 0.5, False),
    ("honeycomb", 3, (1.0, 2.0, 0.5), 1.0, True), ("honeycomb", 3, (1.0, -2.0, 0.5), -1.0, False),
])
def test_energy_bound_is_the_largest_energy_of_any_configuration(kind, L, J, h, reached):
    bound = engine.Lattice(kind, L, J).energy_bound(h)
    # max |E| / N over configurations: the lowest energy of the couplings and of their negatives
    lowest = ground_states(kind, L, J, h)[0]
    highest = -ground_states(kind, L, tuple(-np.atleast_1d(J)), -h)[0]
    largest = max(-lowest, highest)
    if reached:
        assert largest == pytest.approx(bound, rel=1e-14)
    else:
        assert largest < bound - 0.1


@pytest.mark.parametrize("args, error, words", [
    (("kagome", 4), ValueError, "unknown lattice 'kagome'"),
    (("square", 1), ValueError, "L = 1 is too small"),
    (("square", 100000), ValueError, "too large"),
    (("square", 4, (1.0, 2.0, 3.0)), ValueError, "one coupling or 2"),
    (("honeycomb", 4, (1.0, math.nan, 1.0)), ValueError, "finite"),
    (("square", 4, "strong"), TypeError, "J must be a number"),
])
def test_refusals_say_what_was_wrong(args, error, words):
    with pytest.raises(error, match=words):
        engine.Lattice(*args)


def test_kinds_are_listed_with_their_shape():
    assert {name: (d["directions"], d["basis_sites"], d["coordination"]) for name, d in engine.LATTICES.items()} == {
        "square": (2, 1, 4), "triangular": (3, 1, 6), "honeycomb": (3, 2, 3)}
    assert set(engine.LATTICES) == set(geometry.GEOMETRIES)
