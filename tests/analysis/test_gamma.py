"""Error analysis from bins against series whose statistics are known exactly."""

import math

import numpy as np
import pytest

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis.gamma import gamma_method
from quenlat.analysis.point import analyse_runs


def ar1(rng, phi, n, sigma=1.0):
    """An AR(1) series started in equilibrium: tau_int = (1 + phi) / (2 (1 - phi))."""
    noise = rng.normal(scale=sigma * math.sqrt(1.0 - phi * phi), size=n)
    x = np.empty(n)
    x[0] = rng.normal(scale=sigma)
    for t in range(1, n):
        x[t] = phi * x[t - 1] + noise[t]
    return x


def fake_result(energy, magnetization, bin_size, L=8, T=2.5, equilibration=None):
    """A Run.results()-like dict whose bins are the means of the given series."""
    nb = len(energy) // bin_size

    def bins(x):
        return np.asarray(x[:nb * bin_size], dtype=float).reshape(nb, bin_size).mean(axis=1)

    m = np.asarray(magnetization, dtype=float)
    eq = np.zeros(0) if equilibration is None else np.asarray(equilibration, dtype=float)
    return {
        "L": L, "T": T, "bin_size": bin_size,
        "bin_energy": bins(energy), "bin_energy2": bins(np.square(energy)),
        "bin_abs_m": bins(np.abs(m)), "bin_m": bins(m), "bin_m2": bins(m ** 2), "bin_m4": bins(m ** 4),
        "bin_structure_factor": bins(np.full(len(m), 2.0) + m ** 2),
        "bin_correlation_measurements": np.full(nb, bin_size),
        "equilibration_energy": eq, "equilibration_units": np.arange(1, len(eq) + 1) * 10,
    }


def test_tau_of_ar1_series_within_its_error():
    rng = np.random.default_rng(11)
    phi = 0.9
    tau_true = (1 + phi) / (2 * (1 - phi))  # 9.5
    results = [fake_result(-100.0 + 5.0 * ar1(rng, phi, 32768), 0.5 + 0.1 * ar1(rng, 0.5, 32768),
                           bin_size=512) for _ in range(4)]
    p = analyse_runs(results, L=8, T=2.5)
    t = p.tau["energy"]
    assert not t.approximate
    assert abs(t.tau - tau_true) < 3 * t.error, (t.tau, t.error)
    assert 0.02 * t.tau < t.error < 0.3 * t.tau, (t.tau, t.error)
    assert t.n_eff == pytest.approx(4 * 32768 / (2 * t.tau))
    # |m| is AR(1) with phi = 0.5 (tau 1.5) shifted away from 0, so |m| = m
    m = p.tau["abs_m"]
    assert abs(m.tau - 1.5) < 3 * m.error, (m.tau, m.error)
    # the error of the mean follows from tau: sqrt(2 tau var / n)
    direct = math.sqrt(2 * tau_true * 25.0 / (4 * 32768))
    assert p.error["energy"] == pytest.approx(direct, rel=0.2)


def ar1_many(rng, phi, n, m):
    """m independent AR(1) series of length n, as the rows of an array."""
    x = np.empty((m, n))
    x[:, 0] = rng.normal(size=m)
    noise = rng.normal(scale=math.sqrt(1.0 - phi * phi), size=(m, n))
    for t in range(1, n):
        x[:, t] = phi * x[:, t - 1] + noise[:, t]
    return x


def test_gamma_method_errors_are_calibrated_where_bins_are_shorter_than_tau():
    # bins of 8 against tau_int 9.5: neighbouring bins are strongly correlated
    rng = np.random.default_rng(21)
    phi, runs, b = 0.9, 400, 8
    tau_true = (1 + phi) / (2 * (1 - phi))
    bins = ar1_many(rng, phi, 8192, runs).reshape(runs, -1, b).mean(axis=2)
    z, naive, tau, tau_err = [], [], [], []
    for row in bins:
        g = gamma_method([row - row.mean()])
        z.append(row.mean() / g.error)
        naive.append(row.mean() / (row.std(ddof=1) / math.sqrt(row.size)))
        # var(bin) is not var(x): put tau in measurements through the error itself
        tau.append(g.variance * 8192 / 2.0)
        tau_err.append(tau[-1] * g.tau_error / g.tau)
    z, tau = np.array(z), np.array(tau)
    assert 0.92 < z.std() < 1.1, z.std()
    assert np.mean(np.abs(z) > 2.0) < 0.075
    assert np.std(naive) > 1.5            # treating the bins as independent is far off
    assert abs(tau.mean() - tau_true) < 0.05 * tau_true, tau.mean()
    # the stated error of tau is its actual scatter
    assert 0.75 < np.mean(tau_err) / tau.std() < 1.33, (np.mean(tau_err), tau.std())


@pytest.mark.parametrize("series, variance, tau", [
    ([np.zeros(10)], 0.0, 0.5),                       # no spread
    ([np.array([1.0, -1.0])], 0.75, 0.5),             # two bins: no lag is summed
    ([np.array([]), np.array([2.0, -2.0])], 3.0, 0.5),  # an empty replica adds nothing
])
def test_gamma_method_degenerate_series(series, variance, tau):
    g = gamma_method(series)
    assert g.variance == pytest.approx(variance) and g.tau == pytest.approx(tau, abs=0.26)


def test_gamma_method_never_gives_an_error_near_zero():
    # alternating bins sum to a negative autocorrelation; few bins cannot show that
    g = gamma_method([np.tile([1.0, -1.0], 20)])
    assert g.variance >= 0.5 * 1.0 / 40


def test_gamma_method_refuses_non_finite_series():
    g = gamma_method([np.array([1.0, math.nan, -1.0])])
    assert math.isnan(g.variance) and math.isnan(g.tau)


def test_jackknife_of_specific_heat_matches_sample_variance_of_independent_samples():
    rng = np.random.default_rng(5)
    n, L, T = 4000, 8, 2.0
    energy = rng.normal(-100.0, 6.0, size=n)
    p = analyse_runs([fake_result(energy, rng.normal(0.4, 0.05, size=n), bin_size=1, L=L, T=T)],
                            L=L, T=T)
    # bias-corrected jackknife of the plug-in variance is exactly the unbiased sample variance
    assert p.mean["specific_heat"] == pytest.approx(energy.var(ddof=1) / (L * L * T * T), rel=1e-9)
    # Gaussian samples: the error of a sample variance is sqrt(2 / (n - 1)) sigma^2
    direct = math.sqrt(2.0 / (n - 1)) * energy.var(ddof=1) / (L * L * T * T)
    assert p.error["specific_heat"] == pytest.approx(direct, rel=0.1)


def test_replicas_with_different_bin_sizes_pool_to_the_mean_of_all_measurements():
    rng = np.random.default_rng(2)
    a, b = rng.normal(-90, 4, size=8192), rng.normal(-90, 4, size=16384)
    ma, mb = rng.normal(0.3, 0.1, size=8192), rng.normal(0.3, 0.1, size=16384)
    p = analyse_runs([fake_result(a, ma, bin_size=32), fake_result(b, mb, bin_size=128)], L=8, T=2.5)
    both = np.concatenate([a, b])
    assert p.mean["energy"] == pytest.approx(both.mean(), rel=1e-12)
    assert p.mean["energy_per_site"] == pytest.approx(both.mean() / 64, rel=1e-12)
    assert p.n_bins == 256 + 128 and p.measurements == 24576
    assert p.error["energy"] == pytest.approx(4 / math.sqrt(24576), rel=0.2)


def test_a_run_shorter_than_fifty_tau_is_flagged():
    rng = np.random.default_rng(3)
    phi = 0.98  # tau_int 49.5, so 2048 measurements are about 41 tau
    short = fake_result(-100 + 5 * ar1(rng, phi, 2048), 0.5 + 0.1 * ar1(rng, 0.5, 2048), bin_size=32)
    p = analyse_runs([short], L=8, T=2.5)
    assert any("too short" in f for f in p.flags), p.flags
    long_iid = fake_result(rng.normal(-100, 5, 8192), rng.normal(0.5, 0.1, 8192), bin_size=64)
    assert analyse_runs([long_iid], L=8, T=2.5).flags == []


def test_a_drifting_equilibration_series_is_flagged():
    rng = np.random.default_rng(4)
    e, m = rng.normal(-100, 5, 8192), rng.normal(0.5, 0.1, 8192)
    t = np.arange(64)
    relaxing = -100 + 200 * np.exp(-t / 40.0) + rng.normal(0, 5, 64)
    settled = -100 + rng.normal(0, 5, 64)
    drifting = analyse_runs([fake_result(e, m, 64, equilibration=relaxing)], L=8, T=2.5)
    assert any("drifting" in f for f in drifting.flags), drifting.flags
    assert analyse_runs([fake_result(e, m, 64, equilibration=settled)], L=8, T=2.5).flags == []


def test_short_engine_run_near_tc_is_flagged():
    engine = pytest.importorskip("quenlat._engine")
    run = engine.Run("metropolis", 16, 2.269, seed=3, measurements=1024, equilibration=200, bins=64)
    run.advance()
    p = analyse_runs([run.results()], 16, 2.269)
    assert any("too short" in f for f in p.flags), (p.flags, p.tau_max)
