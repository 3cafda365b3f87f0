"""A crossing whose error is smaller than what interpolating between grid
temperatures can move it by is marked grid_limited, and the summary says so."""

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis import fss
from quenlat.output import summary

T_STAR = 2.2713


def _points(step, sigma, cubic, seed=0):
    """U_L = 0.61 - 0.02 s - cubic s^3, s = (T - T*) L: one crossing at T*, and a
    difference of the curves that bends between grid temperatures when cubic != 0."""
    rng = np.random.default_rng(seed)
    ts = np.round(np.arange(2.0, 2.5 + step / 2, step), 6)
    pts = []
    for L in (16, 32):
        for t in ts:
            s = (t - T_STAR) * L
            u = 0.61 - 0.02 * s - cubic * s ** 3 + sigma * rng.standard_normal()
            pts.append(fss.FssPoint(L=L, T=float(t), binder=u, binder_err=sigma,
                                    xi_over_L=u, xi_over_L_err=sigma))
    return pts


@pytest.mark.parametrize("step, sigma, cubic, limited", [
    (0.1, 1e-5, 1e-4, True),     # coarse grid, tiny errors: the bias dominates
    (0.01, 1e-5, 1e-4, False),   # the same curves on a fine grid
    (0.1, 1e-5, 0.0, False),     # straight curves: linear interpolation is exact
    (0.1, 3e-3, 1e-4, False),    # errors large enough to cover the bias
])
def test_grid_limited(step, sigma, cubic, limited):
    c = fss.find_crossing(_points(step, sigma, cubic), 16, 32, n_boot=300)
    assert c.found
    assert c.grid_limited is limited
    if limited:
        # the bound is honest: the crossing is off T* by more than its error, within the bound
        assert c.error < abs(c.T - T_STAR) <= c.interpolation_bias + 3 * c.error


def test_noise_alone_rarely_marks_a_crossing():
    marked = sum(fss.find_crossing(_points(0.02, 2e-3, 0.0, seed), 16, 32, n_boot=100).grid_limited
                 for seed in range(60))
    assert marked <= 4


def test_summary_says_the_grid_is_too_coarse_instead_of_sigma():
    pts = _points(0.1, 1e-5, 1e-4)
    pairs = fss.crossings(pts, n_boot=200)
    lines = summary.finite_size_lines(fss.FiniteSize(pts, pairs, []))
    assert lines[1] == ("  L = 16/32: U at T = " + summary.value_error(pairs[0].T, pairs[0].error)
                        + ", grid spacing 0.1 too coarse*; xi/L at T = "
                        + summary.value_error(pairs[1].T, pairs[1].error)
                        + ", grid spacing 0.1 too coarse*")
    assert lines[2].startswith("  * the error leaves out the interpolation between grid temperatures")
    assert "sigma" not in "\n".join(lines)
