"""The result of one task, as the analysis and the result files take it."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping

import numpy as np

from ..analysis.quantities import DERIVED, run_couplings
from .plan import Task

__all__ = ["CORRELATION_ROWS", "RunRecord", "record_from_results"]

CORRELATION_ROWS = 64
"""Rows of the per-bin correlation function a record keeps.  The engine gives
one row of L/2 + 1 distances per bin, and the analysis asks it for a thousand
bins for the error bars of the scalars; a thousand rows of a large lattice
would cost megabytes per run, in memory and in timeseries.h5, for a function
that no error bar here is taken from."""


@dataclass(frozen=True)
class RunRecord:
    """One (L, T, replica) run: the engine's own estimate of every derived
    quantity, per site and by its name in quenlat.analysis.quantities, and the
    correlation function over distances 0 .. L/2."""

    L: int
    T: float
    replica: int
    seed: int
    values: Dict[str, float]
    correlation_function: List[float] = field(default_factory=list)
    results: Dict[str, Any] = field(default_factory=dict, compare=False, repr=False)
    """The engine's whole results() (bins, equilibration series), for the error
    analysis and timeseries.h5; arrays as NumPy arrays.  bin_correlation_function
    is averaged over groups of bin_correlation_function_bins consecutive bins
    (weighted by their correlation measurements) down to CORRELATION_ROWS rows."""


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
        values={d.name: d.run_value(results, task.L) for d in DERIVED},
        correlation_function=[float(v) for v in results["correlation_function"]],
        results=_coarse_correlation_rows(_copy(results)),
    )


def _coarse_correlation_rows(results: Dict[str, Any]) -> Dict[str, Any]:
    """Average bin_correlation_function over consecutive groups of bins, at most CORRELATION_ROWS rows."""
    rows = results.get("bin_correlation_function")
    counts = results.get("bin_correlation_measurements")
    if rows is None or counts is None or rows.ndim != 2 or len(rows) <= CORRELATION_ROWS:
        results.setdefault("bin_correlation_function_bins", 1)
        return results
    k = -(-len(rows) // CORRELATION_ROWS)
    starts = np.arange(0, len(rows), k)
    weights = np.asarray(counts, dtype=float)
    weighted = np.where(weights[:, None] > 0, rows * weights[:, None], 0.0)
    totals = np.add.reduceat(weights, starts)
    with np.errstate(invalid="ignore", divide="ignore"):
        merged = np.add.reduceat(weighted, starts, axis=0) / totals[:, None]
    results["bin_correlation_function"] = np.where(totals[:, None] > 0, merged, np.nan)
    results["bin_correlation_function_bins"] = int(results.get("bin_correlation_function_bins", 1)) * k
    return results


def _copy(results: Mapping[str, Any]) -> Dict[str, Any]:
    """A detached copy: arrays as NumPy arrays, scalars as they are."""
    out: Dict[str, Any] = {}
    for key, value in results.items():
        if key == "J":  # the run's couplings, a setting: a number or a tuple, as the settings hold it
            value = run_couplings(results)
        elif isinstance(value, (list, tuple, np.ndarray)):
            value = np.array(value)
        out[str(key)] = value
    return out
