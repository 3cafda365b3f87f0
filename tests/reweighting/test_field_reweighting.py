"""Reweighting in the field at one temperature: from runs of a real sweep in
a field to other fields, against the enumerated 4 x 4 torus; at the runs'
own field the plain means of their series; both susceptibilities through
h = 0, each of one definition at every field."""

import numpy as np
import pytest

from pkg_support import needs_engine

pytestmark = needs_engine

import quenlat  # noqa: E402
from quenlat.exact.enumeration import enumerate_lattice  # noqa: E402
from exact_tori import exact_derived  # noqa: E402

Z_MAX = 4.5


@pytest.fixture(scope="module")
def in_a_field():
    return quenlat.sweep(L=[4], temps=[2.5], steps=40000, replicas=2, algorithm="checkerboard", field=0.2,
                         seed=23, equil_sweeps=200)


def test_runs_in_one_field_reweight_to_the_exact_torus_in_others(in_a_field):
    fields = np.array([0.05, 0.1, 0.2, 0.3, 0.35])
    curves = quenlat.reweight(in_a_field, 4, 2.5, fields=fields)
    assert np.array_equal(curves.fields, fields) and curves.valid.all()
    for j, h in enumerate(fields):
        for q, value in exact_derived(4, 2.5, h).items():
            z = (curves.mean[q][j] - value) / curves.error[q][j]
            assert abs(z) < Z_MAX, (q, h, z)


def test_at_its_own_field_a_run_gives_the_means_of_its_series(in_a_field):
    curves = in_a_field.reweight(4, 2.5, fields=[0.2], blocks=4)
    m = np.concatenate([in_a_field.series(4, 2.5, r)["m"] for r in (0, 1)])
    e = np.concatenate([in_a_field.series(4, 2.5, r)["energy"] for r in (0, 1)])
    # equal inefficiencies would make this exact; the replicas' differ, so within their errors
    assert curves.mean["magnetization"][0] == pytest.approx(m.mean(), abs=3 * curves.error["magnetization"][0])
    assert curves.mean["energy_per_site"][0] == pytest.approx(e.mean() / 16, abs=3 * curves.error["energy_per_site"][0])


@pytest.mark.parametrize("temps, error, message", [
    (None, ValueError, "one temperature"),
    ([2.5, 2.6], ValueError, "one temperature"),
    (2.0, KeyError, "T=2.0 is not a temperature"),
])
def test_field_reweighting_takes_one_temperature_of_the_sweep(in_a_field, temps, error, message):
    with pytest.raises(error, match=message):
        in_a_field.reweight(4, temps, fields=[0.1])


@pytest.fixture(scope="module")
def without_a_field():
    return quenlat.sweep(L=[4], temps=[2.5], steps=40000, replicas=2, algorithm="checkerboard", seed=31,
                         equil_sweeps=200)


def test_both_susceptibilities_keep_their_definition_through_zero_field(without_a_field):
    fields = np.array([-0.05, -0.001, 0.0, 0.001, 0.05])
    curves = quenlat.reweight(without_a_field, 4, 2.5, fields=fields)
    assert curves.valid.all()
    chi, chi_th = curves.mean["susceptibility"], curves.mean["thermodynamic_susceptibility"]
    for j, h in enumerate(fields):
        exact = enumerate_lattice(4, 2.5, h)
        for q, value in (("susceptibility", exact.susceptibility),
                         ("thermodynamic_susceptibility", exact.thermodynamic_susceptibility)):
            assert abs(curves.mean[q][j] - value) < Z_MAX * curves.error[q][j], (q, h)
    # here the two differ by far more than their errors, so a switch would show
    errors = curves.error["susceptibility"] + curves.error["thermodynamic_susceptibility"]
    assert np.all(chi_th - chi > 10 * errors)
    # continuous through 0: +-0.001 moves either by a few parts in 10^3 (beta h M), not by a factor
    for q in ("susceptibility", "thermodynamic_susceptibility"):
        assert np.abs(curves.mean[q][[1, 3]] / curves.mean[q][2] - 1.0).max() < 0.01, q
