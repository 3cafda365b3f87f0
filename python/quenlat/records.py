"""The result of one task, as the statistics and report code use it."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping

import numpy as np

from .plan import Task

__all__ = ["RunRecord", "record_from_results"]


@dataclass(frozen=True)
class RunRecord:
    """Observables of one (L, T, replica) run; names and units of the engine's results.

    mean_ene is the total energy of the lattice (divide by L*L for per site);
    the others are per site.  correlation_function runs over distances 0 .. L/2.
    """

    L: int
    T: float
    replica: int
    seed: int
    mean_mag: float
    mean_ene: float
    binder: float
    susceptibility: float
    specific_heat: float
    correlation_length: float
    correlation_function: List[float] = field(default_factory=list)
    results: Dict[str, Any] = field(default_factory=dict, compare=False, repr=False)
    """The engine's whole results() (bins, equilibration series), for the error
    analysis and timeseries.h5; arrays as NumPy arrays."""


def record_from_results(task: Task, results: Mapping[str, Any]) -> RunRecord:
    """The record of a task from its finished run's results()."""
    if int(results["L"]) != task.L or float(results["T"]) != task.T:
        raise ValueError(f"the engine returned L={results['L']} T={results['T']} for the task "
                         f"L={task.L} T={task.T}")
    return RunRecord(
        L=task.L,
        T=task.T,
        replica=task.replica,
        seed=task.seed,
        mean_mag=float(results["mean_mag"]),
        mean_ene=float(results["mean_ene"]),
        binder=float(results["binder"]),
        susceptibility=float(results["susceptibility"]),
        specific_heat=float(results["specific_heat"]),
        correlation_length=float(results["correlation_length"]),
        correlation_function=[float(v) for v in results["correlation_function"]],
        results=_copy(results),
    )


def _copy(results: Mapping[str, Any]) -> Dict[str, Any]:
    """A detached copy: arrays as NumPy arrays, scalars as they are."""
    out: Dict[str, Any] = {}
    for key, value in results.items():
        if isinstance(value, (list, tuple, np.ndarray)):
            value = np.array(value)
        out[str(key)] = value
    return out
