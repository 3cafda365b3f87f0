"""Growing a sweep on --resume: more measurements per task, more lattice
sizes, temperatures or replicas.

A grown sweep gives the same bits as one made at once with the final
settings: a task's seed depends only on the sweep's seed and the task's own
L, replica and T (seed rule 2, quenlat.sweep.plan), and a task's chain does
not depend on its measurement count, so a finished task goes on where it
ended. A sweep made with seed rule 1 gave each (L, replica) a block of seeds
placed by the number of temperatures and replicas: it may grow in
measurements and in sizes added after its own, not in temperatures or
replicas, which would move the seeds of the tasks it has run.
"""

from __future__ import annotations

import dataclasses
from typing import List, Optional, Sequence, Tuple

from .errors import CheckpointError
from .plan import plan_tasks

__all__ = ["GROWABLE", "grow"]

GROWABLE = ("steps", "sizes", "temps", "replicas")
"""Settings that --resume may raise."""


def grow(settings, states: List[Optional[bytes]], steps: Optional[int] = None,
         sizes: Optional[Sequence[int]] = None, temps: Optional[Sequence[float]] = None,
         replicas: Optional[int] = None) -> Tuple[object, List[Optional[bytes]]]:
    """The settings and saved states of the sweep grown to `steps` measurements
    per task, the lattice sizes `sizes`, the temperatures `temps` (each a
    superset of the sweep's) and `replicas`; CheckpointError with a one-line
    reason for a change that is not growth."""
    from .. import _engine

    new_steps = settings.steps if steps is None else int(steps)
    new_sizes = list(settings.sizes) if sizes is None else [int(L) for L in sizes]
    new_temps = list(settings.temps) if temps is None else [float(T) for T in temps]
    new_replicas = settings.replicas if replicas is None else int(replicas)
    if new_steps < settings.steps:
        raise CheckpointError(f"--steps {new_steps} is below the sweep's {settings.steps}: a resumed "
                              "sweep can measure more, not less")
    if new_replicas < settings.replicas:
        raise CheckpointError(f"--replicas {new_replicas} is below the sweep's {settings.replicas}: "
                              "a resumed sweep can add replicas, not drop them")
    for option, old, new in (("--L", settings.sizes, new_sizes), ("--temps", settings.temps, new_temps)):
        missing = [x for x in old if x not in new]
        if missing:
            raise CheckpointError(f"{option} must keep the sweep's own ({' '.join(f'{x:g}' for x in missing)} "
                                  "left out) and may add more")
    if settings.seed_rule == 1:
        if new_sizes[:len(settings.sizes)] != list(settings.sizes):
            raise CheckpointError("--L must list the sweep's sizes first, in their order "
                                  f"({' '.join(map(str, settings.sizes))}), and then the new ones")
        if new_temps != list(settings.temps) or new_replicas != settings.replicas:
            raise CheckpointError("this sweep was made by an earlier version, whose seeds are tied to "
                                  "its number of temperatures and replicas: it may grow by --steps and "
                                  "--L only")
    grown = dataclasses.replace(settings, steps=new_steps, sizes=new_sizes, temps=new_temps,
                                replicas=new_replicas)
    saved = {(t.L, t.replica, t.T): state for t, state in zip(plan_tasks(settings), states)}
    out: List[Optional[bytes]] = []
    for task in plan_tasks(grown):  # a task keeps its state, wherever it now stands
        state = saved.get((task.L, task.replica, task.T))
        if state is not None and new_steps != settings.steps:
            run = _engine.Run.from_bytes(state)
            run.extend(new_steps)
            state = run.to_bytes()
        out.append(state)
    return grown, out
