"""A sweep from options given by name with Python values (L=[16, 32],
temps="1.8:3.0:13", force=True): quenlat.sweep()'s keywords, and the sweeps
of a finite-size study.  Read as the command line reads its words, checked
and planned by the same settings, run in memory or into a directory.

Messages name the options through spell, the caller's way of writing them.
"""

from __future__ import annotations

import os
import time
from dataclasses import dataclass
from types import SimpleNamespace
from typing import Any, Dict, Mapping, Optional, Tuple

from ..output.stored import read_output
from ..results import Results
from .checkpoint import engine_options as checkpoint_options
from .display import Display, progress_style
from .errors import SettingsError, Spell
from .into_directory import sweep_into
from .mpienv import world
from .options import OPTIONS, OptionNameError, by_option, option_word, read_word
from .planned import planned_sweep
from .run import run_sweep

__all__ = ["OptionNameError", "OptionValueError", "Planned", "load", "option_values", "plan", "run"]


class OptionValueError(SettingsError):
    """A value that does not read as its option's: detail says why, option names it."""

    def __init__(self, option: str, detail: str):
        self.option, self.detail = option, detail
        super().__init__(lambda o: f"argument {o(option)}: {detail}")


def option_values(values: Mapping[str, Any], where: str) -> Tuple[SimpleNamespace, Dict[str, str]]:
    """The options by their settings' names, the defaults where values has
    none (or None), and {setting: name} of those given.  OptionNameError for
    a name that is no option or a second name of one; SettingsError for a
    value, which is read as the command line reads its words; where says
    whose names they are."""
    chosen = {option.dest: option.default for option in OPTIONS.values()}
    chosen["resume"] = None
    given: Dict[str, str] = {}
    for key, name, value in by_option(values, where, "keyword"):
        if value is None:
            continue
        option = OPTIONS[key]
        if option.kind in ("switch", "flag"):
            if not isinstance(value, bool):
                raise SettingsError(f"{where}: '{name}' must be true or false, got {value!r}")
        else:
            try:
                value = read_word(option, [option_word(value)])
            except SettingsError as exc:
                raise OptionValueError(key, str(exc)) from None
        chosen[option.dest] = value
        given[option.dest] = key
    return SimpleNamespace(**chosen), given


@dataclass
class Planned:
    """A sweep ready to run: its settings, the engine's options, and how it runs."""

    settings: Any
    engine_options: Dict[str, Any]
    display: Display
    plots: bool
    in_memory: bool


def plan(values: Mapping[str, Any], where: str, resume: Any = None) -> Planned:
    """The sweep of the options in values, or with resume the sweep in that
    directory, grown by the options that grow it.  With no output and no
    resume, it runs in memory: no checkpoint, no states kept, no files."""
    args, given = option_values(values, where)
    in_memory = "output" not in given and resume is None
    if resume is not None:
        args.resume = os.fspath(resume)
    if in_memory and (args.snapshots or args.checkpoint_every is not None):
        raise SettingsError(lambda o: f"{o('snapshots', True)} and {o('checkpoint_every')} write files; "
                                      "give an output directory")
    settings, engine_options = planned_sweep(args, given if resume is not None else {})
    if in_memory:
        engine_options = checkpoint_options(settings, None, None, keep_states=False, outputs=False)
    display = Display(progress=progress_style(args.progress, args.quiet), quiet=True, force=args.force)
    return Planned(settings, engine_options, display, args.plots, in_memory)


def run(planned: Planned, spell: Spell) -> Optional[Results]:
    """Run the planned sweep on every rank; its Results on rank 0, None on the others."""
    settings = planned.settings
    if planned.in_memory:
        result = run_sweep(settings, world(), progress=planned.display.progress,
                           engine_options=planned.engine_options)
        return None if result is None else Results(settings, result.records)
    sweep_into(settings, planned.plots, time.perf_counter(), planned.engine_options, planned.display, spell)
    if world().Get_rank() != 0:
        return None
    return load(settings.output)  # so that a sweep and a later load() give the same Results


def load(directory: Any, verify: bool = True) -> Results:
    """The Results of a finished sweep's output directory, read from its files."""
    settings, result, _ = read_output(os.fspath(directory), verify)
    return Results(settings, result.records, output=settings.output)
