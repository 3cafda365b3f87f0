"""Crossings, peaks and fits of reweighted curves: on exactly sampled small
tori against roots and maxima of the exact functions, and the fits against
NumPy's own weighted least squares and known power laws."""

import math

import numpy as np
import pytest

import exact_tori
from quenlat.reweighting.curves import Reweighter
from quenlat.reweighting.finite_size import (Sampled, crossing, finite_size_scaling, linear_fit, peak,
                                             power_law_fit)

RUNS = [1.8, 2.3, 2.8]


@pytest.fixture(scope="module")
def exact_reweighters():
    return {L: Reweighter(exact_tori.exact_groups(L, RUNS)) for L in (2, 3, 4)}


def _root(f, a, b):
    for _ in range(45):
        m = 0.5 * (a + b)
        if (f(m) > 0) == (f(a) > 0):
            a = m
        else:
            b = m
    return 0.5 * (a + b)


@pytest.mark.parametrize("quantity, sizes", [("binder", (3, 4)), ("xi_L", (3, 4)), ("binder", (2, 4))])
def test_a_crossing_is_the_root_of_the_exact_difference(exact_reweighters, quantity, sizes):
    L1, L2 = sizes
    c = crossing(quantity, exact_reweighters[L1], exact_reweighters[L2])
    diff = lambda T: exact_tori.exact_derived(L1, T)[quantity] - exact_tori.exact_derived(L2, T)[quantity]  # noqa: E731
    want = _root(diff, c.T.value - 0.05, c.T.value + 0.05)
    assert c.T.value == pytest.approx(want, abs=1e-9)
    assert c.value.value == pytest.approx(exact_tori.exact_derived(L1, want)[quantity], rel=1e-8)
    assert c.T.error == pytest.approx(0.0, abs=1e-9)  # identical blocks
    assert c.note == ""


def test_a_peak_is_the_maximum_of_the_exact_curve(exact_reweighters):
    p = peak("specific_heat", exact_reweighters[4])
    C = lambda T: exact_tori.exact_derived(4, T)["specific_heat"]  # noqa: E731
    # the exact maximum, where dC/dT changes sign
    top = _root(lambda T: C(T + 1e-6) - C(T - 1e-6), p.T.value - 0.05, p.T.value + 0.05)
    assert p.T.value == pytest.approx(top, abs=1e-5)
    assert p.height.value == pytest.approx(C(top), rel=1e-9)


def test_a_maximum_at_the_edge_is_no_peak(exact_reweighters):
    # chi of the 2 x 2 torus still rises at the lowest covered temperature
    p = peak("susceptibility", exact_reweighters[2])
    assert not p.T.found and "edge of the covered range" in p.note


def test_curves_that_do_not_cross_say_so():
    a = Reweighter(exact_tori.exact_groups(4, [2.3]))
    c = crossing("energy_per_site", a, a)  # equal everywhere: no sign change
    assert not c.T.found and "do not cross" in c.note


def test_linear_fit_is_numpys_weighted_least_squares():
    rng = np.random.default_rng(4)
    x = np.linspace(0, 3, 7)
    s = rng.uniform(0.1, 0.5, 7)
    y = 1.5 - 0.7 * x + rng.normal(0, s)
    a, b, chi2, dof = linear_fit(x, y, s)
    coef, cov = np.polyfit(x, y, 1, w=1 / s, cov="unscaled")
    assert (b.value, a.value) == pytest.approx(tuple(coef), rel=1e-12)
    assert (b.error, a.error) == pytest.approx(tuple(np.sqrt(np.diag(cov))), rel=1e-9)
    assert chi2 == pytest.approx(float(np.sum(((y - np.polyval(coef, x)) / s) ** 2)), rel=1e-9)
    assert dof == 5


@pytest.mark.parametrize("exponent, sign", [(1.75, 1.0), (0.125, -1.0)])
def test_a_power_law_gives_back_its_exponent(exponent, sign):
    sizes = [8, 16, 32, 64]
    wobble = np.linspace(-1.0, 1.0, 10)  # each size's jackknife samples: 1% either way
    values = {L: Sampled(3.0 * L ** (sign * exponent), {L: 3.0 * L ** (sign * exponent) * (1 + 0.01 * wobble)})
              for L in sizes}
    fit = power_law_fit("x", values, "e", sign=sign)
    estimate = fit.parameters["e"]
    assert estimate.value == pytest.approx(exponent, abs=1e-12) and estimate.error > 0
    assert fit.parameters["a"].value == pytest.approx(3.0, rel=1e-12)
    assert fit.chi2 == pytest.approx(0.0, abs=1e-18) and fit.dof == 2 and fit.sizes == tuple(sizes)
    assert power_law_fit("x", {8: values[8]}, "e") is None


def test_without_errors_there_are_no_fits_and_it_says_why(exact_reweighters):
    fss = finite_size_scaling(exact_reweighters)
    assert len(fss.crossings) == 6 and len(fss.peaks) == 6
    assert fss.T_ref.value == pytest.approx(
        [c for c in fss.crossings if c.quantity == "binder" and (c.L1, c.L2) == (3, 4)][0].T.value)
    assert fss.fits == {} and any("1/nu" in n for n in fss.notes)
    assert math.isfinite(fss.T_ref.value)
