"""Growing a sweep on --resume: more measurements per task, or more lattice
sizes after the ones it has.

A grown sweep gives the same bits as one made at once with the final
settings: a task's seed depends only on its (L, replica, temperature)
position in the seed blocks, and new sizes' blocks come after the old ones,
as in a sweep that listed them from the start; a task's chain does not
depend on its measurement count, so a finished task goes on where it ended.
More temperatures or replicas would move the seed blocks, and are refused.
"""

from __future__ import annotations

import dataclasses
from typing import List, Optional, Sequence, Tuple

from .errors import CheckpointError
from .plan import plan_tasks

__all__ = ["GROWABLE", "grow"]

GROWABLE = ("steps", "sizes")
"""Settings that --resume may raise."""


def grow(settings, states: List[Optional[bytes]], steps: Optional[int] = None,
         sizes: Optional[Sequence[int]] = None) -> Tuple[object, List[Optional[bytes]]]:
    """The settings and saved states of the sweep grown to `steps` measurements
    per task and to the lattice sizes `sizes` (the old ones first, in order);
    CheckpointError with a one-line reason for a change that is not growth."""
    from .. import _engine

    new_steps = settings.steps if steps is None else int(steps)
    new_sizes = list(settings.sizes) if sizes is None else [int(L) for L in sizes]
    if new_steps < settings.steps:
        raise CheckpointError(f"--steps {new_steps} is below the sweep's {settings.steps}: a resumed "
                              "sweep can measure more, not less")
    if new_sizes[:len(settings.sizes)] != list(settings.sizes):
        old = " ".join(map(str, settings.sizes))
        raise CheckpointError(f"--L must list the sweep's sizes first, in their order ({old}), and "
                              "then the new ones")
    grown = dataclasses.replace(settings, steps=new_steps, sizes=new_sizes)
    out: List[Optional[bytes]] = []
    for state in states:
        if state is not None and new_steps != settings.steps:
            run = _engine.Run.from_bytes(state)
            run.extend(new_steps)
            state = run.to_bytes()
        out.append(state)
    out.extend([None] * (len(plan_tasks(grown)) - len(out)))  # the new sizes' tasks, not started
    return grown, out
