"""Kaufman's finite torus with couplings Jx != Jy against independent oracles:
the sum over all 2^16 configurations of the 4 x 4 torus, the closed form of
decoupled rings (Jy = 0), Onsager's anisotropic free energy, the exact T_c,
a 60-digit evaluation of the same product formula, and the isotropic form
as Jy -> Jx."""

import math

import numpy as np
import pytest

from quenlat.exact import kaufman
from quenlat.exact.critical import critical_temperature
from quenlat.exact.torus_enumeration import enumerate_torus


@pytest.mark.parametrize("J, T", [
    ((1.0, 0.5), 1.5),
    ((0.5, 1.0), 0.9),
    ((1.0, 0.5), 0.2),    # cold form: 2 (K1 - K2*) > 4
    ((3.0, 0.2), 1.5),
    ((0.05, 1.0), 0.4),
    ((1.0, -0.3), 0.7),
    ((-2.0, 0.7), 2.5),
    ((-1.0, -0.4), 1.1),
    ((1.0, 0.0), 0.7),
    ((0.0, -1.3), 2.0),
])
def test_four_by_four_torus_is_the_enumeration(J, T):
    got, want = kaufman.finite_lattice(4, T, J), enumerate_torus("square", 4, T, J)
    assert got.energy == pytest.approx(want.energy, rel=1e-10)
    assert got.specific_heat == pytest.approx(want.specific_heat, rel=1e-10)


def _ring_lattice(L, T, J):
    """L decoupled rings of L spins: Z = ((2 cosh K)^L + (2 sinh K)^L)^L, K = J / T,
    so E/N = -J u and C = K^2 du/dK with u = t + t^(L-1) (1 - t^2) / (1 + t^L), t = tanh K."""
    K = J / T
    t = math.tanh(K)
    log_z = L * (L * math.log(2.0 * math.cosh(K)) + math.log1p(t ** L))
    f = t ** (L - 1) * (1.0 - t * t) / (1.0 + t ** L)
    df = (((L - 1) * t ** (L - 2) * (1.0 - t * t) - 2.0 * t ** L) / (1.0 + t ** L)
          - f * L * t ** (L - 1) / (1.0 + t ** L))
    return log_z, -J * (t + f), K * K * (1.0 - t * t) * (1.0 + df)


@pytest.mark.parametrize("L, T, Jx", [(4, 0.7, 1.0), (7, 0.3, 1.0), (12, 2.0, 1.5), (6, 1.0, -1.0)])
def test_zero_vertical_coupling_leaves_rings(L, T, Jx):
    got = kaufman.finite_lattice(L, T, (Jx, 0.0))
    log_z, energy, specific_heat = _ring_lattice(L, T, Jx)
    assert got.log_z == pytest.approx(log_z, rel=1e-12)
    assert got.energy == pytest.approx(energy, rel=1e-10)
    assert got.specific_heat == pytest.approx(specific_heat, rel=1e-10)


@pytest.mark.parametrize("L", [1, 4, 5, 16])
@pytest.mark.parametrize("T", [0.001, 0.3, 1.5, 2.269185314213022, 3.5])
def test_isotropic_couplings_give_the_isotropic_torus(L, T):
    reference = kaufman.finite_lattice(L, T)
    assert kaufman.finite_lattice(L, T, 1.0) == reference
    assert kaufman.finite_lattice(L, T, (1.0, 1.0)) == reference
    # the anisotropic form, a hair away from isotropy, meets the isotropic one
    near = kaufman.finite_lattice(L, T, (1.0, 1.0 - 1e-9))
    assert near.energy == pytest.approx(reference.energy, abs=1e-8)
    assert near.specific_heat == pytest.approx(reference.specific_heat, abs=1e-7)


def test_odd_torus_refuses_a_negative_coupling():
    with pytest.raises(ValueError, match="even L"):
        kaufman.finite_lattice(5, 1.0, (1.0, -0.5))


def _onsager_energy(J, T, points=128):
    """E/N of the infinite lattice: -1/2 the mean over (theta1, theta2) of D'/D,
    D = cosh 2K1 cosh 2K2 - sinh 2K1 cos theta1 - sinh 2K2 cos theta2 (derivative in
    1/T); the trapezoid rule of a smooth periodic integrand converges exponentially."""
    K1, K2 = J[0] / T, J[1] / T
    theta = 2.0 * np.pi * np.arange(points) / points
    c1, c2 = np.meshgrid(np.cos(theta), np.cos(theta), indexing="ij")
    s1, ch1, s2, ch2 = math.sinh(2 * K1), math.cosh(2 * K1), math.sinh(2 * K2), math.cosh(2 * K2)
    D = ch1 * ch2 - s1 * c1 - s2 * c2
    dD = 2 * J[0] * (s1 * ch2 - ch1 * c1) + 2 * J[1] * (ch1 * s2 - ch2 * c2)
    return -0.5 * float(np.mean(dD / D))


@pytest.mark.parametrize("J", [(1.0, 0.5), (0.3, 1.0), (1.0, -0.25)])
@pytest.mark.parametrize("ratio", [0.6, 0.8, 2.0])
def test_large_torus_has_onsagers_energy_away_from_tc(J, ratio):
    # the finite-size correction falls as e^{-L / xi}: nothing of it is left at L = 64
    T = ratio * critical_temperature("square", J)
    assert kaufman.finite_energy(64, T, J) == pytest.approx(_onsager_energy(J, T), abs=1e-12)


def _peak_temperature(L, J, lo, hi):
    """The T of the specific-heat maximum, by golden-section search."""
    shrink = (math.sqrt(5.0) - 1.0) / 2.0
    c, d = hi - shrink * (hi - lo), lo + shrink * (hi - lo)
    fc, fd = kaufman.finite_specific_heat(L, c, J), kaufman.finite_specific_heat(L, d, J)
    while hi - lo > 1e-7 * hi:
        if fc > fd:
            hi, d, fd = d, c, fc
            c = hi - shrink * (hi - lo)
            fc = kaufman.finite_specific_heat(L, c, J)
        else:
            lo, c, fc = c, d, fd
            d = lo + shrink * (hi - lo)
            fd = kaufman.finite_specific_heat(L, d, J)
    return 0.5 * (lo + hi)


@pytest.mark.parametrize("J", [(1.0, 0.5), (0.3, 1.0), (1.0, -0.25)])
def test_specific_heat_peak_closes_on_tc_as_one_over_L(J):
    Tc = critical_temperature("square", J)
    shifts = [_peak_temperature(L, J, 0.7 * Tc, 1.5 * Tc) / Tc - 1.0 for L in (16, 32, 64)]
    assert 0.0 < shifts[-1] < 0.01
    for larger, smaller in zip(shifts, shifts[1:]):
        assert 1.8 < larger / smaller < 2.3  # shift ~ a / L


@pytest.mark.parametrize("L, J, T", [
    (8, (1.0, 0.5), 0.05),   # cold form, C ~ e^{-1/T}
    (8, (1.0, 0.5), 0.33),   # either side of the switch between the two forms
    (8, (1.0, 0.5), 0.34),
    (8, (0.05, 1.0), 0.03),
    (32, (0.3, -1.0), 0.65),
    (32, (1.0, 0.5), 1.64),  # near T_c
])
def test_double_precision_keeps_the_digits(L, J, T):
    mp = pytest.importorskip("mpmath")
    J1, J2 = sorted(abs(j) for j in J)

    def log_z(beta):
        K1, K2 = beta * J1, beta * J2
        dual = -mp.log(mp.tanh(K2)) / 2
        g = [2 * (K1 - dual)] + [
            mp.acosh(mp.cosh(2 * K1) * mp.cosh(2 * dual)
                     - mp.sinh(2 * K1) * mp.sinh(2 * dual) * mp.cos(mp.pi * l / L))
            for l in range(1, 2 * L)]
        products = [mp.fprod(2 * f(L * g[l] / 2) for l in range(first, 2 * L, 2))
                    for first in (1, 0) for f in (mp.cosh, mp.sinh)]
        return L * L * mp.log(2 * mp.sinh(2 * K2)) / 2 + mp.log(mp.fsum(products) / 2)

    N = L * L
    with mp.workdps(60):
        beta = 1 / mp.mpf(T)
        want = [float(log_z(beta)), float(-mp.diff(log_z, beta) / N),
                float(beta ** 2 * mp.diff(log_z, beta, 2) / N)]
    got = kaufman.finite_lattice(L, T, J)
    assert got.log_z == pytest.approx(want[0], rel=1e-14)
    assert got.energy == pytest.approx(want[1], rel=1e-13, abs=1e-14)
    assert got.specific_heat == pytest.approx(want[2], rel=1e-13, abs=1e-14)
