"""quenlat.exact.enumeration in a magnetic field against independent oracles:
plain Python sums over every configuration of the 2 x 2 and 3 x 3 tori, the
ground state, the symmetry h -> -h, and the fluctuation formulas against
derivatives of the averages (chi_th = d<m>/dh, C = d<E>/dT per site)."""

import itertools
import math

import pytest

from quenlat.exact.enumeration import enumerate_lattice


def brute_force(L, T, h):
    """Boltzmann averages by a loop over configurations, each energy bond by bond."""
    N = L * L
    states = []
    for spins in itertools.product((-1, 1), repeat=N):
        s = lambda x, y: spins[(x % L) * L + y % L]  # noqa: E731
        bonds = sum(s(x, y) * (s(x + 1, y) + s(x, y + 1)) for x in range(L) for y in range(L))
        M = sum(spins)
        states.append((-bonds - h * M, M / N))
    e0 = min(E for E, _ in states)
    weights = [math.exp(-(E - e0) / T) for E, _ in states]
    Z = sum(weights)
    avg = lambda f: sum(w * f(E, m) for w, (E, m) in zip(weights, states)) / Z  # noqa: E731
    e, e2 = avg(lambda E, m: E), avg(lambda E, m: E * E)
    m, abs_m, m2 = avg(lambda E, m: m), avg(lambda E, m: abs(m)), avg(lambda E, m: m * m)
    return dict(energy=e / N, specific_heat=(e2 - e * e) / (N * T * T), abs_m=abs_m, m2=m2,
                m4=avg(lambda E, m: m ** 4), magnetization=m,
                susceptibility=N / T * (m2 - abs_m * abs_m),
                thermodynamic_susceptibility=N / T * (m2 - m * m))


@pytest.mark.parametrize("L, T, h", [
    (2, 1.0, 0.0), (2, 2.0, 0.3), (2, 0.7, -1.5),
    (3, 1.5, 0.1), (3, 2.269, -0.1), (3, 4.0, -1.0), (3, 3.0, 0.0), (3, 0.4, 0.05),
])
def test_against_a_plain_sum_over_configurations(L, T, h):
    got = enumerate_lattice(L, T, h)
    want = brute_force(L, T, h)
    assert (got.L, got.T, got.h) == (L, T, h)
    for name, value in want.items():
        assert getattr(got, name) == pytest.approx(value, rel=1e-11, abs=1e-13), name


@pytest.mark.parametrize("T", [0.8, 1.5, 2.269, 4.0])
@pytest.mark.parametrize("h", [0.1, 1.0])
def test_field_reversal_and_derivatives(T, h):
    up, down = enumerate_lattice(4, T, h), enumerate_lattice(4, T, -h)
    # flipping every spin maps the lattice in h onto the lattice in -h
    assert down.magnetization == pytest.approx(-up.magnetization, rel=1e-12)
    for name in ("energy", "abs_m", "m2", "m4"):
        assert getattr(down, name) == pytest.approx(getattr(up, name), rel=1e-12), name
    # differences of moments: their rounding scales with <E^2> or <m^2>, not with C or chi
    for name in ("specific_heat", "susceptibility", "thermodynamic_susceptibility"):
        assert getattr(down, name) == pytest.approx(getattr(up, name), rel=1e-9, abs=1e-11), name
    assert up.magnetization > 0 and up.thermodynamic_susceptibility > 0 and up.specific_heat > 0
    # chi_th = d<m>/dh and C = d(<E>/N)/dT at fixed h, by central differences
    d = 1e-5
    dm = (enumerate_lattice(4, T, h + d).magnetization
          - enumerate_lattice(4, T, h - d).magnetization) / (2 * d)
    de = (enumerate_lattice(4, T + d, h).energy - enumerate_lattice(4, T - d, h).energy) / (2 * d)
    assert up.thermodynamic_susceptibility == pytest.approx(dm, rel=1e-6)
    assert up.specific_heat == pytest.approx(de, rel=1e-6)


@pytest.mark.parametrize("T", [1.0, 2.269, 3.5])
def test_vanishing_field_joins_the_field_free_lattice(T):
    zero, tiny = enumerate_lattice(4, T), enumerate_lattice(4, T, 1e-9)
    assert zero.h == 0.0 and zero.magnetization == 0.0
    # both susceptibilities too: neither changes its definition at h = 0
    for name in ("energy", "specific_heat", "abs_m", "m2", "m4", "susceptibility",
                 "thermodynamic_susceptibility"):
        assert getattr(tiny, name) == pytest.approx(getattr(zero, name), rel=1e-7), name
    # linear response: <m> = chi_th(h -> 0) h, where chi_th(0) = N <m^2> / T
    assert tiny.magnetization == pytest.approx(16 * zero.m2 / T * 1e-9, rel=1e-5)
    assert zero.thermodynamic_susceptibility == pytest.approx(16 * zero.m2 / T, rel=1e-12)


@pytest.mark.parametrize("T, h", [(0.01, -1.0), (1e-3, 0.1), (1e-4, 2.5)])
def test_cold_lattice_sits_in_the_aligned_ground_state(T, h):
    r = enumerate_lattice(4, T, h)
    # every spin along the field: E / N = -2 - |h|, nothing fluctuates
    assert r.energy == pytest.approx(-2.0 - abs(h), rel=1e-12)
    assert r.magnetization == pytest.approx(math.copysign(1.0, h), rel=1e-12)
    assert r.m2 == pytest.approx(1.0, rel=1e-12)
    assert all(math.isfinite(x) and abs(x) < 1e-9
               for x in (r.specific_heat, r.susceptibility, r.thermodynamic_susceptibility))
