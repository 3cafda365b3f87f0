"""Multi-histogram reweighting against the exact 4 x 4 torus.

Runs whose samples are the exact Boltzmann distributions at their own
temperatures (fractional counts, every configuration enumerated with NumPy)
must reweight to the exact averages at any other temperature: the energy,
C, |m|, chi, U, xi and dU/dbeta (against a numerical derivative of the exact
U), with and without a field.  The blocks are identical, so the jackknife
errors vanish and the bias correction changes nothing."""

import math

import numpy as np
import pytest

from quenlat.analysis.quantities import DERIVED
from quenlat.reweighting import EnergyGroups, reweighted_curves
from quenlat.reweighting.multihistogram import free_energies, logsumexp
from quenlat.reweighting.samples import GROUP_SUMS

L = 4
N = L * L
SAMPLES = 1e6
BLOCKS = 4


def _configurations():
    codes = np.arange(1 << N)
    s = (((codes[:, None] >> np.arange(N)) & 1) * 2 - 1).reshape(-1, L, L)
    bonds = -(s * np.roll(s, 1, 1) + s * np.roll(s, 1, 2)).sum(axis=(1, 2))
    M = s.sum(axis=(1, 2))
    f = np.fft.fft2(s)
    S = (np.abs(f[:, 0, 1]) ** 2 + np.abs(f[:, 1, 0]) ** 2) / (2 * N)
    return bonds, M, S


BONDS, M, S = _configurations()


def exact(T, h):
    """Boltzmann averages of every primary quantity, per configuration."""
    E = BONDS - h * M
    w = np.exp(-(E - E.min()) / T)
    w /= w.sum()
    m = M / N
    return {"energy": w @ E, "energy2": w @ E ** 2, "abs_m": w @ np.abs(m), "m": w @ m,
            "m2": w @ m ** 2, "m4": w @ m ** 4, "structure_factor": w @ S}


def exact_derived(T, h):
    q = exact(T, h)
    out = {d.name: float(d.formula(q.__getitem__, L, T, h)) for d in DERIVED}
    out["xi_L"] = out["correlation_length"] / L
    return out


def exact_groups(run_temps, h, samples=SAMPLES, whole=False):
    """Runs that sampled the exact distributions, `samples` each, in BLOCKS
    equal blocks; with whole, every energy's count rounded down to whole samples."""
    E = BONDS - h * M
    levels, group = np.unique(E, return_inverse=True)
    G = len(levels)
    m = M / N
    values = {"abs_m": np.abs(m), "m": m, "m2": m ** 2, "m4": m ** 4, "structure_factor": S}
    counts = np.zeros(G)
    sums = {q: np.zeros(G) for q in GROUP_SUMS}
    for T in run_temps:
        w = np.exp(-(E - E.min()) / T)
        w *= samples / w.sum()
        if whole:
            level = np.bincount(group, weights=w, minlength=G)
            w *= (np.floor(level) / level)[group]
        counts += np.bincount(group, weights=w, minlength=G)
        for q in GROUP_SUMS:
            sums[q] += np.bincount(group, weights=w * values[q], minlength=G)
    K = len(run_temps)
    return EnergyGroups(L=L, h=h, betas=1.0 / np.asarray(run_temps), energy=levels,
                        counts=np.tile(counts / BLOCKS, (BLOCKS, 1)),
                        sums={q: np.tile(s / BLOCKS, (BLOCKS, 1)) for q, s in sums.items()},
                        raw=counts, run_counts=np.tile(counts.sum() / K / BLOCKS, (K, BLOCKS)))


@pytest.mark.parametrize("run_temps, h", [
    ([2.3], 0.0),
    ([2.1, 2.5], 0.0),
    ([1.9, 2.2, 2.2, 2.6], 0.0),  # two runs at one temperature, as replicas are
    ([2.2, 2.6], 0.4),
])
def test_exact_samples_reweight_to_the_exact_averages(run_temps, h):
    temps = np.linspace(2.0, 2.5, 11)
    curves = reweighted_curves(exact_groups(run_temps, h), temps)
    assert curves.valid.all()
    for j, T in enumerate(temps):
        want = exact_derived(T, h)
        for q, value in want.items():
            assert curves.mean[q][j] == pytest.approx(value, rel=1e-9, abs=1e-12), (q, T)
            assert curves.error[q][j] == pytest.approx(0.0, abs=1e-9 * max(1.0, abs(value)))


@pytest.mark.parametrize("h", [0.0, 0.4])
def test_dU_dbeta_is_the_derivative_of_the_exact_cumulant(h):
    temps = np.array([2.1, 2.269, 2.4])
    curves = reweighted_curves(exact_groups([2.0, 2.5], h), temps)
    db = 1e-5
    for j, T in enumerate(temps):
        beta = 1.0 / T
        up = exact_derived(1.0 / (beta + db), h)["binder"]
        down = exact_derived(1.0 / (beta - db), h)["binder"]
        assert curves.mean["dU_dbeta"][j] == pytest.approx((up - down) / (2 * db), rel=1e-6)


def test_free_energies_are_the_exact_ratios_of_partition_functions():
    temps = np.array([1.8, 2.3, 2.9])
    g = exact_groups(temps, 0.0)
    f = free_energies(g.betas, g.run_counts.sum(axis=1), g.energy, g.counts.sum(axis=0))
    # f_k = -ln Z_k up to one constant
    lnZ = np.array([logsumexp(-BONDS / T) for T in temps])
    assert np.allclose(f, -(lnZ - lnZ[0]), rtol=0, atol=1e-9)


def test_a_curve_stops_where_the_runs_say_nothing():
    # 1000 samples at T = 4: about 30 near the ground state, too few to say what T = 0.5 is
    curves = reweighted_curves(exact_groups([4.0], 0.0, samples=1000, whole=True), [0.5, 2.0, 4.0, 6.0])
    assert curves.valid.tolist() == [False, True, True, True]
    assert math.isnan(curves.mean["specific_heat"][0]) and math.isnan(curves.error["binder"][0])
    assert curves.mean["energy_per_site"][2] == pytest.approx(exact_derived(4.0, 0.0)["energy_per_site"],
                                                             rel=1e-2)


@pytest.mark.parametrize("temps", [[], [2.0, -1.0], [math.nan]])
def test_bad_temperatures_are_refused(temps):
    with pytest.raises(ValueError, match="finite and positive"):
        reweighted_curves(exact_groups([2.3], 0.0), temps)
