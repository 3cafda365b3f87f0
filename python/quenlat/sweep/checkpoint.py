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

The file's checksum (CRC-32C, the engine's) and the header's record of what
ran (quenlat.sweep.provenance) catch damage and careless edits.  They do not
catch forgery: anyone can recompute both, so a file whose header and states
were changed on purpose and made consistent again (a series reordered with
its sums kept, say) reads as a real one.
"""

from __future__ import annotations

import json
import os
import time
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, Tuple

from .engine import couplings_tuple
from .errors import CheckpointError, CheckpointUnreadable, SettingsError
from .lattice_words import lattice_words
from .plan import plan_tasks
from .provenance import RAN, check_chosen, check_ran, ran_record
from .settings import checkpoint_minutes, settings_from_dict

__all__ = ["CHECKPOINT_NAME", "FINAL_STATES", "GROWTH", "KEEP_STATES", "Checkpoint", "checkpoint_path", "header",
           "growth_recorded", "read_checkpoint", "record_growth", "resumed_settings", "engine_options", "start_session",
           "save_states"]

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
    sessions: List[Dict[str, Any]] = field(default_factory=list)
    """The sessions that ran the sweep so far (see sessions_from_header)."""
    ran: Optional[Any] = None
    """The header's record of the sweep (quenlat.sweep.provenance); None in a file of an earlier version."""


def checkpoint_path(directory: str) -> str:
    return os.path.join(directory, CHECKPOINT_NAME)


def header(settings_dict: Dict[str, Any], minutes: float,
           sessions: Optional[List[Dict[str, Any]]] = None,
           ran: Optional[Dict[str, Any]] = None) -> bytes:
    head = {"format": FORMAT, "settings": settings_dict, "checkpoint_every_minutes": minutes,
            "sessions": list(sessions or [])}
    if ran is not None:
        head[RAN] = ran
    return json.dumps(head, sort_keys=True).encode()


def start_session(options: Dict[str, Any], mpi_size: int, openmp_threads: int) -> List[Dict[str, Any]]:
    """Add this session (its start and layout) to the checkpoint header in
    options; the sessions so far, this one last, its wall time still None."""
    session = {"started": time.strftime("%Y-%m-%dT%H:%M:%S%z"), "started_unix": time.time(),
               "wall_time_s": None, "mpi_size": int(mpi_size), "openmp_threads": int(openmp_threads)}
    if "checkpoint_header" not in options:
        return [session]
    head = json.loads(options["checkpoint_header"].decode())
    head["sessions"] = list(head.get("sessions", [])) + [session]
    options["checkpoint_header"] = json.dumps(head, sort_keys=True).encode()
    return head["sessions"]


def _sessions(value: Any, path: str) -> List[Dict[str, Any]]:
    """The header's sessions, each with a wall time: one that was cut short
    ran until its last checkpoint was written."""
    if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
        raise TypeError(f"sessions is {value!r:.80}, not a list of objects")
    out = []
    for v in value:
        begun, wall = v.get("started_unix"), v.get("wall_time_s")
        if wall is None and isinstance(begun, (int, float)) and not isinstance(begun, bool):
            wall = max(0.0, os.path.getmtime(path) - float(begun))
        if not isinstance(wall, (int, float)) or isinstance(wall, bool) or not 0 <= wall < float("inf"):
            raise TypeError(f"a session's wall time is {wall!r:.40}")
        out.append(dict(v, wall_time_s=float(wall)))
    return out


def read_checkpoint(directory: str) -> Checkpoint:
    """DIR's checkpoint, its layout read by the engine that wrote it; CheckpointError
    with a one-line reason when it cannot be read or used."""
    from .. import _engine

    path = checkpoint_path(directory)
    try:
        head_bytes, states = _engine.read_checkpoint(path)
    except OSError as exc:
        raise CheckpointUnreadable(str(exc)) from None
    except MemoryError:
        raise CheckpointUnreadable(f"not enough memory to read the checkpoint '{path}'") from None
    except ValueError as exc:
        raise CheckpointError(str(exc)) from None
    try:
        head = json.loads(head_bytes.decode())
        written = head.get("format")
        settings, minutes = head["settings"], head["checkpoint_every_minutes"]
        if isinstance(minutes, bool) or not isinstance(minutes, (int, float)):
            raise TypeError(f"checkpoint_every_minutes is {minutes!r}, not a number")
        minutes = float(minutes)
        sessions = _sessions(head.get("sessions", []), path)
        ran = head.get(RAN)
    except (ValueError, KeyError, TypeError, AttributeError, UnicodeDecodeError, OSError,
            OverflowError, RecursionError) as exc:  # RecursionError: JSON nested past the parser's depth
        raise CheckpointError(f"the checkpoint '{path}' has an unreadable header: {exc}") from None
    if written != FORMAT:
        raise CheckpointError(f"the checkpoint '{path}' was written by another version of quenlat "
                              f"(checkpoint format {written!r}, this version reads {FORMAT}); "
                              "it cannot be resumed: start the sweep again")
    return Checkpoint(settings=settings, minutes=minutes, states=list(states), sessions=sessions, ran=ran)


def resumed_settings(directory: str) -> Tuple[Any, List[Optional[bytes]], float, List[Dict[str, Any]]]:
    """Settings, saved states, checkpoint interval and earlier sessions of DIR's
    checkpoint; the output becomes DIR, wherever the sweep first wrote.
    CheckpointError if unusable.

    The header is checked by the command line's own rules: a damaged or edited
    one must not start a sweep the command line would have refused."""
    from .. import _engine  # the compiled engine, on first use

    found = read_checkpoint(directory)
    try:
        settings = settings_from_dict(found.settings, os.path.abspath(directory))
        # 0: the states were kept, with no periodic checkpoints
        minutes = found.minutes if found.minutes == 0 else checkpoint_minutes(
            found.minutes, "its checkpoint_every_minutes")
        tasks = plan_tasks(settings)
    except SettingsError as exc:
        raise CheckpointError(lambda o, bad=exc: f"the checkpoint in '{directory}' holds unusable settings: "
                                                 f"{bad.text(o)}") from None
    except (TypeError, ValueError) as exc:
        raise CheckpointError(f"the checkpoint in '{directory}' holds unusable settings: {exc}") from None
    if len(tasks) != len(found.states):
        raise CheckpointError(f"the checkpoint in '{directory}' holds {len(found.states)} states "
                              f"for {len(tasks)} tasks")
    chosen = check_ran(found.ran, settings, directory)
    # Every state must load, so that a made-up checkpoint (its checksum right,
    # a state's contents not) is refused here rather than by a sweep's ranks.
    for task, state in zip(tasks, found.states):
        if state is not None:
            try:
                run = _engine.Run.from_bytes(state)
            except ValueError as exc:
                raise CheckpointError(f"the checkpoint in '{directory}' holds a state for L={task.L} "
                                      f"replica {task.replica + 1} T={task.T:g} that cannot be resumed: "
                                      f"{exc}") from None
            check_chosen(chosen, task, run.algorithm, directory)
            if run.lattice != settings.lattice or couplings_tuple(run.J) != couplings_tuple(settings.J):
                raise CheckpointError(f"the checkpoint in '{directory}' holds a state for L={task.L} "
                                      f"T={task.T:g} on the {lattice_words(run.lattice, run.J)}, where its "
                                      f"settings give the {lattice_words(settings.lattice, settings.J)}: its "
                                      "header was changed after it was written; it cannot be used")
            # --algorithm auto chooses again on resuming: a rule that has changed since must not
            # put another algorithm's run in the place of a saved one
            planned = settings.algorithm_at(task.L, task.T)
            if run.algorithm != planned:
                raise CheckpointError(f"the checkpoint in '{directory}' holds a {run.algorithm} run for "
                                      f"L={task.L} T={task.T:g}, where this version's --algorithm "
                                      f"{settings.algorithm} runs {planned}; resume it with the quenlat "
                                      "version that started it")
    return settings, found.states, minutes, found.sessions


def engine_options(settings, minutes: Optional[float],
                   states: Optional[List[Optional[bytes]]], keep_states: bool = True,
                   sessions: Optional[List[Dict[str, Any]]] = None,
                   outputs: bool = True) -> Dict[str, Any]:
    """Keyword arguments of the engine's run_sweep for checkpoints and saved
    states, and the two of rank 0 after the sweep (FINAL_STATES, KEEP_STATES).

    With keep_states the checkpoint is also written when the sweep is
    interrupted, so that the sweep can be resumed; minutes (None or 0:
    never) adds periodic ones.  A sweep that writes result files (outputs)
    saves every finished state there before them, so that a failure to write
    them loses no work; with keep_states they stay, for growing the sweep."""
    options: Dict[str, Any] = {}
    if states is not None:
        options["states"] = states
    if minutes or keep_states or outputs:
        options["checkpoint_header"] = header(settings.to_dict(), float(minutes or 0.0), sessions,
                                              ran_record(settings))
    if minutes or keep_states:
        options["checkpoint_path"] = checkpoint_path(settings.output)
        options["checkpoint_seconds"] = 60.0 * float(minutes or 0.0)
    if outputs:
        options[FINAL_STATES] = checkpoint_path(settings.output)
    options[KEEP_STATES] = keep_states
    return options


FINAL_STATES = "final_states"
"""A key of engine_options that is not the engine's: where rank 0 saves the
finished states before the results are written (save_final_states)."""

KEEP_STATES = "keep_states"
"""A key of engine_options that is not the engine's: whether the final states
stay once the results are written."""

GROWTH = "growth"
"""A key of engine_options that is not the engine's: {"words": the options
that grow the sweep on this resume (--steps N, ...)}, until record_growth
has saved the grown sweep."""

NOT_ENGINE = (FINAL_STATES, KEEP_STATES, GROWTH)


def save_states(path: str, head: bytes, states: List[Optional[bytes]]) -> Optional[str]:
    """Write states to the checkpoint at path with its header (atomically: the
    file in place stays whole on failure); None when written, else why not,
    in a few words."""
    from .. import _engine

    try:
        _engine.write_checkpoint(path, head, states)
    except (OSError, RuntimeError, ValueError) as exc:
        return str(exc)
    return None


def record_growth(options: Dict[str, Any]) -> Optional[str]:
    """Save the grown sweep (its header, and the states it starts from) over
    the checkpoint before any work, so that a growth cut short before its
    first checkpoint goes on as growth on a plain --resume; None when saved,
    else one line saying why not."""
    path = options[FINAL_STATES]
    growth = options[GROWTH]
    growth["replaces"] = _identity(path)
    problem = save_states(path, options["checkpoint_header"], options["states"])
    if problem is not None:
        return f"cannot record the growth of the sweep in {path} ({problem}); nothing was changed"
    del options[GROWTH]
    return None


def growth_recorded(options: Dict[str, Any]) -> bool:
    """Whether the checkpoint holds the grown sweep (or there is no growth),
    also when an interrupt came between the checkpoint's rename and
    record_growth's return: the file then is another than the one it replaced."""
    growth = options.get(GROWTH)
    if not growth:
        return True
    return "replaces" in growth and _identity(options[FINAL_STATES]) != growth["replaces"]


def _identity(path: str) -> Optional[Tuple[int, int]]:
    """The file at path (device, inode), or None: a checkpoint written anew has another."""
    try:
        found = os.stat(path)
    except OSError:
        return None
    return found.st_dev, found.st_ino
