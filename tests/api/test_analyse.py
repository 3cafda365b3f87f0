"""quenlat.analyse() and quenlat.Run: a hand-made run keeps the sweep's bins and
gets the sweep's error analysis."""

import math

import numpy as np
import pytest

import quenlat
from quenlat import _engine
from quenlat.analysis.point import analyse_runs
from quenlat.exact.enumeration import enumerate_lattice
from quenlat.sweep.engine import RUN_BINS, algorithm_names
from quenlat.sweep.plan import plan_tasks
from quenlat.api import _planned


def test_a_run_by_hand_and_a_sweeps_task_keep_the_same_bins():
    assert quenlat.Run is _engine.Run
    assert RUN_BINS == _engine.SETTINGS["bins"]["default"] == _engine.Run("wolff", 4, 2.0, 1, 1).bins
    settings = _planned({"L": 4, "temps": [2.0]}).settings
    assert {t.engine_args(settings)["bins"] for t in plan_tasks(settings)} == {RUN_BINS}


@pytest.mark.parametrize("algorithm", algorithm_names())
def test_analyse_of_one_run_agrees_with_exact_enumeration(algorithm):
    run = quenlat.Run(algorithm, 4, 2.5, seed=3, measurements=20000, equilibration=100)
    run.advance()
    point = quenlat.analyse(run)
    assert RUN_BINS // 2 <= point.n_bins <= RUN_BINS
    exact = enumerate_lattice(4, 2.5)
    for name, value in [("energy_per_site", exact.energy), ("specific_heat", exact.specific_heat),
                        ("abs_magnetization", exact.abs_m)]:
        assert abs(point.mean[name] - value) < 4.5 * point.error[name], (name, point.mean[name], value)
    assert point.tau["energy"].tau > 0 and not point.flags


def test_replicas_pool_as_in_a_sweep_and_must_share_L_and_T():
    runs = []
    for seed in (1, 2):
        run = quenlat.Run("metropolis", 4, 2.2, seed=seed, measurements=3000, measure_every=2)
        run.advance()
        runs.append(run)
    pooled = quenlat.analyse([runs[0], runs[1].results()], measure_every=2)
    direct = analyse_runs([r.results() for r in runs], 4, 2.2, 2)

    def same(a, b):  # NaN (a ferromagnet's staggered quantities) equal to NaN
        return a.keys() == b.keys() and all(a[k] == b[k] or (math.isnan(a[k]) and math.isnan(b[k])) for k in a)

    assert same(pooled.mean, direct.mean) and same(pooled.error, direct.error) and pooled.n_replicas == 2
    assert same(quenlat.analyse(runs).error, direct.error)  # a Run knows its measure_every
    other = quenlat.Run("metropolis", 4, 2.3, seed=1, measurements=10)
    with pytest.raises(ValueError, match="L=4 T=2.2, L=4 T=2.3"):
        quenlat.analyse([runs[0], other])
    with pytest.raises(TypeError, match="not str"):
        quenlat.analyse("run")
    assert np.isfinite(pooled.n_eff)


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("every, measured", [(5000, False), (1, True)])
def test_no_correlation_length_without_its_structure_factor(every, measured):
    """correlation_every beyond the measurements: S(k_min) of the first one
    alone, in one bin of a thousand, from which no estimate is had."""
    run = quenlat.Run("metropolis", 16, 2.6, seed=3, measurements=2000, equilibration=500,
                      correlation_every=every)
    run.advance()
    assert run.results()["correlation_measurements"] == (2000 if measured else 1)
    point = quenlat.analyse(run)
    for name in ("structure_factor", "correlation_length"):
        assert np.isfinite([point.mean[name], point.error[name]]).all() == measured, name
    if measured:
        assert 3.0 < point.mean["correlation_length"] < 5.5
    assert np.isfinite(point.mean["susceptibility"]) and point.error["susceptibility"] > 0
