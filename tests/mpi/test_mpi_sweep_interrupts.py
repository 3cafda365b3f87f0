"""A signal to one rank in the middle of a sweep that would run for hours.

SIGINT (Ctrl-C) to any rank, also one without temperatures of its own or one
with a thread team: every rank abandons its runs, still takes part in the
collective steps, raises KeyboardInterrupt and can sweep again; the
snapshots already written are complete. Each job has a deadline, so a rank
that does not notice the stop fails the test instead of stalling it.
"""

import re
import signal

import numpy
import pytest

from mpi_harness import block, run_job, sweep_call
from rank_signals import signal_rank

L = 16
ENDLESS = 10 ** 8  # measurement steps: far beyond any test's deadline

# name: (ranks (None: a plain python process), OpenMP threads, temperatures,
#        rank that gets SIGINT, Wolff)
CASES = {
    "alone": (None, 1, [2.0, 2.5], 0, False),
    "alone-2-threads": (None, 2, [2.0, 2.5, 3.0], 0, False),
    "rank1-of-2": (2, 1, [2.0, 2.5], 1, False),
    "rank0-of-2-threads-wolff": (2, 2, [2.0, 2.2, 2.5, 3.0], 0, True),
    "rank-without-temperatures": (3, 1, [2.0, 2.5], 2, False),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_sigint_stops_every_rank(tmp_path, name):
    ranks, threads, temps, target, wolff = CASES[name]
    out = tmp_path / "out"
    endless = sweep_call(temps, "out", L=L, N_steps=ENDLESS, equ_N=0, snapshot_interval=500,
                         use_wolff=wolff, save_all_configs=True)
    again = sweep_call([1.5, 2.5, 3.5], "again", L=4, N_steps=5)
    tdirs = [out / ("L_%d" % L) / ("T_%.3f" % T) for T in temps]
    size = ranks or 1
    groups = [[tdirs[g] for g in block(len(temps), size, r)] for r in range(size)]
    job = run_job(tmp_path, [endless, again], ranks=ranks, threads=threads, timeout=60,
                  while_running=signal_rank(target, signal.SIGINT, groups, "sweep_worker.py"))

    for rank, outcome in enumerate(job.outcomes(0)):
        assert not outcome["ok"] and outcome["type"] == "KeyboardInterrupt", (rank, outcome)
        if rank != target:
            assert "reported by MPI rank %d" % target in outcome["message"], outcome
    # The ranks are still in step: the next collective call runs normally.
    assert [d["T"] for d in job.all_results(1)] == [1.5, 2.5, 3.5]
    # What was written is whole: only finished NPY files, all loadable. A
    # temperature stopped before its first snapshot may leave its directory
    # empty (made, but nothing written into it yet).
    for tdir in (d for d in tdirs if d.exists()):
        names = [p.name for p in tdir.iterdir()]
        assert all(re.fullmatch(r"step_\d+\.npy", n) for n in names), names
        for path in tdir.iterdir():
            spins = numpy.load(path)
            assert spins.shape == (L, L) and set(numpy.unique(spins)) <= {-1, 1}
