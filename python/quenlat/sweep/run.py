"""Driving the engine: every task of a sweep in one collective call, results to rank 0.

Every rank plans the same tasks (quenlat.sweep.plan) and makes the same call of
the engine's run_sweep, which spreads the tasks over the MPI ranks and their
OpenMP threads, draws the one progress bar on rank 0, agrees on failures so
that every rank raises the same exception, and returns the finished runs on
rank 0 in task order.
"""

from __future__ import annotations

import os
import re
import sys
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, List, Optional, Sequence

from . import engine
from .errors import SweepError
from .plan import SeedBlock, Settings, Task, plan_blocks, plan_tasks
from .checkpoint import FINAL_STATES, KEEP_STATES, NOT_ENGINE, save_states
from .records import RunRecord, record_from_results

__all__ = [
    "Settings",
    "SweepError",
    "SweepResult",
    "run_sweep",
]


@dataclass
class SweepResult:
    """What rank 0 holds after the sweep."""

    records: List[RunRecord]
    """One per task, in task order (L, replica, T)."""
    blocks: List[SeedBlock]
    wall_time: float
    mpi_size: int
    processes: List[Dict[str, Any]] = field(default_factory=list)
    warnings: List[str] = field(default_factory=list)
    """What went wrong without spoiling the results, one line each."""
    sessions: List[Dict[str, Any]] = field(default_factory=list)
    """Every session that ran the sweep (a resumed one has several): when it
    started, its wall time and its MPI/OpenMP layout."""
    final_states: Optional[str] = None
    """The checkpoint that holds every task's final state, saved before any
    result file is written; None when not saved (final_states_error says why)."""
    final_states_error: Optional[str] = None


EngineSweep = Callable[..., Sequence[Any]]
"""run_sweep(tasks, progress) of quenlat._engine, or a stand-in for tests."""


def _describe(exc: BaseException, tasks: Sequence[Task]) -> str:
    """One line; the engine's "task <i>:" becomes the task's L, replica and T."""
    msg = " ".join((str(exc).strip() or type(exc).__name__).split())
    found = re.match(r"task (\d+)(:?) ?(.*)", msg)
    if found and int(found.group(1)) < len(tasks):
        t = tasks[int(found.group(1))]
        msg = f"L={t.L} replica {t.replica + 1} T={t.T:g}{found.group(2)} {found.group(3)}"
    return msg


def _records(tasks: List[Task], runs: List[Any]) -> List[RunRecord]:
    """The records, each finished run let go of once its record is made."""
    if len(runs) != len(tasks):
        raise SweepError(f"the engine returned {len(runs)} results for {len(tasks)} tasks")
    records = []
    for i, t in enumerate(tasks):
        run, runs[i] = runs[i], None
        records.append(record_from_results(t, run.results()))
    return records


def run_sweep(settings: Settings, comm, sweep: Optional[EngineSweep] = None,
              progress: str = "bar",
              engine_options: Optional[Dict[str, Any]] = None) -> Optional[SweepResult]:
    """Run every task with one engine call; return the results on rank 0, None elsewhere.

    Must be called by every rank with identical settings.  The engine's own
    errors reach every rank together; either way all ranks raise SweepError
    together, so that nobody waits in a collective call for a rank that has
    given up.  KeyboardInterrupt passes through.  engine_options: saved
    states and checkpointing for the engine (quenlat.sweep.checkpoint.engine_options).
    """
    sweep = engine.run_sweep if sweep is None else sweep
    options = dict(engine_options or {})
    final = options.get(FINAL_STATES)
    keep = options.get(KEEP_STATES, False)
    for key in NOT_ENGINE:
        options.pop(key, None)
    head = options.get("checkpoint_header")
    if "checkpoint_path" not in options:
        options.pop("checkpoint_header", None)  # the engine writes no checkpoint of its own
    warnings: List[str] = []
    saved: Optional[str] = None
    not_saved: Optional[str] = None
    rank = comm.Get_rank()
    size = comm.Get_size()
    tasks = plan_tasks(settings)
    procs = comm.gather({"rank": rank, "host": os.uname().nodename, "pid": os.getpid(),
                         "openmp": {"threads": engine.openmp_threads(), "source": "engine"}},
                        root=0)
    sys.stdout.flush()  # the engine's bar follows what Python has printed
    records: List[RunRecord] = []
    error: Optional[str] = None
    start = time.perf_counter()
    try:
        runs = sweep([t.engine_args(settings) for t in tasks], progress=progress, **options)
        wall = time.perf_counter() - start
        if rank == 0:
            runs = list(runs)  # the only reference, so that each run is let go of in turn
            if final:  # before the records, while the states are at hand
                not_saved = save_states(final, head, [r.state for r in runs])
                saved = None if not_saved else final
                if not_saved and keep:
                    warnings.append(f"the tasks' final states were not kept ({not_saved}): the sweep "
                                    "cannot grow with --resume")
            records = _records(tasks, runs)
    except (ValueError, MemoryError, RuntimeError, OSError, TypeError, KeyError) as exc:
        error = _describe(exc, tasks)
    errors = [e for e in comm.allgather(error) if e]
    if errors:
        raise SweepError(errors[0])
    if rank != 0:
        return None
    return SweepResult(records=records, blocks=plan_blocks(settings), wall_time=wall,
                       mpi_size=size, processes=list(procs), warnings=warnings,
                       final_states=saved, final_states_error=not_saved)
