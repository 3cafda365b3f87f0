"""No number from nothing: a quantity without data, and whatever is derived
from it, is NaN; the error analysis is silent and right on empty, constant
and NaN series.  Every case runs with warnings as errors."""

import math

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis.gamma import gamma_method, grouped_jackknife
from quenlat.analysis.point import analyse_runs
from quenlat.analysis.quantities import DERIVED, PRIMARY, estimator

pytestmark = pytest.mark.filterwarnings("error")

NAN = math.nan


@pytest.mark.parametrize("series, variance", [
    ([], NAN),
    ([np.array([])], NAN),
    ([np.array([0.3])], NAN),                            # one bin: no spread to measure
    ([np.zeros(50)], 0.0),                               # a frozen lattice: every bin alike
    ([np.zeros(0), np.zeros(7)], 0.0),
    ([np.full(50, NAN)], NAN),
    ([np.array([1.0, NAN, -1.0, 0.0])], NAN),
    ([np.array([1.0, np.inf, -1.0])], NAN),
    # anticorrelated: held at half of independent bins; in any units
    ([np.array([1.0, -1.0] * 8)], 0.5 * (1 + 1 / 16) / 16),
    ([np.array([1e-150, -1e-150] * 8)], 1e-300 * 0.5 * (1 + 1 / 16) / 16),
    ([np.array([1e-200, -1e-200] * 8)], 0.0),            # below the smallest double: 0, not NaN
    ([np.array([1e200, -1e200] * 8)], math.inf),          # above the largest: inf, not an overflow
])
def test_gamma_method_on_degenerate_series(series, variance):
    g = gamma_method(series)
    if math.isnan(variance):
        assert math.isnan(g.variance) and math.isnan(g.error) and math.isnan(g.tau)
    else:
        assert g.variance == pytest.approx(variance, rel=0.1)
        assert g.error == pytest.approx(math.sqrt(variance), rel=0.1)


def _mean(v):
    return v[..., 0]


@pytest.mark.parametrize("sums, weights, expected", [
    ([[2.0]], [[4.0]], 0.5),                          # one bin: its plain mean
    ([[0.0], [0.0], [0.0]], [[0.0], [0.0], [0.0]], NAN),  # never measured
    ([[2.0], [0.0], [0.0]], [[4.0], [0.0], [0.0]], NAN),  # in one bin of three: deleting it leaves none
    ([[2.0], [1.0], [0.0]], [[4.0], [2.0], [0.0]], 0.5),  # in two: a bin without it weighs nothing
    ([[NAN], [1.0]], [[1.0], [1.0]], NAN),
    (np.zeros((0, 1)), np.zeros((0, 1)), NAN),
])
def test_grouped_jackknife_on_degenerate_bins(sums, weights, expected):
    value = grouped_jackknife(np.asarray(sums, dtype=float), np.asarray(weights, dtype=float), _mean)
    assert value == pytest.approx(expected, nan_ok=True)


# a typical point: every primary mean as a run at L = 8 near T_c gives it
TYPICAL = {"abs_m": 0.6, "m2": 0.42, "m4": 0.22, "energy": -90.0, "energy2": 8300.0,
           "structure_factor": 3.5, "m": 0.3, "staggered_abs_m": 0.5, "staggered_m2": 0.3,
           "staggered_m4": 0.12}


@pytest.mark.parametrize("h", [0.0, 0.1])
@pytest.mark.parametrize("d", DERIVED, ids=lambda d: d.name)
@pytest.mark.parametrize("q", PRIMARY, ids=lambda q: q.name)
def test_a_derived_quantity_of_a_nan_is_nan(d, q, h):
    f = estimator(d, 8, 2.3, h)
    means = np.array([TYPICAL[p.name] for p in PRIMARY])
    nudged = means.copy()
    k = [p.name for p in PRIMARY].index(q.name)
    nudged[k] *= 1.01
    if float(f(nudged)) == float(f(means)):
        return  # d does not read q
    missing = means.copy()
    missing[k] = NAN
    assert math.isnan(float(f(missing)))


def result(L=8, T=2.3, h=0.0, nb=64, **change):
    """A run's results with nb bins of one measurement each (smooth, made-up values)."""
    rng = np.random.default_rng(1)
    m = 0.6 + 0.05 * rng.standard_normal(nb)
    e = -90.0 + 3.0 * rng.standard_normal(nb)
    r = {"L": L, "T": T, "h": h, "bin_size": 1,
         "bin_abs_m": np.abs(m), "bin_m": m, "bin_m2": m * m, "bin_m4": m ** 4,
         "bin_energy": e, "bin_energy2": e * e,
         "bin_structure_factor": 3.0 + rng.random(nb),
         "bin_correlation_measurements": np.ones(nb),
         # a ferromagnet: no staggered order, its bins NaN as the engine gives them
         **{f"bin_{q.name}": np.full(nb, NAN) for q in PRIMARY if q.name.startswith("staggered")},
         "equilibration_energy": np.zeros(0), "equilibration_units": np.zeros(0)}
    r.update(change)
    return r


UNMEASURED = {d.name for d in DERIVED if d.name.startswith("staggered")}
"""The derived quantities of the staggered order, which result()'s ferromagnet has not."""


ONLY_FIRST = np.r_[1.0, np.zeros(63)]
S_ONLY_FIRST = np.r_[3.3, np.full(63, NAN)]
FROZEN = dict(bin_abs_m=np.ones(64), bin_m=np.ones(64), bin_m2=np.ones(64), bin_m4=np.ones(64),
              bin_energy=np.full(64, -128.0), bin_energy2=np.full(64, 128.0 ** 2),
              bin_structure_factor=np.zeros(64))


@pytest.mark.parametrize("case, change, gone, derived_gone", [
    ("S(k_min) in one bin of many", dict(bin_correlation_measurements=ONLY_FIRST,
                                         bin_structure_factor=S_ONLY_FIRST),
     {"structure_factor"}, {"correlation_length"}),
    ("S(k_min) never measured", dict(bin_correlation_measurements=np.zeros(64),
                                     bin_structure_factor=np.full(64, NAN)),
     {"structure_factor"}, {"correlation_length"}),
    ("no signed m (an older engine), in a field", dict(h=0.1, bin_m=None),
     {"m"}, {"magnetization", "thermodynamic_susceptibility"}),
    ("a damaged bin", dict(bin_energy=np.r_[NAN, np.full(63, -90.0)]),
     {"energy"}, {"energy_per_site", "specific_heat"}),
    ("a frozen lattice", FROZEN, set(), set()),
])
def test_analysis_of_degenerate_bins(case, change, gone, derived_gone):
    r = result(**{k: v for k, v in change.items() if v is not None})
    for k in [k for k, v in change.items() if v is None]:
        del r[k]
    p = analyse_runs([r], 8, 2.3)
    for q in PRIMARY:
        if q.name in gone:
            assert math.isnan(p.mean[q.name]), q.name
            assert math.isnan(p.error[q.name]) and math.isnan(p.tau[q.name].tau), q.name
    for d in DERIVED:
        if d.name in derived_gone | UNMEASURED:
            assert math.isnan(p.mean[d.name]) and math.isnan(p.error[d.name]), d.name
        else:
            assert math.isfinite(p.mean[d.name]), d.name
            # every bin alike: no error at all
            assert p.error[d.name] == 0.0 if case == "a frozen lattice" else p.error[d.name] > 0, d.name
