"""quenlat.exact (onsager, kaufman) against independent oracles.

* brute-force enumeration of all 2^9 (L=3) and 2^16 (L=4) configurations;
* an integer density of states of the L=5 and L=6 tori from a row-to-row
  transfer matrix (32x32 and 64x64), summed exactly;
* known values: T_c, Onsager's energy -sqrt(2) at T_c, Yang's M(T);
* the infinite-lattice limit of the finite formula (L=256);
* internal consistency: energy = -dlnZ/dK and C = dE/dT by finite differences.
"""

import math

import numpy as np
import pytest

from quenlat.exact import coupling, kaufman, onsager

TEMPS = [0.001, 0.05, 0.2, 0.8, 1.5, 2.0, onsager.T_C, 2.3, 2.6, 3.5, 10.0]


def _thermo_from_levels(energies, counts, L, T):
    """ln Z, u, c per site from a density of states (exact integer counts)."""
    E = np.asarray(energies, dtype=float)
    g = np.asarray(counts, dtype=float)
    keep = g > 0
    E, g = E[keep], g[keep]
    logw = np.log(g) - E / T
    top = logw.max()
    p = np.exp(logw - top)
    Z = p.sum()
    mean = (p * E).sum() / Z
    var = (p * (E - mean) ** 2).sum() / Z
    N = L * L
    return top + math.log(Z), mean / N, var / (N * T * T)


def _enumerated_levels(L):
    N = L * L
    idx = np.arange(2 ** N, dtype=np.int64)
    s = (((idx[:, None] >> np.arange(N)) & 1) * 2 - 1).astype(np.int8).reshape(-1, L, L)
    E = -(s * np.roll(s, 1, axis=1)).sum(axis=(1, 2)) - (s * np.roll(s, 1, axis=2)).sum(axis=(1, 2))
    levels, counts = np.unique(E.astype(np.int64), return_counts=True)
    return levels, counts


def _transfer_levels(L):
    """Density of states of the L x L torus by a row-to-row transfer matrix.

    Rows are L-bit states.  For each first row a the vector over the current
    row carries a polynomial in the energy (an integer count per energy
    value); after L rows the last row is bonded back to the first.
    """
    R = 2 ** L
    rows = ((np.arange(R)[:, None] >> np.arange(L)) & 1) * 2 - 1  # (R, L)
    intra = -(rows * np.roll(rows, 1, axis=1)).sum(axis=1)  # energy inside one row
    inter = -(rows @ rows.T)  # vertical bonds between two rows
    N = L * L
    size = 4 * N + 1
    offset = 2 * N
    # V[a, e, b]: first row a, energy e - offset so far, current row b.  Counts stay
    # below 2^53, so float64 (and BLAS matrix products) hold them exactly.
    V = np.zeros((R, size, R))
    for a in range(R):
        V[a, intra[a] + offset, a] = 1.0
    de = inter + intra[None, :]  # energy added by going from row b to row c
    for _ in range(L - 1):
        new = np.zeros_like(V)
        for d in np.unique(de):
            moved = V @ (de == d).astype(float)
            if d >= 0:
                new[:, d:, :] += moved[:, : size - d, :]
            else:
                new[:, :d, :] += moved[:, -d:, :]
        V = new
    counts = np.zeros(size)
    for a in range(R):
        for b in range(R):
            d = inter[b, a]  # closing bond of the last row b to the first row a
            col = V[a, :, b]
            if d >= 0:
                counts[d:] += col[: size - d]
            else:
                counts[:d] += col[-d:]
    counts = np.rint(counts).astype(np.int64)
    assert counts.sum() == 2 ** N
    return np.arange(size) - offset, counts


def _check(L, levels, counts):
    for T in TEMPS:
        logz, u, c = _thermo_from_levels(levels, counts, L, T)
        r = kaufman.finite_lattice(L, T)
        assert r.log_z == pytest.approx(logz, rel=1e-12)
        assert r.energy == pytest.approx(u, rel=1e-10, abs=1e-12)
        assert r.specific_heat == pytest.approx(c, rel=1e-10, abs=1e-12)


@pytest.mark.parametrize("L", [2, 3, 4])
def test_finite_lattice_matches_enumeration(L):
    levels, counts = _enumerated_levels(L)
    _check(L, levels, counts)


@pytest.mark.parametrize("L", [5, 6])
def test_finite_lattice_matches_transfer_matrix(L):
    levels, counts = _transfer_levels(L)
    _check(L, levels, counts)


def test_transfer_matrix_agrees_with_enumeration_at_l4():
    lv_e, c_e = _enumerated_levels(4)
    lv_t, c_t = _transfer_levels(4)
    table = dict(zip(lv_t.tolist(), c_t.tolist()))
    for e, c in zip(lv_e.tolist(), c_e.tolist()):
        assert table[e] == c


def test_critical_temperature():
    assert onsager.T_C == pytest.approx(2.269185314213022, rel=1e-15)
    assert math.sinh(2 / onsager.T_C) == pytest.approx(1.0, rel=1e-15)
    assert onsager.K_C == pytest.approx(1 / onsager.T_C, rel=1e-15)


def test_spontaneous_magnetization():
    assert onsager.spontaneous_magnetization(2.0) == pytest.approx(
        (1 - math.sinh(1.0) ** -4) ** 0.125, rel=1e-15)
    assert onsager.spontaneous_magnetization(2.0) == pytest.approx(0.911319, abs=1e-6)
    assert onsager.spontaneous_magnetization(0.5) == pytest.approx(1.0, abs=1e-6)
    assert onsager.spontaneous_magnetization(onsager.T_C) == 0.0
    assert onsager.spontaneous_magnetization(3.0) == 0.0
    assert onsager.spontaneous_magnetization(onsager.T_C * (1 - 1e-6)) < 0.25


def test_onsager_energy_known_values():
    assert onsager.onsager_energy(onsager.T_C) == pytest.approx(-math.sqrt(2), rel=1e-14)
    # just off T_C the elliptic integral diverges but its prefactor vanishes
    assert onsager.onsager_energy(onsager.T_C * (1 + 1e-9)) == pytest.approx(-math.sqrt(2), abs=1e-6)
    assert onsager.onsager_energy(0.5) == pytest.approx(-2.0, abs=1e-6)
    # high-temperature series: ln Z / N = ln 2 + 2 ln cosh K + t^4 + O(t^6), t = tanh K
    T = 100.0
    t = math.tanh(1 / T)
    assert onsager.onsager_energy(T) == pytest.approx(-2 * t - 4 * t ** 3 * (1 - t * t), rel=1e-6)


def test_elliptic_integrals_against_quadrature():
    for k in [0.0, 0.3, 0.9, 0.99, 0.999, 0.99999]:
        t = np.linspace(0.0, math.pi / 2, 400001)
        f = np.sqrt(1 - (k * np.sin(t)) ** 2)
        assert onsager.ellipe(k) == pytest.approx(np.trapezoid(f, t), rel=1e-9)
        if k < 0.999:
            assert onsager.ellipk(k) == pytest.approx(np.trapezoid(1 / f, t), rel=1e-8)
    assert onsager.ellipk(0.0) == pytest.approx(math.pi / 2, rel=1e-15)
    assert onsager.ellipe(1.0) == 1.0
    assert onsager.ellipk(1.0) == math.inf
    assert onsager.ellipk(0.5) == pytest.approx(1.685750354812596, rel=1e-14)
    assert onsager.ellipe(0.5) == pytest.approx(1.467462209339427, rel=1e-14)


@pytest.mark.parametrize("T", [1.0, 2.0, 2.2, 2.35, 3.0, 5.0])
def test_onsager_specific_heat_is_derivative_of_energy(T):
    h = 1e-5
    fd = (onsager.onsager_energy(T + h) - onsager.onsager_energy(T - h)) / (2 * h)
    assert onsager.onsager_specific_heat(T) == pytest.approx(fd, rel=1e-7)


@pytest.mark.parametrize("T", [1.0, 1.5, 2.0, 2.5, 3.0, 4.0])
def test_large_lattice_approaches_onsager(T):
    r = kaufman.finite_lattice(256, T)
    assert r.energy == pytest.approx(onsager.onsager_energy(T), rel=1e-10)
    assert r.specific_heat == pytest.approx(onsager.onsager_specific_heat(T), rel=1e-8)


def test_large_lattice_at_tc():
    # finite-size corrections at T_c are O(1/L)
    e = [kaufman.finite_lattice(L, onsager.T_C).energy for L in (64, 128, 256, 512)]
    gaps = [abs(x + math.sqrt(2)) for x in e]
    assert gaps[-1] < 3e-3
    for a, b in zip(gaps, gaps[1:]):
        assert b == pytest.approx(a / 2, rel=0.05)
    # specific heat grows like ln L at T_c
    c = [kaufman.finite_lattice(L, onsager.T_C).specific_heat for L in (64, 128, 256)]
    slope = 8 / math.pi * math.log(1 + math.sqrt(2)) ** 2 * math.log(2)  # C ~ (8/pi) K_c^2... ln L
    assert c[1] - c[0] == pytest.approx(slope / 4, rel=0.05)
    assert c[2] - c[1] == pytest.approx(slope / 4, rel=0.05)


@pytest.mark.parametrize("L", [4, 7, 16, 100])
@pytest.mark.parametrize("T", [0.7, 2.0, onsager.T_C, 2.4, 6.0])
def test_derivatives_are_consistent(L, T):
    h = 1e-5 * T
    lo, mid, hi = (kaufman.finite_lattice(L, t) for t in (T - h, T, T + h))
    N = L * L
    # u = T^2 d(ln Z)/dT / N ... and c = du/dT
    u_fd = T * T * (hi.log_z - lo.log_z) / (2 * h) / N
    c_fd = (hi.energy - lo.energy) / (2 * h)
    assert mid.energy == pytest.approx(u_fd, rel=1e-7, abs=1e-9)
    assert mid.specific_heat == pytest.approx(c_fd, rel=1e-6, abs=1e-9)


def test_smooth_through_tc():
    # g_0 changes sign at T_c; nothing may jump there
    L = 32
    ts = onsager.T_C + np.array([-1e-6, -1e-12, 0.0, 1e-12, 1e-6])
    e = [kaufman.finite_energy(L, t) for t in ts]
    c = [kaufman.finite_specific_heat(L, t) for t in ts]
    assert max(e) - min(e) < 1e-5
    assert max(c) - min(c) < 1e-4
    assert all(np.isfinite(e)) and all(np.isfinite(c))


def test_extreme_temperatures_and_sizes():
    assert kaufman.finite_energy(8, 0.05) == pytest.approx(-2.0, abs=1e-12)
    assert kaufman.finite_energy(8, 1e4) == pytest.approx(-2 * math.tanh(1e-4), rel=1e-6)
    r = kaufman.finite_lattice(2000, 1.0)
    assert math.isfinite(r.log_z) and r.energy == pytest.approx(onsager.onsager_energy(1.0), rel=1e-12)


def test_bad_arguments():
    with pytest.raises(ValueError):
        kaufman.finite_lattice(0, 2.0)
    with pytest.raises(ValueError):
        kaufman.finite_lattice(4, 0.0)
    with pytest.raises(ValueError):
        onsager.onsager_energy(-1.0)


@pytest.mark.parametrize("T", [0.3, 0.01, 0.0028, 1e-3, 1e-5, 1e-100, 1e-300, 5e-324])
def test_cold_lattice_is_finite_and_ordered(T):
    # sinh 2K overflows below T = 0.0028; 1/T itself below about 5.6e-309
    for L in (2, 3, 16, 1000):
        r = kaufman.finite_lattice(L, T)
        assert r.energy == pytest.approx(-2.0, abs=1e-8)
        assert abs(r.specific_heat) < 1e-8
        assert math.isfinite(r.energy) and math.isfinite(r.specific_heat)
        assert r.free_energy == pytest.approx(-2.0, rel=1e-14, abs=3 * T)  # -2 - T ln 2 / N
        if math.isfinite(r.log_z):
            assert r.log_z == pytest.approx(2 * L * L / T + math.log(2), rel=1e-12)
    assert onsager.onsager_energy(T) == pytest.approx(-2.0, abs=1e-8)
    assert abs(onsager.onsager_specific_heat(T)) < 1e-8
    assert onsager.spontaneous_magnetization(T) == pytest.approx(1.0, abs=1e-8)


def test_cold_formulas_join_smoothly():
    # 2K = COLD_2K is where the scaled variables take over; nothing may jump there
    Tj = 2.0 / coupling.COLD_2K
    for L in (4, 16):
        a, b = kaufman.finite_lattice(L, Tj * (1 - 1e-9)), kaufman.finite_lattice(L, Tj * (1 + 1e-9))
        assert a.energy == pytest.approx(b.energy, abs=1e-12)
        assert a.specific_heat == pytest.approx(b.specific_heat, abs=1e-11)
        assert a.log_z == pytest.approx(b.log_z, rel=1e-8)
