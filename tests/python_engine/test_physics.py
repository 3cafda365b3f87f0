"""Every algorithm's averages against exact results: the full enumeration
of the 4 x 4 torus, and Kaufman's finite-torus energy and specific heat
(the sublattice Metropolis ones also at L = 16 and 64 off T_c). Errors come from the run's own bins."""

import itertools
import math

import numpy as np
import pytest

from conftest import ALGORITHMS, engine
from quenlat.exact import kaufman


def enumerate_4x4(T):
    """Exact <E>, <|m|>, <m^2> of the 4 x 4 periodic lattice by summing all 2^16 states."""
    states = np.array(list(itertools.product((-1, 1), repeat=16)), dtype=np.int64).reshape(-1, 4, 4)
    E = -(states * np.roll(states, 1, axis=1) + states * np.roll(states, 1, axis=2)).sum(axis=(1, 2))
    m = states.sum(axis=(1, 2)) / 16.0
    w = np.exp(-(E - E.min()) / T)
    z = w.sum()
    return (w * E).sum() / z, (w * np.abs(m)).sum() / z, (w * m * m).sum() / z


def bin_error(values):
    values = np.asarray(values)
    return values.std(ddof=1) / math.sqrt(len(values))


def jackknife_specific_heat(r, N, T):
    """C per site and its jackknife error over the bins of E and E^2."""
    e, e2 = r["bin_energy"], r["bin_energy2"]
    n = len(e)
    c = lambda m1, m2: (m2 - m1 * m1) / (N * T * T)  # noqa: E731
    loo = np.array([c((e.sum() - e[i]) / (n - 1), (e2.sum() - e2[i]) / (n - 1)) for i in range(n)])
    return c(e.mean(), e2.mean()), math.sqrt((n - 1) / n * ((loo - loo.mean()) ** 2).sum())


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("T", [1.8, 2.3, 3.2])
def test_4x4_against_enumeration(algorithm, T):
    E, abs_m, m2 = enumerate_4x4(T)
    run = engine.Run(algorithm, 4, T, seed=2024, measurements=40000, equilibration=200,
                     correlation_every=1000, bins=64)
    run.advance()
    r = run.results()
    assert len(r["bin_energy"]) >= 32
    # The full-run means agree with the complete bins to rounding.
    for key, bins, exact_value in (("mean_ene", "bin_energy", E), ("mean_mag", "bin_abs_m", abs_m),
                                   ("mean_mag2", "bin_m2", m2)):
        err = bin_error(r[bins])
        assert err > 0
        assert abs(r[key] - exact_value) < 4.5 * err, (key, r[key], exact_value, err)


@pytest.mark.parametrize("algorithm, L", [("checkerboard", 16), ("multispin", 16), ("multispin", 64),
                                          ("multispin-packed", 16)])
@pytest.mark.parametrize("T", [2.0, 2.6])
def test_sublattice_metropolis_against_kaufman(algorithm, L, T):
    N = L * L
    run = engine.Run(algorithm, L, T, seed=99, measurements=30000, equilibration=500,
                     correlation_every=100, bins=64)
    run.advance()
    r = run.results()
    e_exact = kaufman.finite_energy(L, T) * N
    assert abs(r["mean_ene"] - e_exact) < 4.5 * bin_error(r["bin_energy"])
    c, c_err = jackknife_specific_heat(r, N, T)
    assert abs(c - kaufman.finite_specific_heat(L, T)) < 4.5 * c_err
    # The same formula as the full-run result.
    assert r["specific_heat"] == pytest.approx(c, rel=0.05)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("L", [8, 16, 32])
def test_every_algorithm_against_kaufman_near_tc(algorithm, L):
    """E and C per site at T = 2.269 on the L x L torus. Few long bins (about
    2048 units each, far longer than any algorithm's autocorrelation time
    here), so that treating them as independent is sound."""
    T, N = 2.269, L * L
    run = engine.Run(algorithm, L, T, seed=4242 + L, measurements=16 * 2048, equilibration=1000,
                     correlation_every=1000, bins=16)
    run.advance()
    r = run.results()
    assert len(r["bin_energy"]) == 16
    e_exact = kaufman.finite_energy(L, T) * N
    assert abs(r["bin_energy"].mean() - e_exact) < 4.5 * bin_error(r["bin_energy"])
    c, c_err = jackknife_specific_heat(r, N, T)
    assert abs(c - kaufman.finite_specific_heat(L, T)) < 4.5 * c_err
