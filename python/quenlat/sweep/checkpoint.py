"""The checkpoint of a sweep: its settings and every task's saved state, in one file,
and what a resumed sweep takes from it.

The engine writes the file (atomically: temporary name, fsync, rename) every
--checkpoint-every minutes and when the sweep is interrupted; ``quenlat sweep
--resume DIR`` reads it back and goes on from where the tasks stopped, with
the same bits as a run made in one go.  The header is JSON written here; the
file's layout is the engine's, and only the engine reads it
(_engine.read_checkpoint).

A resumed sweep takes every setting from the checkpoint; only how it runs
(plots, checkpoint interval, ranks and threads) may differ.
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from .errors import CheckpointError

__all__ = ["CHECKPOINT_NAME", "Checkpoint", "checkpoint_path", "header", "read_checkpoint",
           "resumed_settings", "engine_options"]

CHECKPOINT_NAME = "checkpoint.qck"
FORMAT = 2
"""Of the header and the states together: 2 since the states carry the field
and the signed m, which states of format 1 lack."""


@dataclass
class Checkpoint:
    settings: Dict[str, Any]
    """Settings.to_dict() of the sweep that wrote it."""
    minutes: float
    """Its --checkpoint-every."""
    states: List[Optional[bytes]]
    """One per task in task order; None for a task not started."""


def checkpoint_path(directory: str) -> str:
    return os.path.join(directory, CHECKPOINT_NAME)


def header(settings_dict: Dict[str, Any], minutes: float) -> bytes:
    return json.dumps({"format": FORMAT, "settings": settings_dict,
                       "checkpoint_every_minutes": minutes}, sort_keys=True).encode()


def read_checkpoint(directory: str) -> Checkpoint:
    """DIR's checkpoint, its layout read by the engine that wrote it; CheckpointError
    with a one-line reason when it cannot be read or used."""
    from .. import _engine

    path = checkpoint_path(directory)
    try:
        head_bytes, states = _engine.read_checkpoint(path)
    except OSError as exc:
        raise CheckpointError(str(exc)) from None
    except ValueError as exc:
        raise CheckpointError(str(exc)) from None
    try:
        head = json.loads(head_bytes.decode())
        written = head.get("format")
        settings, minutes = head["settings"], head["checkpoint_every_minutes"]
        if isinstance(minutes, bool) or not isinstance(minutes, (int, float)):
            raise TypeError(f"checkpoint_every_minutes is {minutes!r}, not a number")
        minutes = float(minutes)
    except (ValueError, KeyError, TypeError, AttributeError, UnicodeDecodeError,
            OverflowError, RecursionError) as exc:  # RecursionError: JSON nested past the parser's depth
        raise CheckpointError(f"the checkpoint '{path}' has an unreadable header: {exc}") from None
    if written != FORMAT:
        raise CheckpointError(f"the checkpoint '{path}' was written by another version of quenlat "
                              f"(checkpoint format {written!r}, this version reads {FORMAT}); "
                              "it cannot be resumed: start the sweep again")
    return Checkpoint(settings=settings, minutes=minutes, states=list(states))


def resumed_settings(directory: str) -> Tuple[Any, List[Optional[bytes]], float]:
    """Settings, saved states and checkpoint interval of DIR's checkpoint; the
    output becomes DIR, wherever the sweep first wrote.  CheckpointError if unusable.

    The header is checked by the command line's own rules: a damaged or edited
    one must not start a sweep the command line would have refused."""
    from ..cli.errors import UsageError
    from ..cli.settings import checkpoint_minutes, settings_from_dict
    from .plan import plan_tasks  # plan reads the compiled engine's limits

    from .. import _engine

    found = read_checkpoint(directory)
    try:
        settings = settings_from_dict(found.settings, os.path.abspath(directory))
        # 0: the states were kept, with no periodic checkpoints
        minutes = found.minutes if found.minutes == 0 else checkpoint_minutes(
            found.minutes, "its checkpoint_every_minutes")
        tasks = plan_tasks(settings)
    except (UsageError, TypeError, ValueError) as exc:
        raise CheckpointError(f"the checkpoint in '{directory}' holds unusable settings: {exc}") from None
    if len(tasks) != len(found.states):
        raise CheckpointError(f"the checkpoint in '{directory}' holds {len(found.states)} states "
                              f"for {len(tasks)} tasks")
    # Every state must load, so that a made-up checkpoint (its checksum right,
    # a state's contents not) is refused here rather than by a sweep's ranks.
    for task, state in zip(tasks, found.states):
        if state is not None:
            try:
                _engine.Run.from_bytes(state)
            except ValueError as exc:
                raise CheckpointError(f"the checkpoint in '{directory}' holds a state for L={task.L} "
                                      f"replica {task.replica + 1} T={task.T:g} that cannot be resumed: "
                                      f"{exc}") from None
    return settings, found.states, minutes


def engine_options(settings, minutes: Optional[float],
                   states: Optional[List[Optional[bytes]]], keep_states: bool = True) -> Dict[str, Any]:
    """Keyword arguments of the engine's run_sweep for checkpoints and saved states.

    With keep_states the checkpoint is also written when the sweep is
    interrupted and once more at its end, every task finished, so that the
    sweep can be resumed or extended; minutes (None or 0: never) adds
    periodic ones."""
    options: Dict[str, Any] = {}
    if states is not None:
        options["states"] = states
    if minutes or keep_states:
        options["checkpoint_path"] = checkpoint_path(settings.output)
        options["checkpoint_header"] = header(settings.to_dict(), float(minutes or 0.0))
        options["checkpoint_seconds"] = 60.0 * float(minutes or 0.0)
    options[KEEP_STATES] = keep_states
    return options


KEEP_STATES = "keep_states"
"""The key of engine_options that is not the engine's: whether rank 0 writes
the final states (keep_final_states) after the sweep."""


def keep_final_states(options: Dict[str, Any], states: List[bytes]) -> Optional[str]:
    """Write the finished states to the checkpoint with its header; None when
    written, else why not (the results do not depend on it: it is a warning)."""
    from .. import _engine

    try:
        _engine.write_checkpoint(options["checkpoint_path"], options["checkpoint_header"], states)
    except (OSError, RuntimeError, ValueError) as exc:
        return (f"the tasks' final states were not kept ({exc}); the results are written, "
                "but the sweep cannot grow with --resume")
    return None
