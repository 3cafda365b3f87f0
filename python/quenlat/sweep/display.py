"""What a sweep prints for people: the start banner, the progress
style, and the closing line of an interrupted run.

Progress goes to rank 0's standard output: a bar redrawn in place on a
terminal, plain timestamped lines when the output is a file or a pipe (a
batch log), or nothing.  Under an MPI launcher every rank's output is a
terminal to the process (Open MPI gives each a pty) even when mpirun's own
output goes to a file, so there "auto" means lines.
"""

from __future__ import annotations

import os
import shlex
import sys
import time
from dataclasses import dataclass
from typing import Any, Dict, Optional

from .._version import __version__
from ..output.staging import MANIFEST
from ..output.timeseries import TIMESERIES
from ..text.plural import plural
from . import engine
from .checkpoint import FINAL_STATES, GROWTH, checkpoint_path, growth_recorded
from .errors import Spell, as_option
from .options import PROGRESS_STYLES
from .lattice_words import lattice_words

__all__ = ["PROGRESS_STYLES", "Display", "banner", "interrupted_advice", "planning_interrupted_advice",
           "progress_style", "write_failure_advice"]

_LAUNCHER_VARIABLES = ("OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE")


@dataclass(frozen=True)
class Display:
    """How a sweep meets its user: progress ('bar', 'lines' or 'none'), whether
    the banner and the summary are printed (not with --quiet), and whether it
    may replace another sweep's files (--force)."""

    progress: str = "bar"
    quiet: bool = False
    force: bool = False
    """Replace another sweep's results in the output directory."""


def progress_style(requested: str, quiet: bool, stream=None) -> str:
    """The engine's progress style for --progress REQUESTED."""
    if quiet:
        return "none"
    if requested != "auto":
        return requested
    stream = sys.stdout if stream is None else stream
    under_launcher = any(name in os.environ for name in _LAUNCHER_VARIABLES)
    try:
        terminal = stream.isatty()
    except (AttributeError, ValueError):
        terminal = False
    return "bar" if terminal and not under_launcher else "lines"


def _temperatures(temps) -> str:
    if len(temps) == 1:
        return f"T = {temps[0]:g}"
    return f"T = {min(temps):g} .. {max(temps):g} ({len(temps)} temperatures)"


def banner(settings, ranks: int, resumed_from: Optional[str], now: Optional[float] = None) -> str:
    """Three lines: the version and start time; the physics; where it runs and
    whether it goes on from a checkpoint."""
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(now))
    threads = engine.openmp_threads()
    physics = (f"  {settings.algorithm_label()}, L = {', '.join(map(str, settings.sizes))}, "
               f"{_temperatures(settings.temps)}, h = {settings.h:g}, "
               f"{lattice_words(settings.lattice, settings.J)}, "
               f"{plural(settings.steps, 'measurement')} per task, {plural(settings.replicas, 'replica')}, "
               f"seed {settings.seed}")
    start = f"resumed from {resumed_from}" if resumed_from else "a new sweep"
    where = (f"  output {settings.output}; {plural(ranks, 'MPI rank')} x "
             f"{plural(threads, 'OpenMP thread')}; {start}")
    return f"quenlat {__version__} sweep, started {stamp}\n{physics}\n{where}"


def interrupted_advice(settings, options: Dict[str, Any]) -> str:
    """What to do after an interrupt, to follow the interrupt's own line:
    resume from the checkpoint, grow again, or how to have one next time."""
    path = options.get(FINAL_STATES) or options.get("checkpoint_path")
    directory = shlex.quote(settings.output)
    if not growth_recorded(options):
        return (f"the growth was not recorded: {path} still holds the sweep as it was; grow it with: "
                f"quenlat sweep --resume {directory} {shlex.join(options[GROWTH]['words'])}")
    if path and os.path.exists(path):
        return f"every task's state is saved in {path}; go on with: quenlat sweep --resume {directory}"
    return "nothing was saved (run with --checkpoint-every MINUTES to be able to go on after an interrupt)"


def planning_interrupted_advice(words, resume: Optional[str], growing: bool) -> str:
    """What to do after an interrupt before the sweep was planned: nothing has changed."""
    again = f"quenlat {shlex.join(words)}"
    if resume is None:
        return f"nothing was saved; start it again with: {again}"
    if growing:
        return (f"the growth was not recorded: the checkpoint in {resume} still holds the sweep as it was; "
                f"grow it with: {again}")
    return f"the checkpoint in {resume} is as it was; go on with: {again}"


def write_failure_advice(settings, result, written, o: Spell = as_option) -> str:
    """What is kept after a result file could not be written, and the command that writes them again."""
    directory = shlex.quote(settings.output)
    if TIMESERIES in written and MANIFEST in written:
        return f"write the missing files with: quenlat report {directory}"
    if result.final_states:
        return (f"every task's final state is kept in {result.final_states}; write the results with: "
                f"quenlat sweep {o('resume', directory)}")
    path = checkpoint_path(settings.output)
    why = result.final_states_error or "they were not saved"
    if os.path.exists(path):
        return (f"the final states could not be kept ({why}), but the sweep's last checkpoint {path} "
                f"was: go on from it with: quenlat sweep {o('resume', directory)}")
    return (f"the final states could not be kept either ({why}): the sweep's work is lost; make room "
            "and run it again")
