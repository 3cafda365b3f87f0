import math

import numpy as np
import pytest

pytest.importorskip("quenlat._engine", reason="the package reads its limits from the compiled engine")

from quenlat.analysis import checks
from quenlat.analysis.quantities import DERIVED
from quenlat.analysis.replicas import combine_replicas, mean_stderr
from quenlat.exact import kaufman
from quenlat.sweep.plan import Task
from quenlat.sweep.records import record_from_results

NAMES = {d.name for d in DERIVED}


def _rec(L, T, replica, **over):
    """The record of a run whose engine results (in the engine's names) are these."""
    results = {
        "T": T, "L": L, "mean_mag": 0.5, "mean_ene": -1.0 * L * L, "binder": 0.4,
        "susceptibility": 2.0, "specific_heat": 1.0, "correlation_length": 3.0,
        "correlation_function": [1.0] + [0.5] * (L // 2),
    }
    results.update(over)
    return record_from_results(Task(L=L, replica=replica, position=0, T=T, seed=replica), results)


def test_mean_stderr():
    m, s = mean_stderr([1.0, 2.0, 3.0, 4.0])
    assert m == 2.5
    assert s == pytest.approx(np.std([1, 2, 3, 4], ddof=1) / 2)
    m, s = mean_stderr([7.0])
    assert m == 7.0 and math.isnan(s)
    m, s = mean_stderr([])
    assert math.isnan(m) and math.isnan(s)


def test_stderr_has_the_right_size_for_gaussian_replicas():
    rng = np.random.default_rng(1)
    errs = []
    for _ in range(400):
        _, s = mean_stderr(rng.normal(0.0, 2.0, size=9))
        errs.append(s)
    assert np.mean(errs) == pytest.approx(2.0 / 3.0, rel=0.05)


def test_combine_groups_by_l_and_t_and_converts_to_per_site():
    recs = []
    for r, e in enumerate([-100.0, -104.0, -96.0]):
        recs.append(_rec(10, 2.0, r, mean_ene=e, mean_mag=0.1 * (r + 1),
                         correlation_function=[1.0, 0.2 * r, 0.0, 0.0, 0.0, 0.0]))
        recs.append(_rec(10, 3.0, r))
        recs.append(_rec(4, 2.0, r))
    points = combine_replicas(recs)
    assert [(p.L, p.T) for p in points] == [(4, 2.0), (10, 2.0), (10, 3.0)]
    p = points[1]
    assert p.n_replicas == 3
    assert p.mean["energy_per_site"] == pytest.approx(-1.0)
    assert p.values["energy_per_site"] == pytest.approx([-1.0, -1.04, -0.96])
    assert p.error["energy_per_site"] == pytest.approx(0.04 / math.sqrt(3))
    assert p.mean["abs_magnetization"] == pytest.approx(0.2)
    assert p.correlation_mean == pytest.approx([1.0, 0.2, 0.0, 0.0, 0.0, 0.0])
    assert p.correlation_stderr[1] == pytest.approx(0.2 / math.sqrt(3))
    assert set(p.mean) == NAMES


def test_single_replica_has_no_standard_error():
    points = combine_replicas([_rec(8, 2.0, 0)])
    assert points[0].n_replicas == 1
    assert all(math.isnan(points[0].error[name]) for name in NAMES)
    assert all(math.isnan(v) for v in points[0].correlation_stderr)
    checks.attach_exact(points)
    assert math.isnan(points[0].deviation["energy_per_site"])
    assert checks.max_energy_deviation(points) == {8: None}


def test_attach_exact_and_deviation():
    L, T = 8, 2.3
    e0 = kaufman.finite_energy(L, T)
    recs = [_rec(L, T, r, mean_ene=(e0 + d) * L * L) for r, d in enumerate([0.01, 0.03, 0.02])]
    points = combine_replicas(recs)
    checks.attach_exact(points)
    p = points[0]
    assert p.exact["energy_per_site"] == pytest.approx(e0, rel=1e-14)
    se = 0.01 / math.sqrt(3)
    assert p.error["energy_per_site"] == pytest.approx(se)
    assert p.deviation["energy_per_site"] == pytest.approx(0.02 / se)
    worst = checks.max_energy_deviation(points)
    assert worst[L]["T"] == T and worst[L]["dev_sigma"] == pytest.approx(0.02 / se)
