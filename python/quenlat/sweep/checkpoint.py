"""The checkpoint of a sweep: its settings and every task's saved state, in one file,
and what a resumed sweep takes from it.

The engine writes the file (atomically: temporary name, fsync, rename) every
--checkpoint-every minutes and when the sweep is interrupted; ``quenlat sweep
--resume DIR`` reads it back and goes on from where the tasks stopped, with
the same bits as a run made in one go.  The header is JSON written here; the
rest is the engine's layout (sweep/checkpoint_file.hpp).

A resumed sweep takes every setting from the checkpoint; only how it runs
(plots, checkpoint interval, ranks and threads) may differ.
"""

from __future__ import annotations

import json
import os
import struct
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from .errors import CheckpointError

__all__ = ["CHECKPOINT_NAME", "Checkpoint", "checkpoint_path", "header", "read_checkpoint",
           "resumed_settings", "engine_options"]

CHECKPOINT_NAME = "checkpoint.qck"
MAGIC = b"QUENLAT-CHECKPOINT 1\n"
FORMAT = 1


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
    path = checkpoint_path(directory)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as exc:
        raise CheckpointError(f"cannot read the checkpoint '{path}': "
                              f"{exc.strerror or exc}") from None
    if not data.startswith(MAGIC):
        raise CheckpointError(f"'{path}' is not a quenlat checkpoint")
    at = len(MAGIC)

    def take(n: int) -> bytes:
        nonlocal at
        if at + n > len(data):
            raise CheckpointError(f"the checkpoint '{path}' is truncated")
        chunk = data[at:at + n]
        at += n
        return chunk

    def length() -> int:
        return struct.unpack("<Q", take(8))[0]

    try:
        head = json.loads(take(length()).decode())
        settings, minutes = head["settings"], float(head["checkpoint_every_minutes"])
        if head.get("format") != FORMAT:
            raise ValueError(f"format {head.get('format')!r}")
    except (ValueError, KeyError, TypeError, UnicodeDecodeError) as exc:
        raise CheckpointError(f"the checkpoint '{path}' has an unreadable header: {exc}") from None
    states: List[Optional[bytes]] = []
    for _ in range(length()):
        states.append(take(length()) or None)
    if at != len(data):
        raise CheckpointError(f"the checkpoint '{path}' has trailing bytes")
    return Checkpoint(settings=settings, minutes=minutes, states=states)


def resumed_settings(directory: str) -> Tuple[Any, List[Optional[bytes]], float]:
    """Settings, saved states and checkpoint interval of DIR's checkpoint; the
    output becomes DIR, wherever the sweep first wrote.  CheckpointError if unusable."""
    from .plan import Settings, plan_tasks  # plan reads the compiled engine's limits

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
