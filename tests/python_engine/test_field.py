"""A magnetic field h in every algorithm: averages against the full
enumeration of the 4 x 4 torus with the field, the phase a small field
selects below T_c, and the symmetry m(-h) = -m(h)."""

import itertools
import math

import numpy as np
import pytest

from conftest import ALGORITHMS, engine

STATES = np.array(list(itertools.product((-1, 1), repeat=16)), dtype=np.int64).reshape(-1, 4, 4)
BONDS = -(STATES * np.roll(STATES, 1, axis=1) + STATES * np.roll(STATES, 1, axis=2)).sum(axis=(1, 2))
SPINS = STATES.sum(axis=(1, 2))


def exact_4x4(T, h):
    """Boltzmann averages of E (total, with the field), m, |m|, m^2 and of C and chi per site."""
    N = 16
    E = BONDS - h * SPINS
    m = SPINS / N
    w = np.exp(-(E - E.min()) / T)
    avg = lambda x: (w * x).sum() / w.sum()  # noqa: E731
    return dict(energy=avg(E), m=avg(m), abs_m=avg(np.abs(m)), m2=avg(m * m),
                specific_heat=(avg(E * E) - avg(E) ** 2) / (N * T * T),
                susceptibility=N / T * (avg(m * m) - avg(np.abs(m)) ** 2),
                thermodynamic_susceptibility=N / T * (avg(m * m) - avg(m) ** 2))


def jackknife(bins, f):
    """f of the bin means, with its delete-one-bin jackknife error."""
    n = len(bins[0])
    total = [b.sum() for b in bins]
    loo = np.array([f(*[(t - b[i]) / (n - 1) for t, b in zip(total, bins)]) for i in range(n)])
    return f(*[b.mean() for b in bins]), math.sqrt((n - 1) / n * ((loo - loo.mean()) ** 2).sum())


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("h", [0.1, -0.1, 1.0, -1.0])
@pytest.mark.parametrize("T", [1.5, 2.269, 4.0])
def test_4x4_with_a_field_against_enumeration(algorithm, T, h):
    exact = exact_4x4(T, h)
    # Long runs: below T_c the single-spin algorithms cross between the two
    # phases of the small lattice only now and then.
    run = engine.Run(algorithm, 4, T, seed=77, measurements=100000, equilibration=200, h=h,
                     correlation_every=1000, bins=64)
    run.advance()
    r = run.results()
    N = 16
    checks = {q: jackknife([r[f"bin_{q}"]], lambda x: x) for q in ("energy", "m", "abs_m", "m2")}
    checks["specific_heat"] = jackknife([r["bin_energy"], r["bin_energy2"]],
                                        lambda e, e2: (e2 - e * e) / (N * T * T))
    checks["susceptibility"] = jackknife([r["bin_abs_m"], r["bin_m2"]], lambda m, m2: N / T * (m2 - m * m))
    checks["thermodynamic_susceptibility"] = jackknife([r["bin_m"], r["bin_m2"]],
                                                       lambda m, m2: N / T * (m2 - m * m))
    for q, (value, err) in checks.items():
        assert err > 0, q
        assert abs(value - exact[q]) < 4.5 * err, (q, value, exact[q], err)
    # The run's own totals: both susceptibilities at any field, chi of |m| and chi_th of m.
    assert abs(r["mean_m"] - exact["m"]) < 4.5 * checks["m"][1] * math.sqrt(64 / len(r["bin_m"]))
    assert r["susceptibility"] == pytest.approx(N / T * (r["mean_mag2"] - r["mean_mag"] ** 2), rel=1e-9)
    assert r["thermodynamic_susceptibility"] == pytest.approx(N / T * (r["mean_mag2"] - r["mean_m"] ** 2),
                                                              rel=1e-9)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("start, h", [("up", -0.3), ("down", 0.3)])
def test_a_field_against_the_start_selects_its_own_phase(algorithm, start, h):
    """L = 64, T = 1.5: ordered against the field, the lattice ends up in the
    field's phase. (Single-spin updates must nucleate a droplet of the other
    phase; at h = 0.05 that takes far longer than a test, at 0.3 a few
    hundred sweeps. Cluster updates leave at once.)"""
    run = engine.Run(algorithm, 64, 1.5, seed=5, measurements=200, equilibration=2000, h=h,
                     start=start, correlation_every=200, bins=16)
    assert np.all(run.configuration() == (1 if start == "up" else -1))
    run.advance()
    r = run.results()
    assert np.sign(r["mean_m"]) == np.sign(h)
    assert abs(r["mean_m"]) > 0.9


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_m_is_odd_in_h(algorithm):
    """<m>(h) + <m>(-h) = 0 within errors, at L = 8 near T_c."""
    means = []
    for h in (0.2, -0.2):
        run = engine.Run(algorithm, 8, 2.5, seed=31 if h > 0 else 32, measurements=20000, equilibration=500,
                         h=h, correlation_every=1000, bins=64)
        run.advance()
        bins = run.results()["bin_m"]
        means.append((bins.mean(), bins.std(ddof=1) / math.sqrt(len(bins))))
    (a, ea), (b, eb) = means
    assert a > 0 > b
    assert abs(a + b) < 4.5 * math.hypot(ea, eb)


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_a_field_is_saved_and_resumed_with_the_same_bits(algorithm):
    from conftest import same_results

    whole = engine.Run(algorithm, 8, 2.0, seed=9, measurements=300, equilibration=40, h=-0.3, start="up")
    whole.advance()
    part = engine.Run(algorithm, 8, 2.0, seed=9, measurements=300, equilibration=40, h=-0.3, start="up")
    part.advance(117)
    part = engine.Run.from_bytes(part.to_bytes())
    assert part.h == -0.3 and part.start == "up"
    part.advance()
    assert same_results(whole.results(), part.results())
    assert "h=-0.3" in repr(part)


@pytest.mark.parametrize("kwargs, match", [
    (dict(h=float("inf")), "h must be a finite field"),
    (dict(h=float("nan")), "h must be a finite field"),
    (dict(start="sideways"), "start must be 'random', 'up' or 'down'"),
])
def test_bad_field_settings(kwargs, match):
    with pytest.raises(ValueError, match=match):
        engine.Run("metropolis", 8, 2.0, seed=1, measurements=10, **kwargs)
