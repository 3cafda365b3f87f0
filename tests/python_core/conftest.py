"""Shared helpers for the engine tests.

MPI must be up before the sweep function is called; importing mpi4py's MPI
module initialises it (thread level high enough for the worker threads).
"""

import os
import sys

from mpi4py import MPI  # noqa: F401  (initialises MPI for the sweep)
import pytest

import _quenlat

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture
def sweep(tmp_path):
    """Call the sweep with keyword arguments; output goes below a fresh directory.

    Arguments not given take small defaults; returns the result list.
    """

    def run(temps, L, N_steps, equ_N=0, snapshot_interval=1, seed_base=0,
            output_dir=None, use_wolff=False, save_all_configs=False):
        if output_dir is None:
            output_dir = str(tmp_path / "out")
        return _quenlat.run_parallel_metropolis(
            temps=temps, L=L, N_steps=N_steps, equ_N=equ_N,
            snapshot_interval=snapshot_interval, seed_base=seed_base,
            output_dir=output_dir, use_wolff=use_wolff,
            save_all_configs=save_all_configs)

    return run

