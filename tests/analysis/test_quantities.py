"""The table of quantities against the engine: every primary quantity is binned
under its name, every derived formula gives the engine's own estimate of a
run, and the variances of one measurement match sampled distributions."""

import math
import re

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis.quantities import DERIVED, PRIMARY, primary


def test_names_are_unique_inside_and_outside():
    names = [q.name for q in PRIMARY] + [d.name for d in DERIVED]
    assert len(names) == len(set(names))  # one dict holds the means of both
    columns = [d.column for d in DERIVED]
    assert len(columns) == len(set(columns))


@pytest.fixture(scope="module", params=["first", "last", "first in a field", "last in a field",
                                        "triangular", "honeycomb"])
def engine_run(request):
    engine = pytest.importorskip("quenlat._engine")
    from quenlat.sweep.engine import algorithm_names

    names = algorithm_names()
    algorithm = names[-1] if request.param.startswith("last") else names[0]
    # in a field both susceptibilities too: the engine's and ours must agree
    h = 0.3 if request.param.endswith("field") else 0.0
    # the last an antiferromagnet, whose runs measure the staggered quantities too
    J = -1.0 if request.param.startswith("last") else 1.0
    # the other lattices near their T_c, where xi is of the order of L
    lattice, T = {"triangular": ("triangular", 3.7), "honeycomb": ("honeycomb", 1.55)}.get(
        request.param, ("square", 2.3))
    run = engine.Run(algorithm, 8, T, seed=5, measurements=4096, bins=64, correlation_every=1, h=h, J=J,
                     lattice=lattice)
    run.advance()
    return run.results()


def test_every_primary_quantity_is_binned_by_the_engine(engine_run):
    for q in PRIMARY:
        assert len(engine_run[q.bin_key]) == len(engine_run["bin_energy"]), q.name


def test_formulas_give_the_engine_own_estimates(engine_run):
    # equal complete bins: their mean is the mean over the whole run
    means = {q.name: float(np.mean(engine_run[q.bin_key])) for q in PRIMARY}
    L, T, h, lattice = engine_run["L"], engine_run["T"], engine_run["h"], engine_run["lattice"]
    for d in DERIVED:
        value = float(d.formula(lambda name: means[name], L, T, h, lattice))
        # a field makes E fractional: bin means and whole-run sums then round differently
        # NaN both where the run has no staggered order
        assert value == pytest.approx(d.run_value(engine_run, L), rel=1e-12 if h == 0 else 1e-9,
                                      nan_ok=d.staggered and engine_run["J"] > 0), d.name
        assert math.isnan(value) == (d.staggered and engine_run["J"] > 0), d.name


@pytest.mark.parametrize("lattice, shortest", [
    # the reciprocal lattice's shortest vector of bond length 1: 2 pi, 4 pi / sqrt 3, 4 pi / 3
    ("square", 2 * np.pi), ("triangular", 4 * np.pi / np.sqrt(3)), ("honeycomb", 4 * np.pi / 3)])
def test_the_correlation_length_takes_each_lattices_own_shortest_wave_vector(lattice, shortest):
    engine = pytest.importorskip("quenlat._engine")
    from quenlat.sweep.engine import k_min_length

    for L in (3, 4, 5, 12, 1000):
        assert k_min_length(L, lattice) == pytest.approx(shortest / L, rel=1e-14)
        if L < 100:
            assert np.linalg.norm(engine.Lattice(lattice, L).k_min, axis=1) == pytest.approx(shortest / L, rel=1e-14)
    # on the square as before, to the bit: 2 sin(pi / L)
    assert all(2 * np.sin(k_min_length(L, "square") / 2) == 2 * np.sin(np.pi / L) for L in range(2, 300))


def _moments(m, e):
    return {"abs_m": np.mean(np.abs(m)), "m": np.mean(m), "m2": np.mean(m ** 2), "m4": np.mean(m ** 4),
            "energy": np.mean(e), "energy2": np.mean(e ** 2), "structure_factor": 1.0}


def test_variances_of_one_measurement_match_gaussian_samples():
    # a disordered lattice: m and E Gaussian, where every closure is exact
    rng = np.random.default_rng(7)
    m = rng.normal(0.0, 0.1, 2_000_000)
    e = rng.normal(-80.0, 6.0, 2_000_000)
    means = _moments(m, e)
    for name, x in (("abs_m", np.abs(m)), ("m", m), ("m2", m ** 2), ("m4", m ** 4), ("energy", e),
                    ("energy2", e ** 2)):
        assert primary(name).variance(means) == pytest.approx(np.var(x), rel=0.02), name


@pytest.mark.parametrize("left_out", ["m", "staggered"])
def test_a_quantity_leaves_the_others_bit_for_bit(engine_run, monkeypatch, left_out):
    """The table without the signed m, or without the staggered magnetization
    (as it was before they were added), gives every other quantity the same mean
    and error, to the bit: a quantity added to the table must not move the
    numbers of those before it."""
    import quenlat.analysis.point as point
    import quenlat.analysis.quantities as quantities

    L, T = engine_run["L"], engine_run["T"]
    full = point.analyse_runs([engine_run], L, T)
    # the staggered quantities came after m: the table never held them without it
    gone = (lambda q: q.name == "m" or q.staggered) if left_out == "m" else (lambda q: q.staggered)
    monkeypatch.setattr(quantities, "PRIMARY", tuple(q for q in quantities.PRIMARY if not gone(q)))
    reads = {d.name for d in DERIVED if d.staggered}
    if left_out == "m":
        reads |= {"magnetization", "thermodynamic_susceptibility"}
    monkeypatch.setattr(point, "DERIVED", tuple(d for d in DERIVED if d.name not in reads))
    shorter = point.analyse_runs([engine_run], L, T)
    for d in DERIVED:
        if d.name not in reads:
            assert full.mean[d.name] == shorter.mean[d.name] or math.isnan(full.mean[d.name]), d.name
            assert full.error[d.name] == shorter.error[d.name] or math.isnan(full.error[d.name]), d.name
            assert math.isnan(full.mean[d.name]) == math.isnan(shorter.mean[d.name]), d.name


@pytest.mark.parametrize("bonds, J, h, expected", [
    ([-8, 4, 0], 1.0, 0.0, [-8.0, 4.0, 0.0]),  # J = 1: the bond sums themselves
    ([-8, 4, 0], 0.5, 0.25, [-4.5, 2.5, -0.25]),  # J * bonds - h M
    ([-8, 4, 0], -1.0, 0.0, [8.0, -4.0, -0.0]),
    ([[-4, -2], [2, 0], [0, 0]], (1.0, 0.5), 0.0, [-5.0, 2.0, 0.0]),  # bonds @ J where they differ
    ([[-4, -2, 1], [2, 0, 0], [0, 0, 0]], (1.0, 1.0, 2.0), 0.25, [-4.5, 2.5, -0.25]),
])
def test_the_series_energy_takes_the_couplings(bonds, J, h, expected):
    from quenlat.analysis.quantities import series_energy

    M = np.array([2, -2, 1], dtype=np.int64)
    bonds = np.array(bonds, dtype=np.int64)
    energy = series_energy(bonds, M, J, h)
    assert energy.dtype == np.float64 and energy.tolist() == expected
    if J == 1.0 and h == 0.0:  # to the bit as the bond sums were always read
        assert np.array_equal(energy, bonds.astype(float))


@pytest.mark.parametrize("bonds, J, says", [
    ([-8, 4], (1.0, 0.5), "couplings that differ by direction need the bond sums per direction, shape (n, 2)"),
    ([[-4, -2], [2, 0]], (1.0, 1.0, 0.5), "a series of bond sums in 2 directions needs as many couplings, not 3"),
])
def test_bond_sums_that_do_not_fit_the_couplings_are_refused(bonds, J, says):
    from quenlat.analysis.quantities import series_energy

    with pytest.raises(ValueError, match=re.escape(says)):
        series_energy(np.array(bonds), np.zeros(2, dtype=np.int64), J, 0.0)
