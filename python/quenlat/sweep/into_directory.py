"""A sweep run into its output directory, on every rank, its results written
on rank 0: the directory's lock, the check for another sweep's files there,
the run, the result files.  ``quenlat sweep`` and quenlat.sweep() both run
here, each naming its options in its own words (spell).

Failures while running (unwritable output directory, errors from the engine,
failures writing results) raise SweepError on every rank, one line.

Nothing of a finished sweep is lost to a failure to write its results: every
task's final state is saved in the checkpoint first, and stays there (also
with no_states) until every result file is in place; the error says what
failed and which command writes the results again.
"""

from __future__ import annotations

import os
import shlex
import sys
import tempfile
from typing import Any, Dict, Optional

from ..output.errors import WriteFailed
from ..output.leftovers import clear_leftovers
from ..output.lock import DirectoryLock
from ..output.occupant import occupant
from ..output.results import write_results
from ..text.say import say_warning
from . import engine
from .checkpoint import CHECKPOINT_NAME, FINAL_STATES, GROWTH, KEEP_STATES, record_growth, start_session
from .display import Display, banner, write_failure_advice
from .errors import Spell, SweepError, as_option
from .mpienv import world
from .run import run_sweep

__all__ = ["Rank", "check_output_dir", "sweep_into"]


class Rank:
    """This process's rank: the launcher's guess until MPI is up, then the real one."""

    value = 0
    comm = None
    control = None  # a duplicate of comm, used only to settle an interrupt


def check_output_dir(path: str) -> Optional[str]:
    """Create the output directory and prove it writable; error text or None."""
    try:
        os.makedirs(path, exist_ok=True)
        with tempfile.NamedTemporaryFile(dir=path, prefix=".quenlat-write-test-"):
            pass
    except OSError as exc:
        reason = exc.strerror or str(exc)
        return f"output directory '{path}' is not usable: {reason}"
    return None


def sweep_into(settings, plots: bool, total_start: float,
               engine_options: Optional[Dict[str, Any]] = None, display: Display = Display(),
               spell: Spell = as_option) -> int:
    """Run the sweep into settings.output on every rank (MPI's world), its
    results written by rank 0; 0, or SweepError on every rank."""
    comm = world()
    rank = comm.Get_rank()
    Rank.value, Rank.comm = rank, comm
    Rank.control = comm.Dup()
    # Rank 0 alone holds the directory's lock, for the whole run; every rank
    # learns whether it got it, so that all go on or all refuse together.
    lock = DirectoryLock(settings.output)
    problem = None
    if rank == 0:
        problem = check_output_dir(settings.output) or lock.acquire()
        if not problem and (engine_options or {}).get("states") is None:
            problem = _taken(settings.output, display.force, spell)
    problem = comm.bcast(problem, root=0)
    if problem:
        raise SweepError(problem)
    try:
        if rank == 0:
            _clear_stale_temps(settings.output)
        return _locked_sweep(settings, plots, total_start, comm, rank, engine_options, display, spell)
    finally:
        lock.release()


def _taken(directory: str, force: bool, o: Spell) -> Optional[str]:
    """Why a new sweep may not write into directory, or None. With force, the
    other sweep's checkpoint goes (its results are replaced when this one's
    are written), so that a later --resume cannot take it for this sweep's."""
    there = occupant(directory)
    if there is None:
        return None
    if not force:
        return (f"{directory} already holds {there}; give {o('force', True)} to replace it, "
                f"{o('resume', shlex.quote(directory))} to go on with a checkpointed sweep, or another "
                f"{o('output')}")
    stale = os.path.join(directory, CHECKPOINT_NAME)
    if os.path.exists(stale):
        os.remove(stale)
        say_warning(f"{o('force', True)}: removed the other sweep's checkpoint {stale}")
    return None


def _clear_stale_temps(directory: str) -> None:
    """Temporary files of a killed writer: with the lock held they are nobody's."""
    for line in clear_leftovers(directory):
        say_warning(line)


def _locked_sweep(settings, plots: bool, total_start: float, comm, rank: int,
                  engine_options: Optional[Dict[str, Any]], display: Display, o: Spell) -> int:
    engine_options = engine_options or {}
    if rank == 0 and not display.quiet:
        resumed = None
        if engine_options.get("states") is not None:
            resumed = engine_options.get("checkpoint_path") or settings.output
        print(banner(settings, comm.Get_size(), resumed), flush=True)
    sessions = start_session(engine_options, comm.Get_size(), engine.openmp_threads())
    if engine_options.get(GROWTH):
        # before any work: a plain --resume must go on with the growth, however soon it is cut short
        problem = comm.bcast(record_growth(engine_options) if rank == 0 else None, root=0)
        if problem:
            raise SweepError(problem)
        engine_options.pop(GROWTH, None)
    result = run_sweep(settings, comm, progress=display.progress, engine_options=engine_options)
    if result is not None:
        sessions[-1]["wall_time_s"] = result.wall_time
        result.sessions = sessions

    failure = None
    if rank == 0:
        for warning in result.warnings:
            say_warning(warning)

        try:
            write_results(settings, result, total_start, plots=plots,
                          out=None if display.quiet else sys.stdout)
        except (OSError, ValueError, RuntimeError, ArithmeticError, ImportError) as exc:
            written = exc.written if isinstance(exc, WriteFailed) else ()
            failure = f"writing results failed: {exc}; {write_failure_advice(settings, result, written, o)}"
        path = engine_options.get(FINAL_STATES)
        if failure is None and path and not engine_options.get(KEEP_STATES):
            # no_states: the checkpoints were only for getting here
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
            except OSError as exc:
                say_warning(f"cannot remove {path}: {exc.strerror or exc}")
    failure = comm.bcast(failure, root=0)
    if failure:
        raise SweepError(failure)
    return 0
