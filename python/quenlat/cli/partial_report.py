"""``quenlat report DIR`` on a sweep that has no results yet, only its
checkpoint: the partial results of every task far enough along, printed and
marked partial; nothing is written.

A task counts once it has MIN_BINS closed bins: fewer give no error bar
worth reading. Points whose replicas are not all there are analysed from
those that are.
"""

from __future__ import annotations

import os
import time
from typing import List

from ..analysis.sweep_analysis import analyse_sweep
from ..output.summary import partial_table
from ..sweep.checkpoint import checkpoint_path, read_checkpoint
from ..sweep.errors import CheckpointError
from ..sweep.plan import plan_tasks
from ..sweep.provenance import check_chosen, check_ran
from ..sweep.records import record_from_results
from ..sweep.settings import settings_from_dict
from ..text.plural import plural

__all__ = ["MIN_BINS", "partial_report"]

MIN_BINS = 16


def partial_report(directory: str) -> List[str]:
    """The lines to print; ValueError (a one-line reason) when there is nothing to show."""
    from .. import _engine

    try:
        found = read_checkpoint(directory)
        settings = settings_from_dict(found.settings, directory)
        chosen = check_ran(found.ran, settings, directory)
    except (CheckpointError, ValueError) as exc:
        raise ValueError(str(exc)) from None
    tasks = plan_tasks(settings)
    if len(tasks) != len(found.states):
        raise ValueError(f"the checkpoint in '{directory}' holds {len(found.states)} states for {len(tasks)} tasks")
    records = []
    for task, state in zip(tasks, found.states):
        if state is None:
            continue
        run = _engine.Run.from_bytes(state)
        try:
            check_chosen(chosen, task, run.algorithm, directory)
        except CheckpointError as exc:
            raise ValueError(str(exc)) from None
        results = run.results()  # one lattice at a time
        del run
        if len(results["bin_energy"]) >= MIN_BINS:
            records.append(record_from_results(task, results))
    if not records:
        raise ValueError(f"no task in {checkpoint_path(directory)} has {MIN_BINS} bins yet: "
                         "nothing to report; run --resume longer")
    analysed = analyse_sweep(records, settings.measure_every)
    head = (f"PARTIAL results from {checkpoint_path(directory)} (written "
            f"{_stamp(checkpoint_path(directory))}): {plural(len(records), 'task')} of {len(tasks)} "
            f"with at least {MIN_BINS} bins; the sweep is not finished, so these are not its results")
    return [head] + partial_table(settings, analysed.points) + [
        f"go on with: quenlat sweep --resume {directory}"]


def _stamp(path: str) -> str:
    return time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(os.path.getmtime(path)))
