"""Shared helpers of the quenlat package tests (imported by conftest.py and the tests).

By default the tests run against the package sources in python/, put first
on sys.path, so they work before the package is installed and always test
the working tree.  With QUENLAT_TEST_INSTALLED=1 they use the installed
package instead.  The package reads its limits from the compiled engine
quenlat._engine, which only an installed package has: tests of the parts that
use it are skipped when it cannot be imported, and whole sweeps also need
mpi4py.
"""

import csv
import json
import math
import os
import shutil
import sys

import numpy as np
import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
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


HAVE_LEGACY = _importable("_quenlat")
HAVE_ENGINE = _importable("quenlat._engine")
HAVE_MPI4PY = _importable("mpi4py")
HAVE_MPIRUN = shutil.which("mpirun") is not None

needs_engine = pytest.mark.skipif(
    not (HAVE_ENGINE and HAVE_MPI4PY), reason="compiled module quenlat._engine or mpi4py not importable"
)
needs_package_engine = pytest.mark.skipif(
    not HAVE_ENGINE, reason="compiled module quenlat._engine not importable (install the package)")
needs_mpirun = pytest.mark.skipif(not HAVE_MPIRUN, reason="mpirun not found")


def points_and_flags(out):
    """A sweep's points by T from its results.json, and the flag codes of
    results.csv by T: the two files read on their own, as a user would."""
    with open(os.path.join(out, "results.json"), encoding="utf-8") as fh:
        points = {p["T"]: p for p in json.load(fh)["results"]}
    with open(os.path.join(out, "results.csv"), newline="", encoding="utf-8") as fh:
        codes = {float(r["T"]): r["flags"] for r in csv.DictReader(fh)}
    return points, codes


def subprocess_env():
    """Environment for running 'python -m quenlat' from the sources."""
    env = dict(os.environ)
    if USE_SOURCES:
        old = env.get("PYTHONPATH")
        env["PYTHONPATH"] = PYTHON_DIR + (os.pathsep + old if old else "")
    env["MPLBACKEND"] = "Agg"
    return env


class FakeRun:
    """The part of a finished quenlat._engine.Run that the sweep reads."""

    def __init__(self, results):
        self._results = results

    def results(self):
        return dict(self._results)


class FakeEngine:
    """Stands in for quenlat._engine.run_sweep in one process.

    Returns runs whose energy is the exact finite-lattice value plus Gaussian
    noise drawn from the task's seed, so replica statistics can be checked;
    writes step_<i>.npy files where a task asks for snapshots, as the engine
    does; and records every call.
    """

    def __init__(self, noise=1e-3):
        self.calls = []
        self.noise = noise

    def __call__(self, tasks, progress="bar"):
        self.calls.append({"tasks": [dict(t) for t in tasks], "progress": progress})
        return [FakeRun(self._results(**t)) for t in tasks]

    def _results(self, algorithm, L, T, seed, measurements, snapshot_dir="", snapshot_interval=1,
                 **settings):
        """A run's results; the settings that do not shape them (the engine checks those) are
        kept in the call log only."""
        from quenlat.exact import kaufman, onsager

        rng = np.random.default_rng(seed)
        fl = kaufman.finite_lattice(L, T)
        m0 = max(onsager.spontaneous_magnetization(T), 0.1)
        if snapshot_dir:
            os.makedirs(snapshot_dir, exist_ok=True)
            for step in range(0, measurements, snapshot_interval):
                spins = np.where(rng.random((L, L)) < 0.5 + m0 / 2, 1, -1).astype(np.int32)
                np.save(os.path.join(snapshot_dir, f"step_{step}.npy"), spins)
        out = {
            "T": T,
            "L": L,
            "mean_mag": m0 + self.noise * rng.normal(),
            "mean_ene": (fl.energy + self.noise * rng.normal()) * L * L,
            "binder": 2 / 3 * (1 - math.tanh(3 * (T - 2.269) * L / 8)) / 2,
            "susceptibility": 1.0 + self.noise * rng.normal(),
            "specific_heat": fl.specific_heat + self.noise * rng.normal(),
            "correlation_length": 1.0,
            "h": 0.0,
            "mean_m": 0.0,  # no field: both signs alike
            "correlation_function": np.array(
                [1 - m0 * m0] + [math.exp(-d) for d in range(1, L // 2 + 1)]),
        }
        out.update(self._bins(out, rng))
        return out

    def _bins(self, r, rng, bins=64, size=4):
        """Bin arrays consistent with the run's values: bin means average to
        mean_ene and mean_mag, moments that close on C and chi, no drift; the
        bins scatter so that the error of their mean is the noise of the run's
        values, as the replicas of a real point agree within their errors (and
        are enough to pin that error down: with a dozen, its own scatter would
        have the replicas disagree now and then)."""
        N, T = r["L"] ** 2, r["T"]

        def noisy(mean, scale):
            z = rng.normal(size=bins)
            return mean + scale * math.sqrt(bins) * (z - z.mean())

        e = noisy(r["mean_ene"], self.noise * N)
        m = noisy(r["mean_mag"], self.noise)
        m2 = m * m + r["susceptibility"] * T / N
        return {
            "bin_size": size,
            "bin_energy": e,
            "bin_energy2": e * e + r["specific_heat"] * T * T * N,
            "bin_abs_m": m,
            "bin_m": np.zeros(bins),
            "bin_m2": m2,
            "bin_m4": 3.0 * (1.0 - r["binder"]) * m2 * m2,
            "bin_structure_factor": N * m2 / (1.0 + (2 * math.sin(math.pi / r["L"])) ** 2),
            "bin_correlation_measurements": np.full(bins, size),
            "equilibration_units": np.arange(16) * 10,
            # settled: every quarter has the same mean
            "equilibration_energy": r["mean_ene"] + self.noise * N * (-1.0) ** np.arange(16),
        }
