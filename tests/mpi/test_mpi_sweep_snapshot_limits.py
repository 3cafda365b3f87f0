"""Snapshot writes that fail part-way, under a real file size limit
(RLIMIT_FSIZE, as on a full disk): the failure reaches every rank, and no
snapshot is left under its final name unless it is complete."""

import re

import numpy
import pytest

from mpi_harness import run_job, sweep_call

L = 32
FILE_BYTES = 80 + 4 * L * L  # NPY header and data

# name: (ranks (None: a plain python process), limit in bytes, whether it fits)
CASES = {
    "nothing-fits-alone": (None, 0, False),
    "header-only-alone": (None, 100, False),
    "half-a-file-2-ranks": (2, FILE_BYTES // 2, False),
    "one-byte-short-2-ranks": (2, FILE_BYTES - 1, False),
    "room-enough-2-ranks": (2, FILE_BYTES, True),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_snapshots_are_complete_or_absent(tmp_path, name):
    ranks, limit, fits = CASES[name]
    temps = [1.5, 2.3, 3.0]
    call = sweep_call(temps, "out", L=L, N_steps=8, equ_N=0, snapshot_interval=2,
                      save_all_configs=True)
    job = run_job(tmp_path, [call], ranks=ranks, threads=2, file_size_limit=limit)

    for rank, outcome in enumerate(job.outcomes()):
        if fits:
            assert outcome["ok"], (rank, outcome)
        else:
            assert not outcome["ok"] and outcome["type"] == "RuntimeError", (rank, outcome)
            assert "snapshot file" in outcome["message"] and "large" in outcome["message"]
    found = 0
    for T in temps:
        tdir = tmp_path / "out" / ("L_%d" % L) / ("T_%.3f" % T)
        for path in tdir.iterdir():
            assert re.fullmatch(r"step_\d+\.npy", path.name), path
            assert numpy.load(path).shape == (L, L)
            found += 1
    assert found == (3 * 4 if fits else 0)
