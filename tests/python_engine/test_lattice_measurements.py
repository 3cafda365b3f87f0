"""The measurements on every lattice, against the configuration they were made
of and the geometry of points in the plane (quenlat.exact.lattice_geometry):
S(k_min) over the torus's shortest wave vectors, the second-moment length from
its |k_min|, the correlation function binned by rounded minimum-image
distance (none on the honeycomb), the configuration's and the snapshots'
shape, and the series' bond energies in units of the couplings."""

import itertools

import numpy as np
import pytest

from conftest import engine
from quenlat.exact import lattice_geometry as geometry

KINDS = [("triangular", 6, (1.0, 0.5, -0.7)), ("honeycomb", 4, (1.0, -0.5, 0.8)), ("square", 6, (1.0, 0.4))]


def cell_vectors(kind, L):
    """a1 and a2 from the positions: cell (c, r), basis site s is site (r L + c) b + s."""
    p = geometry.site_positions(kind, L)
    b = len(p) // (L * L)
    return p[b] - p[0], p[L * b] - p[0]


def shortest_wave_vectors(kind, L):
    a1, a2 = cell_vectors(kind, L)
    area = a1[0] * a2[1] - a1[1] * a2[0]
    b1 = 2 * np.pi / (L * area) * np.array([a2[1], -a2[0]])
    b2 = 2 * np.pi / (L * area) * np.array([-a1[1], a1[0]])
    ks = [m * b1 + n * b2 for m, n in itertools.product(range(-2, 3), repeat=2) if (m, n) != (0, 0)]
    shortest = min(np.hypot(*k) for k in ks)
    return [k for k in ks if np.hypot(*k) < shortest * (1 + 1e-9)]  # both of each pair +-k


def minimum_image_distance(kind, L):
    p = geometry.site_positions(kind, L)
    a1, a2 = cell_vectors(kind, L)
    d = p[None, :, :] - p[:, None, :]
    shifts = [n1 * L * a1 + n2 * L * a2 for n1 in (-1, 0, 1) for n2 in (-1, 0, 1)]
    return np.min([np.hypot(*(d + s).transpose(2, 0, 1)) for s in shifts], axis=0)


def one_measurement(kind, L, J, **extra):
    """A run whose single measurement is of the configuration it ends in."""
    run = engine.Run("metropolis", L, 3.0, 5, 1, lattice=kind, J=list(J), equilibration=7, **extra)
    run.advance()
    return run, run.results()


@pytest.mark.parametrize("kind, L, J", KINDS)
def test_structure_factor_and_length_of_the_lattice(kind, L, J):
    run, r = one_measurement(kind, L, J)
    s = run.configuration().ravel().astype(float)
    x = geometry.site_positions(kind, L)
    ks = shortest_wave_vectors(kind, L)
    expected = np.mean([abs((s * np.exp(1j * x @ k)).sum()) ** 2 for k in ks]) / len(s)
    assert r["structure_factor_min"] == pytest.approx(expected, rel=1e-9)
    k_min = np.hypot(*ks[0])
    m2 = (s.sum() / len(s)) ** 2
    xi = np.sqrt(len(s) * m2 / expected - 1) / (2 * np.sin(k_min / 2)) if len(s) * m2 / expected > 1 else 0.0
    assert r["correlation_length"] == pytest.approx(xi, rel=1e-9)


@pytest.mark.parametrize("kind, L, J", KINDS)
def test_correlation_function_by_rounded_distance(kind, L, J):
    run, r = one_measurement(kind, L, J)
    s = run.configuration().ravel().astype(float)
    if kind == "honeycomb":  # two sites a cell: no transform grid, nothing measured
        assert np.isnan(r["correlation_function"]).all() and np.isnan(r["bin_correlation_function"]).all()
        return
    bins = np.rint(minimum_image_distance(kind, L)).astype(int)
    pairs = np.outer(s, s)
    m = abs(s.mean())
    expected = [pairs[bins == d].mean() - m * m for d in range(L // 2 + 1)]
    assert r["correlation_function"] == pytest.approx(expected, abs=1e-12)


@pytest.mark.parametrize("kind, L, J", KINDS)
def test_configuration_and_snapshots_in_cells(kind, L, J, tmp_path):
    run, _ = one_measurement(kind, L, J, snapshot_dir=str(tmp_path))
    basis = len(geometry.site_positions(kind, L)) // (L * L)
    shape = (L, L) if basis == 1 else (L, L, basis)
    config = run.configuration()
    assert config.shape == shape and set(np.unique(config)) <= {-1, 1}
    snapshot = np.load(tmp_path / "step_0.npy")
    assert snapshot.shape == shape and (snapshot == config).all()


@pytest.mark.parametrize("kind, L, J", KINDS + [("triangular", 4, (-0.5,))])
def test_series_bond_energies_in_units_of_the_couplings(kind, L, J):
    h = 0.3
    run = engine.Run("wolff", L, 2.5, 3, 200, lattice=kind, J=list(J), h=h, series=True, clusters_per_step=2)
    run.advance()
    r = run.results()
    bonds, spins = r["series_bond_energy"], r["series_spin_sum"]
    assert bonds.dtype == np.int64 and bonds.shape == ((200, len(J)) if len(J) > 1 else (200,))
    energy = (bonds @ np.array(J) if len(J) > 1 else J[0] * bonds) - h * spins
    assert energy.mean() == pytest.approx(r["mean_ene"], rel=1e-12)
    assert r["lattice"] == kind and r["J"] == (J if len(J) > 1 else J[0])
    assert np.abs(bonds).max() <= L * L * (len(geometry.couplings_per_direction(kind, 1.0)) // len(J))
