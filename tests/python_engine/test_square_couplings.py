"""The checkerboard and multi-spin kernels with any couplings on the square
lattice (Jx along the rows, Jy between them, either sign, with a field):
averages against the full enumeration of the 4 x 4 torus and Kaufman's
finite L x L torus, the direction of each coupling, and the same bits
however a run is cut or packed with others."""

import math
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import engine, same_results
from pkg_support import subprocess_env
from quenlat.exact import kaufman
from quenlat.exact.torus_enumeration import enumerate_torus

KERNELS = ["checkerboard", "multispin", "multispin-packed"]


def jackknife(bins, f):
    """f of the bin means, with its delete-one-bin jackknife error."""
    n = len(bins[0])
    total = [b.sum() for b in bins]
    loo = np.array([f(*[(t - b[i]) / (n - 1) for t, b in zip(total, bins)]) for i in range(n)])
    return f(*[b.mean() for b in bins]), math.sqrt((n - 1) / n * ((loo - loo.mean()) ** 2).sum())


@pytest.mark.parametrize("algorithm", KERNELS)
@pytest.mark.parametrize("T, J, h", [
    (2.0, (1.0, 0.4), 0.0),     # Jx != Jy
    (1.8, (0.7, -1.3), 0.3),    # of both signs, with a field
    (1.5, -1.0, 0.0),           # antiferromagnet
    (2.0, -1.0, 0.5),           # antiferromagnet in a field
    (3.0, 2.0, -0.2),           # J != 1, one for every bond
])
def test_4x4_with_couplings_against_enumeration(algorithm, T, J, h):
    exact = enumerate_torus("square", 4, T, J, h)
    N = 16
    run = engine.Run(algorithm, 4, T, seed=2026, measurements=100000, equilibration=200, h=h, J=J,
                     correlation_every=1000, bins=64)
    run.advance()
    r = run.results()
    checks = {
        "energy": jackknife([r["bin_energy"]], lambda e: e / N),
        "specific_heat": jackknife([r["bin_energy"], r["bin_energy2"]], lambda e, e2: (e2 - e * e) / (N * T * T)),
        "magnetization": jackknife([r["bin_m"]], lambda m: m),
        "abs_m": jackknife([r["bin_abs_m"]], lambda m: m),
        "m2": jackknife([r["bin_m2"]], lambda m: m),
    }
    for q, (value, err) in checks.items():
        assert err > 0, q
        assert abs(value - getattr(exact, q)) < 4.5 * err, (q, value, getattr(exact, q), err)


@pytest.mark.parametrize("algorithm", KERNELS)
@pytest.mark.parametrize("T, J", [(1.7, (1.0, 0.5)), (2.0, (-0.6, 1.2))])
def test_anisotropic_16x16_against_kaufman(algorithm, T, J):
    """E and C per site near the anisotropic T_c ((1, 0.5): 1.64; (0.6, 1.2):
    1.97), in 16 bins of 2048 sweeps, far longer than the autocorrelation."""
    L, N = 16, 256
    run = engine.Run(algorithm, L, T, seed=31 + L, measurements=16 * 2048, equilibration=1000, J=J,
                     correlation_every=1000, bins=16)
    run.advance()
    r = run.results()
    exact = kaufman.finite_lattice(L, T, J)
    e, e_err = jackknife([r["bin_energy"]], lambda e: e / N)
    assert abs(e - exact.energy) < 4.5 * e_err, (e, exact.energy, e_err)
    c, c_err = jackknife([r["bin_energy"], r["bin_energy2"]], lambda e, e2: (e2 - e * e) / (N * T * T))
    assert abs(c - exact.specific_heat) < 4.5 * c_err, (c, exact.specific_heat, c_err)


@pytest.mark.parametrize("algorithm", KERNELS)
def test_jx_couples_along_the_rows_and_jy_between_them(algorithm):
    """Jx = 1, Jy = -1 at T = 1: spins align along each row and alternate from
    row to row (the torus's symmetry hides a swap from every average)."""
    run = engine.Run(algorithm, 16, 1.0, seed=8, measurements=1, equilibration=2000, J=(1.0, -1.0))
    run.advance()
    s = np.asarray(run.configuration(), dtype=np.int64)
    along_rows = (s * np.roll(s, 1, axis=1)).mean()
    between_rows = (s * np.roll(s, 1, axis=0)).mean()
    assert along_rows > 0.5 and between_rows < -0.5, (along_rows, between_rows)


RESUMED = dict(L=8, T=2.1, seed=515, measurements=90, equilibration=13, measure_every=2, correlation_every=3,
               bins=8)


@pytest.mark.parametrize("algorithm", KERNELS)
@pytest.mark.parametrize("J, h", [((1.0, 0.3), 0.0), (-0.8, 0.4), ((-1.1, 0.6), -0.25)])
def test_a_run_with_couplings_cut_and_resumed_keeps_its_bits(algorithm, J, h):
    whole = engine.Run(algorithm, J=J, h=h, **RESUMED)
    whole.advance()
    run = engine.Run(algorithm, J=J, h=h, **RESUMED)
    for n in [0, 1, 5, 7, 2, 11, 40, 3, 1000]:
        run.advance(n)
        run = engine.Run.from_bytes(run.to_bytes())
    assert run.done
    assert run.to_bytes() == whole.to_bytes()
    assert same_results(run.results(), whole.results())


PACKED = textwrap.dedent("""
    from mpi4py import MPI
    from quenlat import _engine

    # One pack: couplings of every kind beside J = 1, with and without a field.
    couplings = [1.0, (1.0, 0.4), -1.0, (0.7, -1.3), 2.5, (-0.5, -0.9)]
    tasks = [dict(algorithm="multispin-packed", L=12, T=1.5 + 0.1 * i, seed=300 + i, measurements=400,
                  equilibration=50, correlation_every=100, bins=16, J=couplings[i % 6], h=(0.0, 0.2)[i % 2])
             for i in range(24)]
    packed = _engine.run_sweep(tasks, "none")
    for i, t in enumerate(tasks):
        run = _engine.Run(**t)
        run.advance()
        assert run.to_bytes() == packed[i], f"task {i} differs from its run alone"
    print("ok")
""")


def test_packed_tasks_with_couplings_have_the_bits_of_their_runs_alone():
    done = subprocess.run([sys.executable, "-c", PACKED], capture_output=True, text=True, timeout=120,
                          env={**subprocess_env(), "OMP_NUM_THREADS": "2"})
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr
