"""A signal to one process of 'quenlat sweep', alone or under mpirun, in the
middle of a sweep that would run for hours: the job ends (within its
deadline, or the test fails), SIGINT with status 130 and one line."""

import signal
import sys

import pytest

from mpi_harness import child_env, launch, mpirun_prefix
from rank_signals import signal_rank

SWEEP = ["-m", "quenlat", "sweep", "--L", "16", "--temps", "2.0,2.5", "--steps", "100000000",
         "--equil-sweeps", "10", "--replicas", "1", "--snapshots", "--snapshot-interval", "500",
         "--no-plots", "--output", "out"]

# name: (ranks (None: no mpirun), signal, rank that gets it, exit status or None for any failure)
CASES = {
    "sigint-alone": (None, signal.SIGINT, 0, 130),
    "sigint-rank0-of-2": (2, signal.SIGINT, 0, 130),
    "sigint-rank1-of-2": (2, signal.SIGINT, 1, 130),
    "sigterm-rank1-of-2": (2, signal.SIGTERM, 1, None),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_signal_ends_the_whole_job(tmp_path, name):
    ranks, sig, target, status = CASES[name]
    argv = [sys.executable] + SWEEP
    if ranks is not None:
        argv = mpirun_prefix() + ["-n", str(ranks), "-x", "OMP_NUM_THREADS", "-x",
                                  "PYTHONPATH"] + argv
    tdir = tmp_path / "out" / "snapshots" / "L_16"
    first, second = tdir / "T_2.000" / "replica_0", tdir / "T_2.500" / "replica_0"
    groups = [[first], [second]] if ranks else [[first]]
    done = launch(argv, child_env(1), tmp_path, timeout=60,
                  while_running=signal_rank(target, sig, groups, "-m quenlat"))

    assert done.returncode != 0, done.describe()
    if status is not None:
        assert done.returncode == status, done.describe()
        stderr = done.stderr.decode(errors="replace")
        assert "Traceback" not in stderr, done.describe()
        ours = [line for line in stderr.splitlines() if line.startswith("quenlat:")]
        assert len(ours) == 1 and "interrupted" in ours[0], done.describe()
