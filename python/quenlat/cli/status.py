"""``quenlat status DIR``: what a sweep's directory holds, on one screen.

From the checkpoint (every task's state: done, part-way or not started, and
the work done), the results (complete or not, and whether they are the
checkpoint's sweep) and the directory's lock (a sweep running now).
Nothing is written and no lock is taken.
"""

from __future__ import annotations

import argparse
import os
import time
from typing import List, Optional

from ..output.lock import DirectoryLock
from ..output.occupant import occupant
from ..output.regular_file import RefusedFile, read_json
from ..output.staging import MANIFEST
from ..sweep.checkpoint import checkpoint_path, read_checkpoint
from ..sweep.errors import CheckpointError, CheckpointUnreadable
from ..sweep.plan import plan_tasks
from ..sweep.settings import settings_from_dict
from ..sweep.lattice_words import lattice_words
from ..text.plural import plural
from .errors import RUN_STATUS, say_error

__all__ = ["run", "status_lines"]


def _tasks_lines(settings, states) -> List[str]:
    """One line for all tasks and one per lattice size."""
    from .. import _engine

    tasks = plan_tasks(settings)
    done_units = total_units = 0
    by_size = {}
    for task, state in zip(tasks, states):
        counts = by_size.setdefault(task.L, [0, 0, 0])  # done, part-way, not started
        if state is None:
            counts[2] += 1
            continue
        run = _engine.Run.from_bytes(state)  # one at a time
        done_units += run.units_done * run.cost_estimate / max(run.units_total, 1)
        total_units += run.cost_estimate
        counts[0 if run.done else 1] += 1
    fraction = done_units / total_units if total_units else 0.0
    done = sum(c[0] for c in by_size.values())
    part = sum(c[1] for c in by_size.values())
    left = sum(c[2] for c in by_size.values())
    lines = [f"tasks: {done} done, {part} part-way, {left} not started, of {len(tasks)}"
             + (f" (of the started ones' work, {100 * fraction:.0f}% done)" if part else "")]
    for L, (d, p, n) in by_size.items():
        lines.append(f"  L = {L}: {d} done, {p} part-way, {n} not started")
    return lines


def _results_line(directory: str, settings) -> str:
    path = os.path.join(directory, MANIFEST)
    if not os.path.lexists(path):
        return "results: none yet"
    try:
        doc = read_json(path)  # RefusedFile, not a regular file or too large: the caller's error
    except RefusedFile:
        raise
    except (OSError, ValueError) as exc:
        return f"results: {MANIFEST} unreadable ({getattr(exc, 'strerror', None) or exc})"
    if not isinstance(doc, dict):
        return f"results: {MANIFEST} unreadable (a JSON {type(doc).__name__}, not an object)"
    state = "complete" if doc.get("complete") else "incomplete (see manifest.json)"
    recorded = doc.get("settings") if isinstance(doc.get("settings"), dict) else {}
    same = settings is None or recorded.get("steps") == settings.steps and \
        recorded.get("sizes") == list(settings.sizes)
    return (f"results: {state}, written {doc.get('created', '?')}"
            + ("" if same else "; of the sweep before it grew: run --resume to bring them up to date"))


def status_lines(directory: str) -> List[str]:
    """What DIR holds; ValueError when it holds no sweep, OSError (one line)
    when a file of it cannot be read at all: not a regular file, too large."""
    holder = DirectoryLock(directory).holder()
    if occupant(directory) is None and holder is None:
        raise ValueError(f"{directory} holds no sweep (no checkpoint.qck, manifest.json or results)")
    lines = [f"quenlat status of {directory}"]
    lines.append(f"running now: {holder}" if holder else "running now: no")
    settings = None
    path = checkpoint_path(directory)
    if os.path.lexists(path):
        try:
            found = read_checkpoint(directory)
            settings = settings_from_dict(found.settings, directory)
            stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(path)))
            lines.append(f"sweep: {settings.algorithm_label()}, L = {' '.join(map(str, settings.sizes))}, "
                         f"{plural(len(settings.temps), 'temperature')}, "
                         f"{plural(settings.steps, 'measurement')} per task, "
                         f"{plural(settings.replicas, 'replica')}, h = {settings.h:g}, "
                         f"{lattice_words(settings.lattice, settings.J)}")
            lines.append(f"checkpoint: {path}, written {stamp}, "
                         f"{os.path.getsize(path) / 2 ** 20:.1f} MiB")
            lines.extend(_tasks_lines(settings, found.states))
        except CheckpointUnreadable as exc:
            raise OSError(str(exc)) from None
        except (CheckpointError, ValueError) as exc:
            lines.append(f"checkpoint: cannot be read: {exc}")
    else:
        lines.append("checkpoint: none yet" if holder else
                     "checkpoint: none (the sweep cannot be resumed or grown)")
    lines.append(_results_line(directory, settings))
    return lines


def run(args: argparse.Namespace) -> int:
    directory = os.path.abspath(args.directory)
    try:
        lines = status_lines(directory)
    except (ValueError, OSError) as exc:
        say_error(str(exc))
        return RUN_STATUS
    print("\n".join(lines))
    return 0
