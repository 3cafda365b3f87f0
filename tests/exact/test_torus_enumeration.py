"""quenlat.exact.torus_enumeration against what is known of small tori: the
square torus of quenlat.exact.enumeration, a plain loop over configurations,
the gauge symmetry that maps an antiferromagnet on a bipartite torus onto the
ferromagnet, the ground states of the triangular antiferromagnet, and the
limit T -> infinity."""

import itertools
import math

import numpy as np
import pytest

from quenlat.exact.enumeration import enumerate_lattice
from quenlat.exact.lattice_geometry import torus_bonds, torus_sites, two_colouring
from quenlat.exact.torus_enumeration import enumerate_torus, ground_states
from quenlat.exact.wannier import triangular_ground_state_entropy

FIELDS = ("energy", "specific_heat", "magnetization", "abs_m", "m2", "susceptibility",
          "thermodynamic_susceptibility")


@pytest.mark.parametrize("T, h", [(1.0, 0.0), (2.269, 0.0), (3.5, 0.0), (1.5, 0.2), (2.0, -1.0)])
def test_square_torus_is_the_square_enumeration(T, h):
    got, want = enumerate_torus("square", 4, T, 1.0, h), enumerate_lattice(4, T, h)
    for name in FIELDS:
        # the square enumeration forms C and chi as <x^2> - <x>^2, which loses digits of a
        # small variance at low T; torus_enumeration centres x first (C within 1e-14 of a
        # 40-digit sum at T = 1)
        rel = 1e-9 if name in ("specific_heat", "susceptibility") else 1e-11
        assert getattr(got, name) == pytest.approx(getattr(want, name), rel=rel, abs=1e-13), name


def plain_sum(kind, L, T, J, h):
    """Boltzmann averages by a loop over configurations, bond by bond."""
    n, bonds, sign = torus_sites(kind, L), torus_bonds(kind, L), two_colouring(kind, L)
    rows = []
    for s in itertools.product((-1, 1), repeat=n):
        E = -sum(J[b.direction] * s[b.i] * s[b.j] for b in bonds) - h * sum(s)
        rows.append((E, sum(s) / n, 0.0 if sign is None else float(np.dot(sign, s)) / n))
    e0 = min(r[0] for r in rows)
    w = [math.exp(-(E - e0) / T) for E, _, _ in rows]
    avg = lambda f: sum(wi * f(*r) for wi, r in zip(w, rows)) / sum(w)  # noqa: E731
    e = avg(lambda E, m, ms: E)
    return dict(energy=e / n, specific_heat=(avg(lambda E, m, ms: E * E) - e * e) / (n * T * T),
                magnetization=avg(lambda E, m, ms: m), abs_m=avg(lambda E, m, ms: abs(m)),
                m2=avg(lambda E, m, ms: m * m), staggered_abs_m=avg(lambda E, m, ms: abs(ms)),
                staggered_m2=avg(lambda E, m, ms: ms * ms))


@pytest.mark.parametrize("kind, L, T, J, h", [
    ("honeycomb", 2, 1.3, (1.0, -0.5, 2.0), 0.3),
    ("square", 3, 2.0, (0.7, -1.2), -0.4),
    ("triangular", 3, 2.5, (-1.0, 0.5, 1.5), 0.1),
])
def test_against_a_plain_sum_over_configurations(kind, L, T, J, h):
    got = enumerate_torus(kind, L, T, J, h)
    want = plain_sum(kind, L, T, J, h)
    for name, value in want.items():
        if name.startswith("staggered") and got.staggered_m2 is None:
            continue
        assert getattr(got, name) == pytest.approx(value, rel=1e-10, abs=1e-13), name
    assert (got.staggered_m2 is None) == (kind != "honeycomb")


@pytest.mark.parametrize("kind, L, J, flipped", [
    ("square", 4, 1.0, -1.0),
    ("square", 4, (1.0, 0.5), (-1.0, 0.5)),  # flipping every other column flips Jx alone
    ("honeycomb", 3, (1.0, 0.5, 2.0), (-1.0, -0.5, -2.0)),
])
@pytest.mark.parametrize("T", [1.0, 2.0, 4.0])
def test_antiferromagnet_on_a_bipartite_torus_is_the_ferromagnet(kind, L, J, flipped, T):
    ferro, anti = enumerate_torus(kind, L, T, J), enumerate_torus(kind, L, T, flipped)
    assert anti.energy == pytest.approx(ferro.energy, rel=1e-12)
    assert anti.specific_heat == pytest.approx(ferro.specific_heat, rel=1e-10)
    if np.ndim(flipped) == 0 or all(j < 0 for j in flipped):
        # the sublattice flip exchanges m and the staggered m_s
        assert anti.staggered_abs_m == pytest.approx(ferro.abs_m, rel=1e-12)
        assert anti.staggered_m2 == pytest.approx(ferro.m2, rel=1e-12)
        assert anti.m2 == pytest.approx(ferro.staggered_m2, rel=1e-12)


def frustration_free_count(L):
    """Configurations of the L x L triangular torus with no elementary triangle
    all alike: the ground states of the antiferromagnet, counted from its faces."""
    up = [((c, r), (c + 1, r), (c, r + 1)) for r in range(L) for c in range(L)]
    down = [((c + 1, r), (c, r + 1), (c + 1, r + 1)) for r in range(L) for c in range(L)]
    faces = [[(y % L) * L + x % L for x, y in face] for face in up + down]
    return sum(all(len({s[i] for i in face}) == 2 for face in faces)
               for s in itertools.product((-1, 1), repeat=L * L))


def test_triangular_antiferromagnet_ground_states():
    # each triangle can hold at most two satisfied bonds: E0 = -|J| per site
    energy, count = ground_states("triangular", 3, -1.0)
    assert energy == -1.0
    assert count == frustration_free_count(3) > 2
    # the ferromagnet has its two
    assert ground_states("triangular", 3, 1.0) == (-3.0, 2)


def test_wannier_entropy():
    assert triangular_ground_state_entropy() == pytest.approx(0.323065947, abs=1e-9)


@pytest.mark.parametrize("kind, L, J, h", [
    ("square", 4, (1.0, -0.5), 0.3), ("triangular", 4, (-1.0, 0.5, 2.0), 0.0),
    ("triangular", 3, -1.0, 0.5), ("honeycomb", 3, (1.0, -2.0, 0.5), -0.2),
])
def test_infinite_temperature_limits(kind, L, J, h):
    # at beta = 0 the spins are independent: Var E = sum_b J_b^2 + N h^2, and <E> = -beta Var E to first order
    T = 1e7
    t = enumerate_torus(kind, L, T, J, h)
    n = t.sites
    var_per_site = sum(t.J[b.direction] ** 2 for b in torus_bonds(kind, L)) / n + h * h
    assert t.specific_heat * T * T == pytest.approx(var_per_site, rel=1e-5)
    assert t.energy * T == pytest.approx(-var_per_site, rel=1e-5)
    assert t.m2 == pytest.approx(1 / n, rel=1e-5)
    binomial_abs_m = sum(math.comb(n, k) * abs(2 * k - n) for k in range(n + 1)) / (n * 2 ** n)
    assert t.abs_m == pytest.approx(binomial_abs_m, rel=1e-5)
    assert t.thermodynamic_susceptibility * T == pytest.approx(1.0, rel=1e-5)


def test_refuses_tori_too_large_to_enumerate():
    with pytest.raises(ValueError, match="at most 20"):
        enumerate_torus("honeycomb", 4, 1.0)
