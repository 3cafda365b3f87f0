"""``quenlat sweep``: run a sweep on every rank and write its results on rank 0.

Failures while running (unwritable output directory, errors from the engine,
failures writing results) end every rank with status 1 and one line.
Ctrl-C (SIGINT) or SIGTERM on any rank ends every rank with status 130 and
one line "quenlat: interrupted..." that says what to do next (see
quenlat.sweep.interrupt).

Nothing of a finished sweep is lost to a failure to write its results: every
task's final state is saved in the checkpoint first, and stays there (also
with --no-states) until every result file is in place; the error line says
what failed and which command writes the results again.
"""

from __future__ import annotations

import os
import shlex
import signal
import sys
import tempfile
from typing import Any, Dict, Optional

from ..output.lock import DirectoryLock
from ..output.occupant import occupant
from ..sweep import interrupt
from ..sweep.checkpoint import FINAL_STATES, GROWTH, KEEP_STATES
from ..sweep.errors import MPIUnavailable
from .display import (Display, banner, interrupted_advice, planning_interrupted_advice,
                      write_failure_advice)
from .errors import RUN_STATUS, RunError, say_error, say_warning

__all__ = ["Rank", "catch_interrupts", "check_output_dir", "interrupted_while_planning", "run"]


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


def _sweep(settings, plots: bool, total_start: float,
           engine_options: Optional[Dict[str, Any]] = None, display: Display = Display()) -> int:
    from ..sweep.mpienv import world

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
            problem = _taken(settings.output, display.force)
    problem = comm.bcast(problem, root=0)
    if problem:
        raise RunError(problem)
    try:
        if rank == 0:
            _clear_stale_temps(settings.output)
        return _locked_sweep(settings, plots, total_start, comm, rank, engine_options, display)
    finally:
        lock.release()


def _taken(directory: str, force: bool) -> Optional[str]:
    """Why a new sweep may not write into directory, or None. With force, the
    other sweep's checkpoint goes (its results are replaced when this one's
    are written), so that a later --resume cannot take it for this sweep's."""
    there = occupant(directory)
    if there is None:
        return None
    if not force:
        return (f"{directory} already holds {there}; give --force to replace it, --resume "
                f"{shlex.quote(directory)} to go on with a checkpointed sweep, or another --output")
    from ..sweep.checkpoint import CHECKPOINT_NAME

    stale = os.path.join(directory, CHECKPOINT_NAME)
    if os.path.exists(stale):
        os.remove(stale)
        say_warning(f"--force: removed the other sweep's checkpoint {stale}")
    return None


def _clear_stale_temps(directory: str) -> None:
    """Temporary files of a killed writer: with the lock held they are nobody's."""
    from ..output.leftovers import clear_leftovers

    for line in clear_leftovers(directory):
        say_warning(line)


def _locked_sweep(settings, plots: bool, total_start: float, comm, rank: int,
                  engine_options: Optional[Dict[str, Any]], display: Display) -> int:
    from ..sweep.errors import SweepError
    from ..sweep.run import run_sweep

    engine_options = engine_options or {}
    if rank == 0 and not display.quiet:
        resumed = None
        if engine_options.get("states") is not None:
            resumed = engine_options.get("checkpoint_path") or settings.output
        print(banner(settings, comm.Get_size(), resumed), flush=True)
    from ..sweep import engine
    from ..sweep.checkpoint import record_growth, start_session

    sessions = start_session(engine_options, comm.Get_size(), engine.openmp_threads())
    if engine_options.get(GROWTH):
        # before any work: a plain --resume must go on with the growth, however soon it is cut short
        problem = comm.bcast(record_growth(engine_options) if rank == 0 else None, root=0)
        if problem:
            raise RunError(problem)
        engine_options.pop(GROWTH, None)
    try:
        result = run_sweep(settings, comm, progress=display.progress, engine_options=engine_options)
    except SweepError as exc:
        raise RunError(str(exc)) from None
    if result is not None:
        sessions[-1]["wall_time_s"] = result.wall_time
        result.sessions = sessions

    failure = None
    if rank == 0:
        from ..output.errors import WriteFailed
        from ..output.results import write_results

        for warning in result.warnings:
            say_warning(warning)

        try:
            write_results(settings, result, total_start, plots=plots,
                          out=None if display.quiet else sys.stdout)
        except (OSError, ValueError, RuntimeError, ArithmeticError, ImportError) as exc:
            written = exc.written if isinstance(exc, WriteFailed) else ()
            failure = f"writing results failed: {exc}; {write_failure_advice(settings, result, written)}"
        path = engine_options.get(FINAL_STATES)
        if failure is None and path and not engine_options.get(KEEP_STATES):
            # --no-states: the checkpoints were only for getting here
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
            except OSError as exc:
                say_warning(f"cannot remove {path}: {exc.strerror or exc}")
    failure = comm.bcast(failure, root=0)
    if failure:
        raise RunError(failure)
    return 0


def _interrupted(exc: KeyboardInterrupt, advice: Optional[str] = None) -> int:
    """Every rank interrupted together: rank 0 says so, with advice (by
    default the sweep's own: how to go on), and all return 130.
    This rank alone: it says so and aborts the job, so nobody waits for it."""
    # Later signals are ignored from here on, also while the interpreter shuts
    # down (which puts back the default handlers of the others): the sweep has
    # stopped and ends with its own status.
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)
    comm = Rank.comm
    alone = comm is None  # MPI not started: this process alone
    if alone or comm.Get_size() == 1 or interrupt.settle(Rank.control):
        if Rank.value == 0:
            if advice is None:
                advice = "" if _running is None else interrupted_advice(*_running)
            sys.stderr.write(interrupt.message(exc) + ("; " + advice if advice else "") + "\n")
            sys.stderr.flush()
        return interrupt.EXIT_STATUS
    sys.stderr.write(interrupt.message(exc) + f" (MPI rank {Rank.value})\n")
    sys.stderr.flush()
    comm.Abort(interrupt.EXIT_STATUS)
    return interrupt.EXIT_STATUS


_stopping = False
"""Set by the first interrupting signal of the sweep."""

_running = None
"""(settings, engine options) of the sweep under way, for the advice after an interrupt."""


def _interrupt_once(signum, frame):
    """The first SIGINT or SIGTERM stops the sweep; later ones (launchers signal
    more than once: mpirun forwards SIGTERM, then sends its own) arrive while
    the sweep ends and its last checkpoint is written, and must not break the
    ending off halfway with a second exception."""
    global _stopping
    if _stopping:
        return
    _stopping = True
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    raise KeyboardInterrupt(f"interrupted by signal {signum}")


def catch_interrupts() -> None:
    """From here on the first SIGINT or SIGTERM (a batch job's time limit) ends
    the sweep with its checkpoint and a line saying what to do: called as soon
    as the command line is read, so that planning is covered too."""
    from ..sweep.mpienv import launcher_rank

    if Rank.comm is None:
        Rank.value = launcher_rank()
    signal.signal(signal.SIGINT, _interrupt_once)
    signal.signal(signal.SIGTERM, _interrupt_once)


def interrupted_while_planning(exc: KeyboardInterrupt, words, resume: Optional[str], growing: bool) -> int:
    """An interrupt before the sweep was planned: nothing was written; one line, status 130."""
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, signal.SIG_IGN)
    if Rank.value == 0:
        advice = planning_interrupted_advice(words, resume, growing)
        sys.stderr.write(f"{interrupt.message(exc)}; {advice}\n")
        sys.stderr.flush()
    return interrupt.EXIT_STATUS


def run(settings, options: Dict[str, Any], plots: bool, total_start: float,
        display: Display = Display()) -> int:
    """Run the planned sweep; the exit status."""
    global _running
    _running = (settings, options)
    catch_interrupts()
    try:
        return _sweep(settings, plots, total_start, options, display)
    except (RunError, MPIUnavailable) as exc:
        say_error(str(exc), Rank.value == 0)
        return RUN_STATUS
    except KeyboardInterrupt as exc:
        return _interrupted(exc)
    except Exception as exc:  # a bug: say so in one line, and do not leave ranks hanging
        if os.environ.get("QUENLAT_TRACEBACK"):
            raise
        say_error(f"internal error: {type(exc).__name__}: {exc} "
                  "(set QUENLAT_TRACEBACK=1 to see the traceback)", True)
        comm = Rank.comm
        if comm is not None and comm.Get_size() > 1:
            comm.Abort(1)
        return RUN_STATUS
