"""The jackknife over a whole finite-size analysis: numbers that share a
size are correlated, and a fit of them must say so in its errors and its
chi^2.  Oracle: synthetic studies whose truth is known, repeated many times,
and the spread of the answers against the stated errors."""

import math

import numpy as np
import pytest

from quenlat.reweighting.finite_size import (P_ACCEPT, Sampled, apply, corrected_power_law_fit, covariance,
                                             power_law_fit, sampled_fit, shift_fit, values_at)

BLOCKS = 20


def size_mean(rng, L, sigma, blocks=BLOCKS):
    """The mean of one size's blocks of Gaussian noise (sd sigma per mean),
    with its leave-one-block-out means."""
    x = rng.normal(0.0, sigma * math.sqrt(blocks), blocks)
    return Sampled(float(x.mean()), {L: (x.sum() - x) / (blocks - 1)})


def test_covariance_of_numbers_sharing_a_size():
    rng = np.random.default_rng(1)
    a, b, c = size_mean(rng, 16, 1.0), size_mean(rng, 32, 2.0), size_mean(rng, 64, 0.5)
    ab, ac = apply(lambda v: [v[0] - v[1], v[0] + v[2]], [a, b, c], 2)
    C = covariance([a, b, ab, ac])
    # a jackknife of a mean is the standard error of the mean: exactly the sample variance / n
    for x, L in ((a, 16), (b, 32)):
        blocks = (BLOCKS - 1) * x.by_size[L]  # the blocks again, up to their sign and a shift
        assert covariance([x])[0, 0] == pytest.approx(np.var(blocks, ddof=1) / BLOCKS, rel=1e-10)
    assert C[0, 1] == 0.0  # independent sizes
    assert C[2, 2] == pytest.approx(C[0, 0] + C[1, 1], rel=1e-12)  # variances of independent sizes add
    assert C[2, 3] == pytest.approx(C[0, 0], rel=1e-12)  # only size 16 is shared
    assert ab.estimate.error == pytest.approx(math.sqrt(C[2, 2]), rel=1e-12)
    with pytest.raises(ValueError, match="jackknife samples"):
        covariance([a, Sampled(0.0, {16: np.zeros(5)})])


def crossing_study(rng, T_c=2.27, slope=3.0, sizes=(16, 32, 64, 128)):
    """Crossing-like points for every pair of sizes: each size's noise enters
    every pair it belongs to, as a size's curve enters all its crossings."""
    noise = {L: size_mean(rng, L, 4e-3 / math.sqrt(L)) for L in sizes}
    points = []
    for i, L1 in enumerate(sizes):
        for L2 in sizes[i + 1:]:
            x = 1.0 / (L1 * L2)
            T = apply(lambda v, x=x: [T_c + slope * x + v[0] - v[1]], [noise[L1], noise[L2]], 1)[0]
            points.append(((L1, L2), Sampled(x), T))
    return points


def test_a_fit_of_correlated_points_states_errors_that_cover_the_truth():
    rng = np.random.default_rng(7)
    z, chi2 = [], []
    for _ in range(300):
        points = crossing_study(rng)
        fit = sampled_fit("T_c", "T = T_c + a x", [p[1] for p in points], [p[2] for p in points], ("T_c", "a"),
                          (16, 32, 64, 128))
        T_c = fit.parameters["T_c"]
        z.append((T_c.value - 2.27) / T_c.error)
        chi2.append(fit.chi2)
        # six points moved by four sizes' noise, which moves no crossing where
        # every size's moves alike: three independent directions, none along the line
        assert fit.dof == 3 and fit.points == 6
    z, chi2 = np.array(z), np.array(chi2)
    assert 0.85 < z.std() < 1.15 and abs(z.mean()) < 0.2
    # a chi^2 against a covariance estimated from 20 blocks runs a little above its dof
    assert 2.6 < chi2.mean() < 4.4
    assert 0.02 < np.mean(chi2 > 7.81) < 0.12  # the 5% point of chi^2 with 3 dof


def test_the_same_points_taken_as_independent_would_understate_the_error():
    # the oracle for why the covariance matters: errors from the points'
    # variances alone (a plain weighted fit) are too small here
    rng = np.random.default_rng(8)
    z = []
    for _ in range(300):
        points = crossing_study(rng)
        x = np.array([p[1].full for p in points])
        y = np.array([p[2].full for p in points])
        s = np.array([p[2].estimate.error for p in points])
        coef, cov = np.polyfit(x, y, 1, w=1 / s, cov="unscaled")
        z.append((coef[1] - 2.27) / math.sqrt(cov[1, 1]))
    assert np.std(z) > 1.15


def power_law_values(rng, exponent, correction, sizes=(8, 16, 32, 64, 128), rel=2e-3):
    out = {}
    for L in sizes:
        v = L ** exponent * (1.0 + correction / L)
        noise = size_mean(rng, L, rel * v)
        out[L] = apply(lambda n, v=v: [v + n[0]], [noise], 1)[0]
    return out


def test_a_power_law_keeps_every_size_unless_corrections_show():
    rng = np.random.default_rng(3)
    values = power_law_values(rng, 1.0, 0.0)
    clean = power_law_fit("inverse_nu", values, "1/nu")
    assert clean.sizes == (8, 16, 32, 64, 128) and clean.note == ""
    assert clean.data == {L: v.estimate for L, v in values.items()}  # the points, for the figure
    assert clean.parameters["1/nu"].value == pytest.approx(1.0, abs=4 * clean.parameters["1/nu"].error)
    # a strong 1/L correction: the smallest sizes go until chi^2 is probable
    bent = power_law_fit("inverse_nu", power_law_values(rng, 1.0, 2.0), "1/nu")
    assert bent.sizes[0] > 8 and f"fitted from L = {bent.sizes[0]} on" in bent.note
    assert sorted(bent.data) == list(bent.sizes)
    assert bent.p_value >= P_ACCEPT and f"L = {bent.sizes[0]} .. 128" in bent.form
    # beta/nu: the sign of the exponent is the form's
    falling = power_law_fit("beta_over_nu", power_law_values(rng, -0.125, 0.0), "beta/nu", sign=-1.0)
    assert falling.parameters["beta/nu"].value == pytest.approx(0.125, abs=4 * falling.parameters["beta/nu"].error)
    assert falling.parameters["a"].value == pytest.approx(1.0, rel=0.05)


def test_a_corrected_power_law_recovers_exponent_and_correction():
    rng = np.random.default_rng(12)
    z = []
    for _ in range(30):
        fit = corrected_power_law_fit("gamma_over_nu_peak", power_law_values(rng, 1.75, 2.0), "gamma/nu")
        e, b = fit.parameters["gamma/nu"], fit.parameters["b"]
        z.append((e.value - 1.75) / e.error)
        assert fit.dof == 2 and fit.sizes == (8, 16, 32, 64, 128) and "(1 + b L^-1)" in fit.form
        assert b.value == pytest.approx(2.0, abs=5 * b.error)
    assert np.std(z) < 1.5 and abs(np.mean(z)) < 0.6
    # three sizes: an exact solution, errors still from the jackknife
    three = corrected_power_law_fit("x", {L: v for L, v in power_law_values(rng, 1.75, 2.0).items() if L >= 32},
                                    "gamma/nu")
    assert three.dof == 0 and three.chi2 == 0.0 and three.parameters["gamma/nu"].error > 0
    assert corrected_power_law_fit("x", {8: Sampled(1.0), 16: Sampled(2.0)}, "gamma/nu") is None


def test_a_fit_that_stays_improbable_keeps_three_points_and_says_so():
    rng = np.random.default_rng(5)
    values = power_law_values(rng, 1.0, 0.0, rel=1e-5)
    values[128] = apply(lambda v: [v[0] * 1.01], [values[128]], 1)[0]  # the largest size off the law
    fit = power_law_fit("inverse_nu", values, "1/nu")
    assert fit.sizes == (32, 64, 128) and "for every smallest size" in fit.note


def test_crossings_fit_from_every_pair_and_leave_out_the_smallest_size_only_when_they_must():
    rng = np.random.default_rng(9)
    kept = []
    for _ in range(40):
        fit = shift_fit("T_c", "T = T_c + a x", crossing_study(rng))
        kept.append(fit.sizes)
        if fit.sizes[0] == 16:
            assert fit.points == 6 and fit.note == "" and fit.p_value >= P_ACCEPT
        else:
            assert fit.points == 3 and "improbable" in fit.note
    assert kept.count((16, 32, 64, 128)) >= 30
    # a real correction for the smallest size alone
    bent = [(s, apply(lambda v, s=s: [v[0] + (0.01 if 16 in s else 0.0)], [T], 1)[0] if 16 in s else T)
            for s, _, T in crossing_study(rng)]
    points = [(s, x, T) for (s, T), (_, x, _) in zip(bent, crossing_study(rng))]
    fit = shift_fit("T_c", "T = T_c + a x", points)
    assert fit.sizes == (32, 64, 128) and "fitted from L = 32 on" in fit.note


def test_two_points_fit_exactly_with_no_chi2():
    rng = np.random.default_rng(6)
    fit = sampled_fit("two", "y = a + b x", [Sampled(0.0), Sampled(1.0)],
                      [size_mean(rng, 16, 0.1), size_mean(rng, 32, 0.1)])
    assert fit.dof == 0 and fit.chi2 == 0.0 and math.isnan(fit.chi2_dof) and math.isnan(fit.p_value)
    assert sampled_fit("none", "", [Sampled(0.0), Sampled(1.0)], [Sampled(1.0), Sampled(2.0)]) is None


class LinearCurve:
    """A stand-in for one size's reweighted curves: value = T * (1 + shift of the sample)."""

    def __init__(self, L, shifts):
        self.groups = type("G", (), {"L": L})()
        self.blocks = len(shifts)
        self.shifts = shifts

    def values(self, temps, sample=-1):
        k = 0.0 if sample < 0 else self.shifts[sample]
        return {"binder": np.asarray(temps) * (1.0 + k)}


def test_values_at_a_temperature_carry_its_samples():
    # T_ref moves with the samples of sizes 32 and 64; the value of size 16
    # there moves with them, and with its own samples at the full T_ref
    T = Sampled(2.0, {32: np.linspace(1.9, 2.1, 4), 64: np.full(4, 2.05)})
    curves = {16: LinearCurve(16, [0.1, 0.2, 0.3, 0.4]), 64: LinearCurve(64, [0.0, -0.1, 0.0, 0.1])}
    at = values_at(curves, T, ["binder"])["binder"]
    assert at[16].full == 2.0
    assert set(at[16].by_size) == {16, 32, 64}
    assert at[16].by_size[16] == pytest.approx(2.0 * np.array([1.1, 1.2, 1.3, 1.4]))
    assert at[16].by_size[32] == pytest.approx(np.linspace(1.9, 2.1, 4))
    assert at[64].by_size[64] == pytest.approx(2.05 * np.array([1.0, 0.9, 1.0, 1.1]))
