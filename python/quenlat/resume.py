"""``quenlat sweep --resume DIR`` and ``--checkpoint-every``: what the command
line adds to a sweep so that it survives a batch job's time limit.

A resumed sweep takes every setting from DIR's checkpoint, so options that
would change the sweep are refused rather than silently ignored; only how it
runs (plots, checkpoint interval, ranks and threads) may differ.
"""

from __future__ import annotations

import argparse
import os
from typing import Any, Dict, List, Optional, Sequence, Tuple

from .checkpoint import CheckpointError, checkpoint_path, header, read_checkpoint

__all__ = ["ALLOWED_WITH_RESUME", "engine_options", "given_sweep_options", "resumed_settings"]

ALLOWED_WITH_RESUME = {"command", "resume", "checkpoint_every", "plots"}


def given_sweep_options(parser: argparse.ArgumentParser, words: Sequence[str]) -> List[str]:
    """The sweep options written on the command line (as their first spelling),
    defaults left out: the words parsed again with every default suppressed."""
    sub = next(a for a in parser._actions if isinstance(a, argparse._SubParsersAction))
    sweep = sub.choices["sweep"]
    saved = {a.dest: a.default for a in sweep._actions}
    try:
        for action in sweep._actions:
            action.default = argparse.SUPPRESS
        given = vars(parser.parse_args(list(words)))
    finally:
        for action in sweep._actions:
            action.default = saved[action.dest]
    return [a.option_strings[0] for a in sweep._actions
            if a.dest in given and a.dest not in ALLOWED_WITH_RESUME and a.option_strings]


def resumed_settings(directory: str) -> Tuple[Any, List[Optional[bytes]], float]:
    """Settings, saved states and checkpoint interval of DIR's checkpoint; the
    output becomes DIR, wherever the sweep first wrote.  CheckpointError if unusable."""
    from .plan import Settings, plan_tasks

    found = read_checkpoint(directory)
    try:
        values = dict(found.settings)
        values["output"] = os.path.abspath(directory)
        settings = Settings(**values)
        n = len(plan_tasks(settings))
    except (TypeError, ValueError) as exc:
        raise CheckpointError(f"the checkpoint in '{directory}' holds unusable settings: {exc}") from None
    if n != len(found.states):
        raise CheckpointError(f"the checkpoint in '{directory}' holds {len(found.states)} states "
                              f"for {n} tasks")
    return settings, found.states, found.minutes


def engine_options(settings, minutes: Optional[float],
                   states: Optional[List[Optional[bytes]]]) -> Dict[str, Any]:
    """Keyword arguments of the engine's run_sweep for checkpoints and saved states."""
    options: Dict[str, Any] = {}
    if states is not None:
        options["states"] = states
    if minutes:
        options["checkpoint_path"] = checkpoint_path(settings.output)
        options["checkpoint_header"] = header(settings.to_dict(), minutes)
        options["checkpoint_seconds"] = 60.0 * minutes
    return options
