"""Shared helpers for the quenlat package tests (imported by conftest.py and the tests).

By default the tests run against the package sources in python/, put first
on sys.path, so they work before the package is installed and always test
the working tree.  With QUENLAT_TEST_INSTALLED=1 they use the installed
package instead.  Tests that need the compiled engine _quenlat (and mpi4py)
are skipped when it cannot be imported.
"""

import math
import os
import shutil
import sys

import numpy as np
import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PYTHON_DIR = os.path.join(REPO, "python")
USE_SOURCES = os.environ.get("QUENLAT_TEST_INSTALLED", "") in ("", "0")
if USE_SOURCES and PYTHON_DIR not in sys.path:
    sys.path.insert(0, PYTHON_DIR)


def _importable(name):
    try:
        __import__(name)  # mpi4py's top level does not start MPI; mpi4py.MPI would
    except ImportError:
        return False
    return True


HAVE_ENGINE = _importable("_quenlat")
HAVE_MPI4PY = _importable("mpi4py")
HAVE_MPIRUN = shutil.which("mpirun") is not None

needs_engine = pytest.mark.skipif(
    not (HAVE_ENGINE and HAVE_MPI4PY), reason="compiled module _quenlat or mpi4py not importable"
)
needs_mpirun = pytest.mark.skipif(not HAVE_MPIRUN, reason="mpirun not found")


def subprocess_env():
    """Environment for running 'python -m quenlat' from the sources."""
    env = dict(os.environ)
    if USE_SOURCES:
        old = env.get("PYTHONPATH")
        env["PYTHONPATH"] = PYTHON_DIR + (os.pathsep + old if old else "")
    env["MPLBACKEND"] = "Agg"
    return env


class FakeEngine:
    """Stands in for _quenlat.run_parallel_metropolis in one process.

    Returns the exact finite-lattice energy plus Gaussian noise whose size is
    set by the seed, so replica statistics can be checked, and records every
    call.
    """

    def __init__(self, noise=1e-3):
        self.calls = []
        self.noise = noise

    def __call__(self, temps, L, N_steps, equ_N, snapshot_interval, seed_base, output_dir,
                 use_wolff, save_all_configs):
        from quenlat import exact

        self.calls.append(dict(temps=list(temps), L=L, N_steps=N_steps, equ_N=equ_N,
                               snapshot_interval=snapshot_interval, seed_base=seed_base,
                               output_dir=output_dir, use_wolff=use_wolff,
                               save_all_configs=save_all_configs))
        os.makedirs(f"{output_dir}/L_{L}", exist_ok=True)
        out = []
        for g, T in enumerate(temps):
            rng = np.random.default_rng((seed_base + g) % 2**32)
            fl = exact.finite_lattice(L, T)
            m0 = max(exact.spontaneous_magnetization(T), 0.1)
            if save_all_configs:
                d = f"{output_dir}/L_{L}/T_{T:.3f}"
                os.makedirs(d, exist_ok=True)
                for step in range(0, N_steps, snapshot_interval):
                    spins = np.where(rng.random((L, L)) < 0.5 + m0 / 2, 1, -1).astype(np.int32)
                    np.save(f"{d}/step_{step}.npy", spins)
            out.append({
                "T": T,
                "L": L,
                "mean_mag": m0 + self.noise * rng.normal(),
                "mean_ene": (fl.energy + self.noise * rng.normal()) * L * L,
                "binder": 2 / 3 * (1 - math.tanh(3 * (T - 2.269) * L / 8)) / 2,
                "susceptibility": 1.0 + self.noise * rng.normal(),
                "specific_heat": fl.specific_heat + self.noise * rng.normal(),
                "correlation_length": 1.0,
                "correlation_function": [1 - m0 * m0] + [math.exp(-d) for d in range(1, L // 2 + 1)],
            })
        return out

