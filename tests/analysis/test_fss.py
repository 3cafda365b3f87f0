"""Finite-size analysis against synthetic curves whose crossing and noise are known."""

import math
from types import SimpleNamespace

import numpy as np
import pytest

from fss_curves import GRID, T_STAR, scaling_points
from quenlat.analysis import fss
from quenlat.exact.onsager import T_C

def test_noiseless_linear_curves_cross_exactly_where_built():
    pts = scaling_points()
    for method in ("linear", "quadratic"):
        c = fss.find_crossing(pts, 16, 32, "binder", method=method, n_boot=50)
        assert c.T == pytest.approx(T_STAR, abs=1e-12)
        assert c.bracket == (2.27, 2.28)
        assert c.error == 0.0 and c.boot_found == 50 and c.reason is None


def test_quadratic_method_exact_on_curved_difference_where_linear_is_not():
    pts = scaling_points(curve=0.004)
    lin = fss.find_crossing(pts, 16, 32, method="linear", n_boot=10)
    quad = fss.find_crossing(pts, 16, 32, method="quadratic", n_boot=10)
    assert quad.T == pytest.approx(T_STAR, abs=1e-10)
    # the chord of D = b x dL + c x^2 dL2 between the bracketing points, worked out by hand
    d = [-0.02 * x * 16 + 0.004 * x * x * (32 ** 2 - 16 ** 2) for x in (2.27 - T_STAR, 2.28 - T_STAR)]
    assert lin.T == pytest.approx(2.27 + 0.01 * d[0] / (d[0] - d[1]), abs=1e-12)
    assert abs(lin.T - T_STAR) > 1e-5


def test_noisy_crossing_recovered_within_its_error():
    pts = scaling_points(sigma=0.002, seed=3)
    c = fss.find_crossing(pts, 16, 32, n_boot=2000, seed=1)
    assert c.found and c.reason is None
    assert 0.0 < c.error < 0.01
    assert abs(c.T - T_STAR) < 3 * c.error


def test_bootstrap_error_matches_propagation_for_two_points():
    # two temperatures only: T = t0 + h d0 / (d0 - d1), so to first order
    # dT = h sqrt(d1^2 s^2 + d0^2 s^2) / (d0 - d1)^2 with s the error of each D
    ts = np.array([2.26, 2.28])
    pts = scaling_points(ts=ts, sigma=0.0005)
    # errors as given, values noiseless, so the oracle uses the true d
    pts = [fss.FssPoint(p.L, p.T, 0.61 - 0.02 * (p.T - T_STAR) * p.L, 0.0005, 1.0, 0.01) for p in pts]
    c = fss.find_crossing(pts, 16, 32, n_boot=4000, seed=2)
    d0, d1 = (-0.02 * (t - T_STAR) * 16 for t in ts)
    s = 0.0005 * math.sqrt(2.0)
    expect = 0.02 * s * math.hypot(d0, d1) / (d0 - d1) ** 2
    assert c.error == pytest.approx(expect, rel=0.1)


def test_error_bar_is_the_spread_over_noise_seeds():
    found, errors = [], []
    for seed in range(120):
        c = fss.find_crossing(scaling_points(sigma=0.003, seed=100 + seed, ts=GRID[4:11]),
                              16, 32, n_boot=300, seed=seed)
        found.append(c.T)
        errors.append(c.error)
    found = np.array(found)
    spread = np.std(found)
    # a 68% interval should hold about 68% of the estimates, and the typical
    # error bar should be the spread (20% slack: 120 seeds, 300 resamples)
    assert np.median(errors) == pytest.approx(spread, rel=0.2)
    cover = np.mean(np.abs(found - T_STAR) < np.array(errors))
    assert 0.55 < cover < 0.8, cover
    assert abs(np.mean(found) - T_STAR) < 3 * spread / math.sqrt(len(found))


def test_curves_that_do_not_cross_give_none_with_reason():
    pts = scaling_points(b=0.0)  # flat and equal: D = 0 everywhere counts as positive
    pts = [fss.FssPoint(p.L, p.T, p.binder + (0.01 if p.L == 32 else 0.0), 0.001, 1.0, 0.01)
           for p in pts]
    c = fss.find_crossing(pts, 16, 32, "binder", n_boot=20)
    assert not c.found and math.isnan(c.T) and c.bracket is None
    assert "no sign change" in c.reason and "2.2 .. 2.34" in c.reason
    # a crossing outside the grid is not in range either
    c = fss.find_crossing(scaling_points(t_star=2.5), 16, 32, n_boot=20)
    assert not c.found and "no sign change" in c.reason
    # the wrong direction (the larger lattice less ordered below) is not a crossing of these curves
    c = fss.find_crossing(scaling_points(b=+0.02), 16, 32, n_boot=20)
    assert not c.found and "only rising" in c.reason and c.all_crossings == [pytest.approx(T_STAR)]


def test_spurious_sign_changes_in_saturated_tails_are_passed_over():
    pts = scaling_points(sizes=(16, 32))
    # both curves flat at 2/3 far below with a tiny falling wiggle between 2.20 and 2.21
    fixed = []
    for p in pts:
        u = p.binder
        if p.T <= 2.215:
            u = 2.0 / 3.0 + (1e-4 if (p.L == 32) == (p.T < 2.205) else 0.0)
        fixed.append(fss.FssPoint(p.L, p.T, u, 0.0, p.xi_over_L, 0.0))
    c = fss.find_crossing(fixed, 16, 32, n_boot=10)
    assert len(c.all_crossings) >= 2
    assert c.T == pytest.approx(T_STAR, abs=1e-12)


def test_too_few_common_temperatures():
    pts = [fss.FssPoint(16, 2.2, 0.6, 0.01, 1.0, 0.01), fss.FssPoint(32, 2.3, 0.5, 0.01, 1.0, 0.01)]
    c = fss.find_crossing(pts, 16, 32)
    assert not c.found and "fewer than two temperatures" in c.reason


def test_crossings_of_every_consecutive_pair_and_quantity():
    pts = scaling_points(sizes=(8, 16, 32))
    pairs = fss.crossings(pts, n_boot=20)
    assert [(c.L1, c.L2, c.quantity) for c in pairs] == [
        (8, 16, "binder"), (8, 16, "xi_over_L"), (16, 32, "binder"), (16, 32, "xi_over_L")]
    assert all(c.T == pytest.approx(T_STAR, abs=1e-12) for c in pairs)


def test_value_at_tc_interpolated_with_exact_error():
    pts = scaling_points(sigma=0.0, curve=0.0)
    pts = [fss.FssPoint(p.L, p.T, p.binder, 0.002, p.xi_over_L, 0.004) for p in pts]
    for a in fss.values_at_tc(pts):
        base = 0.61 + (0.3 if a.quantity == "xi_over_L" else 0.0)
        assert a.value == pytest.approx(base - 0.02 * (T_C - T_STAR) * a.L, abs=1e-12)
        # linear weights w = (1 - f, f) at f = (T_c - 2.26) / 0.01
        f = (T_C - 2.26) / 0.01
        sigma = 0.002 if a.quantity == "binder" else 0.004
        assert a.error == pytest.approx(sigma * math.hypot(1 - f, f), rel=1e-9)
        assert a.limit == fss.LIMITS[a.quantity][0] and a.reason is None
    assert fss.LIMITS["binder"] == (0.6106924, 0.0000016)
    assert fss.LIMITS["xi_over_L"][0] == 0.9050488


def test_value_at_tc_on_the_grid_and_quadratic():
    ts = np.array([2.25, 2.26, T_C, 2.28, 2.29])
    pts = scaling_points(ts=ts, curve=0.003)
    pts = [fss.FssPoint(p.L, p.T, p.binder, 0.001 * p.L, p.xi_over_L, 0.01) for p in pts]
    for method in ("linear", "quadratic"):
        a = fss.value_at(pts, 32, "binder", method=method)
        on_grid = next(p for p in pts if p.L == 32 and p.T == T_C)
        assert a.value == pytest.approx(on_grid.binder, abs=1e-14)
        assert a.error == pytest.approx(0.032, rel=1e-9)
    # between grid points a quadratic curve is exact only with the quadratic weights
    x = 2.274 - T_STAR
    truth = 0.61 - 0.02 * x * 32 + 0.003 * (x * 32) ** 2
    assert fss.value_at(pts, 32, "binder", 2.274, method="quadratic").value == pytest.approx(truth, abs=1e-12)
    assert abs(fss.value_at(pts, 32, "binder", 2.274).value - truth) > 1e-6


def test_value_outside_the_grid_has_a_reason():
    a = fss.value_at(scaling_points(ts=GRID[:5]), 16, "binder")  # 2.20 .. 2.24
    assert math.isnan(a.value) and "outside the grid" in a.reason


def test_point_from_analysis_divides_xi_by_L():
    pa = SimpleNamespace(L=32, T=2.27, mean={"binder": 0.6, "correlation_length": 28.8},
                         error={"binder": 0.01, "correlation_length": 0.32})
    assert fss.point_from_analysis(pa) == fss.FssPoint(32, 2.27, 0.6, 0.01, 0.9, 0.01)
