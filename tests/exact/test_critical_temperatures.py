"""quenlat.exact.critical against the literature's critical temperatures and
the symmetries of the criteria."""

import math

import pytest

from quenlat.exact.critical import critical_temperature
from quenlat.exact.onsager import T_C


@pytest.mark.parametrize("kind, J, literature", [
    ("square", 1.0, 2.269185314),       # 2 / ln(1 + sqrt 2), Onsager
    ("triangular", 1.0, 3.640956907),   # 4 / ln 3, Houtappel
    ("honeycomb", 1.0, 1.518651435),    # 2 / ln(2 + sqrt 3), Houtappel
    ("square", -1.0, 2.269185314),      # antiferromagnets of bipartite lattices: gauge symmetry
    ("honeycomb", -1.0, 1.518651435),
    ("square", 2.5, 2.5 * 2.269185314),  # T_c scales with J
])
def test_literature_values(kind, J, literature):
    assert critical_temperature(kind, J) == pytest.approx(literature, rel=1e-9)


def test_square_is_onsagers():
    assert critical_temperature("square") == pytest.approx(T_C, rel=1e-14)


@pytest.mark.parametrize("J", [(1.0, 0.3), (2.0, 0.01), (0.5, 4.0)])
def test_anisotropic_square_satisfies_its_criterion(J):
    T = critical_temperature("square", J)
    assert math.sinh(2 * J[0] / T) * math.sinh(2 * J[1] / T) == pytest.approx(1.0, rel=1e-12)
    assert critical_temperature("square", J[::-1]) == pytest.approx(T, rel=1e-14)
    # weaker coupling in one direction: below the isotropic lattice of the stronger one
    assert T < critical_temperature("square", max(J))


def test_lattices_that_reduce_to_others():
    # a triangular lattice without its third bonds is a square lattice, whatever the signs
    assert critical_temperature("triangular", (1.0, -0.4, 0.0)) == pytest.approx(
        critical_temperature("square", (1.0, 0.4)), rel=1e-13)
    # honeycomb with one strong bond direction: each dimer one spin on a square lattice
    assert critical_temperature("honeycomb", (1.0, 0.7, 60.0)) == pytest.approx(
        critical_temperature("square", (1.0, 0.7)), rel=1e-9)
    # chains order only at T = 0
    assert critical_temperature("square", (1.0, 0.0)) == 0.0
    assert critical_temperature("honeycomb", (1.0, 1.0, 0.0)) == 0.0


def test_triangular_antiferromagnets():
    assert critical_temperature("triangular", -1.0) == 0.0  # Wannier: disordered down to T = 0
    # two antiferromagnetic directions: flipping every other row makes them ferromagnetic
    assert critical_temperature("triangular", (-1.0, -2.0, 0.5)) == pytest.approx(
        critical_temperature("triangular", (1.0, 2.0, 0.5)), rel=1e-14)
    assert math.isnan(critical_temperature("triangular", (-1.0, -2.0, -0.5)))  # not known here


def test_refusals():
    with pytest.raises(ValueError, match="unknown lattice"):
        critical_temperature("kagome")
    with pytest.raises(ValueError, match="one coupling or 3"):
        critical_temperature("honeycomb", (1.0, 2.0))
