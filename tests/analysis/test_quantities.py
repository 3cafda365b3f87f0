"""The table of quantities against the engine: every primary quantity is binned
under its name, every derived formula gives the engine's own estimate of a
run, and the variances of one measurement match sampled distributions."""

import math

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis.quantities import DERIVED, PRIMARY, primary


def test_names_are_unique_inside_and_outside():
    names = [q.name for q in PRIMARY] + [d.name for d in DERIVED]
    assert len(names) == len(set(names))  # one dict holds the means of both
    columns = [d.column for d in DERIVED]
    assert len(columns) == len(set(columns))


@pytest.fixture(scope="module", params=["first", "last", "first in a field", "last in a field"])
def engine_run(request):
    engine = pytest.importorskip("quenlat._engine")
    from quenlat.sweep.engine import algorithm_names

    names = algorithm_names()
    algorithm = names[0] if request.param.startswith("first") else names[-1]
    # in a field both susceptibilities too: the engine's and ours must agree
    h = 0.3 if request.param.endswith("field") else 0.0
    # the last an antiferromagnet, whose runs measure the staggered quantities too
    J = -1.0 if request.param.startswith("last") else 1.0
    run = engine.Run(algorithm, 8, 2.3, seed=5, measurements=4096, bins=64, correlation_every=1, h=h, J=J)
    run.advance()
    return run.results()


def test_every_primary_quantity_is_binned_by_the_engine(engine_run):
    for q in PRIMARY:
        assert len(engine_run[q.bin_key]) == len(engine_run["bin_energy"]), q.name


def test_formulas_give_the_engine_own_estimates(engine_run):
    # equal complete bins: their mean is the mean over the whole run
    means = {q.name: float(np.mean(engine_run[q.bin_key])) for q in PRIMARY}
    L, T, h = engine_run["L"], engine_run["T"], engine_run["h"]
    for d in DERIVED:
        value = float(d.formula(lambda name: means[name], L, T, h))
        # a field makes E fractional: bin means and whole-run sums then round differently
        # NaN both where the run has no staggered order
        assert value == pytest.approx(d.run_value(engine_run, L), rel=1e-12 if h == 0 else 1e-9,
                                      nan_ok=d.staggered and engine_run["J"] > 0), d.name
        assert math.isnan(value) == (d.staggered and engine_run["J"] > 0), d.name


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
