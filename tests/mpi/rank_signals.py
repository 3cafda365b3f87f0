"""Signalling one rank of a running job, once its sweep is under way.

Used as the `while_running` action of mpi_harness.launch/run_job: it waits
until each group of directories (one group per rank) has a snapshot in one
of them (proof that every rank with temperatures is inside the engine), finds the process of the chosen rank and sends it the
signal, as a user's Ctrl-C or a scheduler would.
"""

import os
import time
from pathlib import Path
from typing import Iterable

from mpi_harness import LAUNCH_TIMEOUT, _descendants

READY_TIMEOUT = LAUNCH_TIMEOUT / 2


def _environ(pid: int) -> dict:
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            items = f.read().split(b"\0")
    except OSError:
        return {}
    return dict(i.decode(errors="replace").split("=", 1) for i in items if b"=" in i)


def _cmdline(pid: int) -> str:
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def rank_pid(proc, rank: int, marker: str) -> int:
    """The process of `rank`: the descendant of the launched process whose
    command line holds `marker` and whose environment says it is that rank,
    or, with no such descendants (no launcher), the launched process itself."""
    workers = [pid for pid in _descendants(proc.pid) if marker in _cmdline(pid)]
    for pid in workers:
        if _environ(pid).get("OMPI_COMM_WORLD_RANK") == str(rank):
            return pid
    if not workers and rank == 0 and marker in _cmdline(proc.pid):
        return proc.pid
    raise AssertionError("no process of rank %d (%s) below pid %d" % (rank, marker, proc.pid))


def _has_snapshot(d: Path) -> bool:
    return d.is_dir() and any(d.glob("step_*.npy"))


def wait_for_snapshots(groups: Iterable[Iterable[Path]], proc) -> None:
    deadline = time.monotonic() + READY_TIMEOUT
    groups = [[Path(d) for d in g] for g in groups if g]
    while not all(any(_has_snapshot(d) for d in g) for g in groups):
        assert proc.poll() is None, "the job ended before its sweep was under way"
        assert time.monotonic() < deadline, "no snapshots in %s" % groups
        time.sleep(0.05)


def signal_rank(rank: int, sig: int, ready_groups: Iterable[Iterable[Path]], marker: str):
    """An action that sends `sig` to `rank` once every group of directories
    has a snapshot in one of its directories."""

    def act(proc):
        wait_for_snapshots(ready_groups, proc)
        os.kill(rank_pid(proc, rank, marker), sig)

    return act
