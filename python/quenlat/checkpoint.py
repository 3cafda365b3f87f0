"""The checkpoint of a sweep: its settings and every task's saved state, in one file.

The engine writes the file (atomically: temporary name, fsync, rename) every
--checkpoint-every minutes and when the sweep is interrupted; ``quenlat sweep
--resume DIR`` reads it back and goes on from where the tasks stopped, with
the same bits as a run made in one go.  The header is JSON written here; the
rest is the engine's layout (sweep/checkpoint_file.hpp).
"""

from __future__ import annotations

import json
import os
import struct
from dataclasses import dataclass
from typing import Any, Dict, List, Optional

__all__ = ["CHECKPOINT_NAME", "Checkpoint", "CheckpointError", "checkpoint_path", "header",
           "read_checkpoint"]

CHECKPOINT_NAME = "checkpoint.qck"
MAGIC = b"QUENLAT-CHECKPOINT 1\n"
FORMAT = 1


class CheckpointError(Exception):
    """A checkpoint that cannot be read or used; the message is for the user."""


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
