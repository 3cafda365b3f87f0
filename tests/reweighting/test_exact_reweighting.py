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

import exact_tori
from quenlat.reweighting import reweighted_curves
from quenlat.reweighting.multihistogram import free_energies, logsumexp

L = 4
N = L * L


def exact_groups(run_temps, h, **options):
    return exact_tori.exact_groups(L, run_temps, h, **options)


def exact_derived(T, h):
    return exact_tori.exact_derived(L, T, h)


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
    lnZ = np.array([logsumexp(-exact_tori.configurations(L)[0] / T) for T in temps])
    assert np.allclose(f, -(lnZ - lnZ[0]), rtol=0, atol=1e-9)


def test_a_curve_stops_where_the_runs_say_nothing():
    # 1000 samples at T = 4: about 30 near the ground state, too few to say what T = 0.5 is
    curves = reweighted_curves(exact_groups([4.0], 0.0, samples=1000, whole=True), [0.5, 2.0, 4.0, 6.0])
    assert curves.valid.tolist() == [False, True, True, True]
    assert math.isnan(curves.mean["specific_heat"][0]) and math.isnan(curves.error["binder"][0])
    assert curves.mean["energy_per_site"][2] == pytest.approx(exact_derived(4.0, 0.0)["energy_per_site"],
                                                             rel=1e-2)


def test_a_curve_reaches_half_the_runs_spacing_past_them():
    # exact samples cover all of these: only the runs' grid stops the curve
    temps = [1.9, 1.99, 2.0, 2.2, 2.4, 2.41, 2.6]
    curves = reweighted_curves(exact_groups([2.1, 2.3], 0.0), temps)
    assert curves.valid.tolist() == [False, False, True, True, True, False, False]
    assert reweighted_curves(exact_groups([2.2], 0.0), temps).valid.all()  # one temperature sets no reach


@pytest.mark.parametrize("temps", [[], [2.0, -1.0], [math.nan]])
def test_bad_temperatures_are_refused(temps):
    with pytest.raises(ValueError, match="finite and positive"):
        reweighted_curves(exact_groups([2.3], 0.0), temps)


def test_runs_whose_energies_do_not_overlap_are_reweighted_apart():
    from quenlat.reweighting.curves import Pieces, curves_of, reweighter
    from quenlat.reweighting.samples import RunSamples

    # a cold run near the ground states and a very hot one that never gets below E = 0
    bonds, M, S = exact_tori.configurations(L)
    rng = np.random.default_rng(2)

    def drawn(T, allowed):
        w = np.where(allowed, np.exp(-(bonds - bonds.min()) / T), 0.0)
        pick = rng.choice(len(bonds), 4000, p=w / w.sum())
        return RunSamples(L, T, 0.0, bonds[pick], M[pick], S[pick], 1.0)

    runs = [drawn(1.0, bonds < 0), drawn(40.0, bonds >= 0)]
    solved = reweighter(runs, 4)
    assert isinstance(solved, Pieces) and len(solved.parts) == 2
    curves = curves_of(solved, np.array([1.0, 3.0, 40.0]))
    assert curves.valid.tolist() == [True, False, True]
    assert curves.mean["energy_per_site"][0] == pytest.approx(runs[0].bond_energy.mean() / N, rel=1e-9)
    assert curves.mean["energy_per_site"][2] == pytest.approx(runs[1].bond_energy.mean() / N, rel=1e-9)
    assert math.isnan(curves.mean["binder"][1])
