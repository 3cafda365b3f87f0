"""The plan of a `quenlat fss` study, kept in its directory as plan.json, and
what each of its sweeps' directories holds.

plan.json is written before the first sweep (the study's sizes, budget,
replicas, seed and the coarse pass's temperatures and steps), completed
with every size's temperatures and planned steps once the coarse pass has
placed them, and updated with each size's final steps when its first part
has measured its speed, and with the wall time of every session.  So a
study that is stopped can go on from its plan (`quenlat fss --resume DIR`),
and an analysis of it knows which sizes are short of their plan.
Each write replaces the file whole (a temporary file renamed over it).
"""

from __future__ import annotations

import json
import os
import tempfile
from typing import Any, Dict, Optional

from ..sweep.checkpoint import CHECKPOINT_NAME
from .errors import WriteFailed
from .staging import MANIFEST

__all__ = ["PLAN_NAME", "PLAN_KIND", "StudyPlanError", "read_plan", "write_plan", "sweep_stage",
           "finished_steps", "spent_seconds"]

PLAN_NAME = "plan.json"
PLAN_KIND = "quenlat finite-size study plan"


class StudyPlanError(RuntimeError):
    """A plan.json that cannot be read or used; the message says which and why."""


def read_plan(directory: str) -> Optional[Dict[str, Any]]:
    """DIR's plan, or None when it has none."""
    path = os.path.join(directory, PLAN_NAME)
    try:
        with open(path, encoding="utf-8") as fh:
            plan = json.load(fh)
    except FileNotFoundError:
        return None
    except (OSError, ValueError) as exc:
        raise StudyPlanError(f"cannot read the study's plan {path}: {getattr(exc, 'strerror', None) or exc}") \
            from None
    if not isinstance(plan, dict) or plan.get("kind") != PLAN_KIND:
        raise StudyPlanError(f"{path} is not the plan of a quenlat fss study")
    for key, kind in (("sizes", list), ("minutes", (int, float)), ("replicas", int), ("seed", int),
                      ("coarse", dict), ("runs", list), ("sessions", list)):
        if not isinstance(plan.get(key), kind) or isinstance(plan.get(key), bool):
            raise StudyPlanError(f"the study's plan {path} has no usable '{key}'")
    return plan


def write_plan(directory: str, plan: Dict[str, Any]) -> None:
    """Replace DIR's plan.json whole; WriteFailed in one line."""
    path = os.path.join(directory, PLAN_NAME)
    data = (json.dumps(plan, indent=2, allow_nan=False) + "\n").encode("utf-8")
    tmp = None
    try:
        fd, tmp = tempfile.mkstemp(dir=directory, prefix=f".{PLAN_NAME}.", suffix=".partial")
        with os.fdopen(fd, "wb") as fh:
            fh.write(data)
            fh.flush()
            os.fsync(fh.fileno())
        os.replace(tmp, path)
        tmp = None
    except OSError as exc:
        raise WriteFailed(f"cannot write the study's plan {path}: {exc.strerror or exc}") from None
    finally:
        if tmp is not None:
            try:
                os.unlink(tmp)
            except OSError:
                pass


def finished_steps(directory: str) -> Optional[int]:
    """The steps of the complete results in a sweep's directory, or None when
    it holds none (only a checkpoint, or nothing)."""
    try:
        with open(os.path.join(directory, MANIFEST), encoding="utf-8") as fh:
            manifest = json.load(fh)
        steps = manifest["settings"]["steps"] if manifest.get("complete") else None
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        return None
    return steps if isinstance(steps, int) and not isinstance(steps, bool) else None


def sweep_stage(directory: str, steps: int) -> str:
    """How a sweep of `steps` measurements a task stands in its directory:
    'done' (its results are complete), 'saved' (a checkpoint to go on from:
    interrupted, or finished shorter and able to grow) or 'new'."""
    if finished_steps(directory) == steps:
        return "done"
    if os.path.exists(os.path.join(directory, CHECKPOINT_NAME)):
        return "saved"
    return "new"


def spent_seconds(plan: Dict[str, Any]) -> float:
    """The wall time of the study's sessions so far."""
    return float(sum(s.get("wall_time_s") or 0.0 for s in plan["sessions"] if isinstance(s, dict)))
