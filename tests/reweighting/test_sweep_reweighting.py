"""Curves reweighted from real sweeps against exact values: Kaufman's finite
torus for e and C at L = 16 and 32, the enumerated 4 x 4 torus for every
quantity, with and without a field; a scan far past the runs, valid only
where it agrees with Kaufman's torus; the same curves from a stored sweep;
refusals."""

import math

import numpy as np
import pytest

from pkg_support import needs_engine

pytestmark = needs_engine

import quenlat  # noqa: E402
from quenlat.exact.kaufman import finite_energy, finite_specific_heat  # noqa: E402
from quenlat.reweighting import CURVE_QUANTITIES  # noqa: E402
from exact_tori import exact_derived  # noqa: E402

Z_MAX = 4.5
"""|z| beyond which a value disagrees: about 1 in 10^5 for a normal deviate."""


@pytest.fixture(scope="module")
def wolff_at_2_3():
    return quenlat.sweep(L=[16, 32], temps=[2.3], steps=20000, replicas=1, algorithm="wolff", series=True,
                         seed=3)


@pytest.mark.parametrize("L", [16, 32])
def test_one_run_reweights_to_kaufmans_energy_and_specific_heat(wolff_at_2_3, L):
    temps = np.linspace(2.22, 2.38, 9)
    curves = wolff_at_2_3.reweight(L, temps)
    assert curves.valid.all() and curves.block_taus > 10
    for q, exact in (("energy_per_site", finite_energy), ("specific_heat", finite_specific_heat)):
        z = (curves.mean[q] - [exact(L, T) for T in temps]) / curves.error[q]
        assert np.all(np.abs(z) < Z_MAX), (q, z)
        assert np.all(curves.error[q] > 0)


@pytest.fixture(scope="module")
def coarse_grid():
    return quenlat.sweep(L=[8, 16], temps="2.1:2.5:5", steps=5000, replicas=2, series=True, seed=11)


@pytest.mark.parametrize("sweep, L", [("wolff_at_2_3", 16), ("wolff_at_2_3", 32), ("coarse_grid", 8),
                                      ("coarse_grid", 16)])
def test_a_scan_far_past_the_runs_is_valid_only_where_it_is_right(request, sweep, L):
    res = request.getfixturevalue(sweep)
    temps = np.linspace(1.2, 3.6, 241)
    curves = res.reweight(L, temps)
    valid = curves.valid
    inside = (temps >= res.temps.min()) & (temps <= res.temps.max())
    assert valid[inside].all() and np.all(np.diff(np.flatnonzero(valid)) == 1)  # one stretch around the runs
    if len(res.temps) > 1:  # half the spacing of 0.1 past the outermost runs at most
        assert temps[valid].min() >= 2.05 - 1e-9 and temps[valid].max() <= 2.55 + 1e-9
    for q, exact in (("energy_per_site", finite_energy), ("specific_heat", finite_specific_heat)):
        z = (curves.mean[q][valid] - [exact(L, T) for T in temps[valid]]) / curves.error[q][valid]
        assert np.all(np.abs(z) < Z_MAX), (q, temps[valid][np.argmax(np.abs(z))], np.abs(z).max())


@pytest.fixture(scope="module", params=[0.0, 0.3])
def four_by_four(request):
    h = request.param
    return h, quenlat.sweep(L=[4], temps=[2.0, 2.6], steps=40000, replicas=2, algorithm="checkerboard",
                            field=h, series=True, seed=17, equil_sweeps=200)


def test_two_temperatures_reweight_to_the_exact_4x4_torus(four_by_four):
    h, res = four_by_four
    temps = np.linspace(2.0, 2.6, 7)
    curves = res.reweight(4, temps)
    assert curves.valid.all()
    checked = 0
    for j, T in enumerate(temps):
        for q, value in exact_derived(4, T, h).items():
            if h == 0.0 and q == "magnetization":  # zero by symmetry, no curve of interest
                continue
            z = (curves.mean[q][j] - value) / curves.error[q][j]
            assert abs(z) < Z_MAX, (q, T, z)
            checked += 1
    assert checked >= 7 * 7


def test_a_stored_sweep_gives_the_same_curves(tmp_path):
    res = quenlat.sweep(L=[8], temps=[2.2, 2.4], steps=4000, replicas=2, series=True, seed=5,
                        output=str(tmp_path / "out"), plots=False)
    temps = [2.25, 2.3, 2.35]
    a, b = res.reweight(8, temps), quenlat.reweight(tmp_path / "out", 8, temps)
    for q in CURVE_QUANTITIES:
        assert np.array_equal(a.mean[q], b.mean[q], equal_nan=True), q
        assert np.array_equal(a.error[q], b.error[q], equal_nan=True), q
    default = quenlat.reweight(res, 8)
    assert len(default.temps) == 201 and default.temps[0] == 2.2 and default.temps[-1] == 2.4


def test_reweighting_needs_the_series():
    res = quenlat.sweep(L=[4], temps=[2.3], steps=200, replicas=1, seed=1, series=False)
    with pytest.raises(ValueError, match=r"series=True \(quenlat sweep --series\)"):
        res.reweight(4)
    with pytest.raises(KeyError, match="L=6 is not a size of this sweep"):
        res.reweight(6)
    assert not math.isnan(res.mean["energy_per_site"][0, 0])
