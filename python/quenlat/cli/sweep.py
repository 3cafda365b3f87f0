"""``quenlat sweep``: the planned sweep run into its directory
(quenlat.sweep.into_directory), and what the command does on a signal.

Failures while running end every rank with status 1 and one line.  Ctrl-C
(SIGINT) or SIGTERM on any rank ends every rank with status 130 and one line
"quenlat: interrupted..." that says what to do next (see
quenlat.sweep.interrupt).
"""

from __future__ import annotations

import os
import signal
import sys
from typing import Any, Dict, Optional

from ..sweep import interrupt
from ..sweep.display import Display, interrupted_advice, planning_interrupted_advice
from ..sweep.errors import MPIUnavailable, SweepError
from ..sweep.into_directory import Rank, sweep_into
from ..sweep.mpienv import launcher_rank
from .errors import RUN_STATUS, say_error

__all__ = ["catch_interrupts", "interrupted", "interrupt_once", "interrupted_while_planning", "run"]


def interrupted(exc: KeyboardInterrupt, advice: Optional[str] = None) -> int:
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


def interrupt_once(signum, frame):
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
    if Rank.comm is None:
        Rank.value = launcher_rank()
    signal.signal(signal.SIGINT, interrupt_once)
    signal.signal(signal.SIGTERM, interrupt_once)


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
        return sweep_into(settings, plots, total_start, options, display)
    except (SweepError, MPIUnavailable) as exc:
        say_error(str(exc), Rank.value == 0)
        return RUN_STATUS
    except KeyboardInterrupt as exc:
        return interrupted(exc)
    except Exception as exc:  # a bug: say so in one line, and do not leave ranks hanging
        if os.environ.get("QUENLAT_TRACEBACK"):
            raise
        say_error(f"internal error: {type(exc).__name__}: {exc} "
                  "(set QUENLAT_TRACEBACK=1 to see the traceback)", True)
        comm = Rank.comm
        if comm is not None and comm.Get_size() > 1:
            comm.Abort(1)
        return RUN_STATUS
