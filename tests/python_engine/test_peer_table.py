"""The peer table's own logic: another program's series of E and m binned
as the engine bins its measurements (so that both are judged by the same
Gamma-method analysis), the stopping rule of the time to a target error,
and the numbers of the table."""

import math
import os
import sys

import numpy as np
import pytest

from conftest import engine

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import peer_table  # noqa: E402
import time_to_error as tte  # noqa: E402

from quenlat.analysis.point import analyse_runs  # noqa: E402
from quenlat.sweep.engine import RUN_BINS  # noqa: E402

BINNED = ("bin_abs_m", "bin_m", "bin_m2", "bin_m4", "bin_energy", "bin_energy2")


def engine_and_series(algorithm, L, T, n, seed, lattice="square"):
    """A run's results, and its bins made again from its series of E and m."""
    run = engine.Run(algorithm, L, T, seed=seed, measurements=n, equilibration=20, series=True,
                     correlation_every=1 << 30, bins=RUN_BINS, lattice=lattice)
    run.advance()
    r = run.results()
    assert r["series_stride"] == 1
    N = engine.Lattice(lattice, L).sites
    again = tte.bins_from_series(r["series_bond_energy"], r["series_spin_sum"] / N, L, T, lattice=lattice)
    return r, again


@pytest.mark.parametrize("n", [7, 2048, 2049, 4095, 5000, 70001])
def test_a_series_bins_as_the_engine_bins_it(n):
    r, again = engine_and_series("metropolis", 6, 2.4, n, seed=11)
    assert again["bin_size"] == r["bin_size"]
    for key in BINNED:
        assert again[key].shape == r[key].shape, key
        np.testing.assert_allclose(again[key], r[key], rtol=1e-12, atol=1e-12, err_msg=key)


@pytest.mark.parametrize("algorithm, lattice, T", [
    ("metropolis", "square", 2.269),
    ("wolff-philox", "square", 2.269),
    ("wolff", "honeycomb", 1.52),
    ("swendsen-wang", "triangular", 3.64),
])
def test_a_series_analyses_as_the_engine_bins(algorithm, lattice, T):
    L = 8
    r, again = engine_and_series(algorithm, L, T, 30001, seed=5, lattice=lattice)
    with np.errstate(divide="ignore", invalid="ignore"):
        mine, theirs = analyse_runs([r], L, T), analyse_runs([again], L, T)
    for q in ("binder", "energy_per_site", "abs_magnetization", "susceptibility"):
        assert theirs.mean[q] == pytest.approx(mine.mean[q], rel=1e-10), q
        assert theirs.error[q] == pytest.approx(mine.error[q], rel=1e-8), q
    assert theirs.tau["m2"].tau == pytest.approx(mine.tau["m2"].tau, rel=1e-8)


def test_a_series_of_unequal_lengths_is_refused():
    with pytest.raises(ValueError):
        tte.bins_from_series(np.zeros(10), np.zeros(9), 4, 2.0)


class IndependentChain:
    """Independent measurements of m = +-|m| with |m| uniform on [0, 1]: U4 =
    1 - (1/5) / (3 (1/3)^2) = 0.4; each measurement 'takes' a microsecond."""

    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.m = np.zeros(0)

    def equilibrate(self):
        return 0.5, 0.25

    def advance(self, n):
        m = self.rng.uniform(0, 1, n) * self.rng.choice([-1.0, 1.0], n)
        self.m = np.concatenate([self.m, m])
        return n * 1e-6, n * 1e-6

    @property
    def measurements_done(self):
        return len(self.m)

    def results(self):
        return tte.bins_from_series(-np.abs(self.m) * 64, self.m, 8, 2.0)


def test_the_clock_stops_at_the_target_error_and_not_before_the_least_run():
    got = tte.time_to_error(IndependentChain(1), 8, 2.0, target=0.01)
    assert got["reached"] and got["error"] <= 0.01
    assert got["measurements"] >= tte.MIN_MEASUREMENTS
    assert got["u4"] == pytest.approx(0.4, abs=5 * got["error"])
    # only the chain's own seconds are counted, the equilibration's included
    assert got["wall_s"] == pytest.approx(0.5 + got["measurements"] * 1e-6)
    assert got["cpu_s"] == pytest.approx(0.25 + got["measurements"] * 1e-6)
    assert got["estimated_wall_s"] == got["wall_s"]
    # a loose target still takes the least run
    loose = tte.time_to_error(IndependentChain(2), 8, 2.0, target=1.0)
    assert loose["reached"] and loose["measurements"] >= tte.MIN_MEASUREMENTS


def test_a_capped_run_is_scaled_to_the_target_by_its_error():
    got = tte.time_to_error(IndependentChain(3), 8, 2.0, target=1e-4, cap_s=0.51)
    assert not got["reached"] and got["error"] > 1e-4
    production = got["wall_s"] - 0.5
    assert got["estimated_wall_s"] == pytest.approx(0.5 + production * (got["error"] / 1e-4) ** 2)
    assert got["estimated_cpu_s"] == pytest.approx(0.25 + production * (got["error"] / 1e-4) ** 2)


@pytest.mark.parametrize("value, error, text", [
    (1.2345e8, 3.4e6, "1.23(3)e8"),
    (1.2346e8, 1.4e6, "1.235(14)e8"),
    (0.6123, 0.0021, "0.6123(21)"),
    (35.2, 4.1, "35(4)"),
    (352.0, 41.0, "3.5(4)e2"),
    (46942.0, 367.0, "4.69(4)e4"),
    (1410.0, None, "1410"),
    (5770.0, 11475.0, "6(11)e3"),
    (2.5, None, "2.5"),
    (2.5, math.nan, "2.5"),
    (3.14e9, None, "3.14e9"),
    (math.nan, 1.0, "-"),
])
def test_values_print_with_their_error_in_the_digits_it_affects(value, error, text):
    assert peer_table.value_err(value, error) == text


def test_a_ratio_adds_the_relative_errors_in_quadrature():
    r = peer_table.ratio({"value": 2.0, "err": 0.2}, {"value": 1.0, "err": 0.1})
    assert r["value"] == 2.0 and r["err"] == pytest.approx(2.0 * math.sqrt(0.02))
    assert peer_table.ratio({"value": 2.0, "err": 0.2}, None) is None
    assert peer_table.ratio({"value": 0.0, "err": 0.0}, {"value": 1.0, "err": 0.1}) is None


def test_a_time_is_marked_by_how_its_seeds_ended():
    done = {"reached": True, "measurements": 20000, "tau_max": 10.0}
    scaled = {"reached": False, "measurements": 50000, "tau_max": 100.0}
    short = {"reached": False, "measurements": 50000, "tau_max": 5000.0}
    assert peer_table.mark({"runs": [done, done]}) == ""
    assert peer_table.mark({"runs": [done, scaled]}) == "~"
    assert peer_table.mark({"runs": [scaled, short, done]}) == ">"
    assert peer_table.mark({"runs": [{**scaled, "measurements": 5000, "tau_max": 1.0}]}) == ">"
