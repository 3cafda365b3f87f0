"""Curves reweighted from sweeps with couplings other than J = 1 against exact
values: Kaufman's torus with Jx != Jy (bond sums kept per direction), the
enumerated triangular torus with one weaker direction, and the enumerated
honeycomb antiferromagnet (one coupling, J = -1); the same curves again from
the stored timeseries.h5."""

import numpy as np
import pytest

from pkg_support import needs_engine

pytestmark = needs_engine

import quenlat  # noqa: E402
from quenlat.exact.critical import critical_temperature  # noqa: E402
from quenlat.exact.kaufman import finite_lattice  # noqa: E402
from quenlat.exact.torus_enumeration import enumerate_torus  # noqa: E402

Z_MAX = 4.5
"""|z| beyond which a value disagrees: about 1 in 10^5 for a normal deviate."""


def kaufman(L, T, J):
    exact = finite_lattice(L, T, J)
    return {"energy_per_site": exact.energy, "specific_heat": exact.specific_heat}


def enumerated(kind):
    def values(L, T, J):
        exact = enumerate_torus(kind, L, T, J)
        return {"energy_per_site": exact.energy, "specific_heat": exact.specific_heat,
                "abs_magnetization": exact.abs_m, "susceptibility": exact.susceptibility}
    return values


# lattice, L, J, algorithm, exact values, columns of the bond sums
CASES = [
    ("square", 8, (1.0, 0.5), "wolff", kaufman, 2),
    ("triangular", 4, (1.0, 1.0, 0.5), "metropolis", enumerated("triangular"), 3),
    ("honeycomb", 3, -1.0, "metropolis", enumerated("honeycomb"), 1),
]


@pytest.fixture(scope="module", params=CASES, ids=[c[0] for c in CASES])
def with_couplings(request, tmp_path_factory):
    lattice, L, J, algorithm, exact, columns = request.param
    T_c = critical_temperature(lattice, J)
    out = tmp_path_factory.mktemp(lattice) / "out"
    res = quenlat.sweep(L=[L], temps=[round(0.9 * T_c, 4), round(1.15 * T_c, 4)], steps=20000, replicas=2,
                        algorithm=algorithm, lattice=lattice, J=J, series=True, seed=29, output=str(out),
                        plots=False)
    return res, out, request.param


def test_the_curves_are_the_exact_torus_s_between_and_at_the_runs(with_couplings):
    res, _, (lattice, L, J, _, exact, columns) = with_couplings
    bonds = res.series(L, res.temps[0])["bond_energy"]
    assert bonds.shape[1:] == (() if columns == 1 else (columns,))
    temps = np.linspace(res.temps[0], res.temps[-1], 6)
    curves = res.reweight(L, temps)
    assert curves.valid.all()
    for j, T in enumerate(temps):
        for q, value in exact(L, T, J).items():
            z = (curves.mean[q][j] - value) / curves.error[q][j]
            assert abs(z) < Z_MAX, (q, T, curves.mean[q][j], value, z)


def test_the_stored_series_reweight_to_the_same_curves(with_couplings):
    res, out, (lattice, L, *_) = with_couplings
    stored = quenlat.load(out)
    T = res.temps[0]
    assert all(np.array_equal(a, b) for a, b in zip(stored.series(L, T).values(), res.series(L, T).values()))
    temps = np.linspace(res.temps[0], res.temps[-1], 4)
    a, b = res.reweight(L, temps), quenlat.reweight(out, L, temps)
    for q in ("energy_per_site", "specific_heat", "binder", "correlation_length"):
        assert np.array_equal(a.mean[q], b.mean[q], equal_nan=True), q
