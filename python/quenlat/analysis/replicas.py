"""The points of a sweep: every (L, T) with its replicas combined.

The sweep's error bars come from analyse_points, which pools the engine's
bins of every replica (quenlat.analysis.point): bias-corrected jackknife
means, Gamma-method errors, autocorrelation times and flags, so that a
single replica has error bars too.  combine_replicas, below, is the plain
replica statistics that it starts from and keeps for comparison.

Every (L, T) point is simulated by n independent replicas (distinct seeds,
independent equilibration).  Over the replicas' own estimates, a quantity's
mean and the standard error of that mean, s / sqrt(n) with s the sample
standard deviation (ddof = 1), need no autocorrelation analysis.  With a
single replica there is no spread to measure: that error is NaN (written as
an empty CSV field and as null in JSON).

The records are quenlat.sweep.records.RunRecord: L, T, replica, values (the
run's own estimate of each derived quantity), correlation_function and the
engine's results.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .point import analyse_runs
from . import quantities
from ..sweep.engine import DEFAULT_LATTICE, Couplings
from .quantities import DERIVED, run_couplings, run_lattice

__all__ = ["mean_stderr", "PointStats", "combine_replicas", "analyse_points"]


def mean_stderr(values: Sequence[float]) -> Tuple[float, float]:
    """Mean and standard error of the mean; stderr is NaN for fewer than 2 values."""
    arr = np.asarray(values, dtype=float)
    if arr.size == 0:
        return math.nan, math.nan
    mean = float(arr.mean())
    if arr.size < 2:
        return mean, math.nan
    return mean, float(arr.std(ddof=1) / math.sqrt(arr.size))


@dataclass
class PointStats:
    """All replicas of one (L, T) point, combined; quantities by their names in
    quenlat.analysis.quantities."""

    L: int
    T: float
    n_replicas: int
    h: float = 0.0
    """The magnetic field of the runs."""
    lattice: str = DEFAULT_LATTICE
    """The lattice kind of the runs."""
    J: Couplings = 1.0
    """The couplings of the runs: one, or a tuple of one per bond direction."""
    algorithm: str = ""
    """The engine algorithm of the runs (with --algorithm auto, the one it chose here)."""
    mean: Dict[str, float] = field(default_factory=dict)
    error: Dict[str, float] = field(default_factory=dict)
    values: Dict[str, List[float]] = field(default_factory=dict)
    correlation_mean: List[float] = field(default_factory=list)
    correlation_stderr: List[float] = field(default_factory=list)
    exact: Dict[str, float] = field(default_factory=dict)
    """Exact finite-lattice values, filled by quenlat.analysis.checks."""
    deviation: Dict[str, float] = field(default_factory=dict)
    """(measured - exact) / error of the quantities with an exact value."""
    infinite: Dict[str, float] = field(default_factory=dict)
    """Exact values of the infinite lattice at T (onsager_energy, spontaneous_magnetization)."""
    replica_error: Dict[str, float] = field(default_factory=dict)
    """Standard error over the replicas' own means (NaN for one replica), kept for comparison."""
    tau: Dict[str, Dict[str, Any]] = field(default_factory=dict)
    """Per primary quantity: tau (in measurements), error, n_eff, approximate."""
    n_eff: float = math.nan
    """Effective independent measurements of the slowest quantity."""
    measurements: int = 0
    n_bins: int = 0
    flags: List[str] = field(default_factory=list)
    phase_changes: Optional[int] = None
    """Passages of m between the two phases, over the replicas; None where unknown."""


def _groups(records: Iterable) -> Dict[Tuple[int, float], List]:
    groups: Dict[Tuple[int, float], List] = {}
    for r in records:
        groups.setdefault((r.L, r.T), []).append(r)
    return groups


def combine_replicas(records: Iterable) -> List[PointStats]:
    """Group run records by (L, T) and combine each group.

    ``records`` holds every replica of every lattice size (the order within a
    group is the replica order).  Returns one PointStats per (L, T), sorted
    by L and then T.
    """
    groups = _groups(records)
    points: List[PointStats] = []
    for (L, T) in sorted(groups):
        group = groups[(L, T)]
        p = PointStats(L=L, T=T, n_replicas=len(group), h=float(group[0].results.get("h", 0.0)),
                       lattice=run_lattice(group[0].results), J=run_couplings(group[0].results),
                       algorithm=str(group[0].results.get("algorithm", "")))
        for d in DERIVED:
            vals = [r.values[d.name] for r in group]
            p.values[d.name] = vals
            p.mean[d.name], p.error[d.name] = mean_stderr(vals)
        corr = [list(r.correlation_function) for r in group]
        lengths = {len(c) for c in corr}
        if len(lengths) == 1 and corr and corr[0]:
            arr = np.asarray(corr, dtype=float)
            p.correlation_mean = [float(v) for v in arr.mean(axis=0)]
            if arr.shape[0] > 1:
                se = arr.std(axis=0, ddof=1) / math.sqrt(arr.shape[0])
                p.correlation_stderr = [float(v) for v in se]
            else:
                p.correlation_stderr = [math.nan] * arr.shape[1]
        points.append(p)
    return points


def analyse_points(records: Iterable, measure_every: int = 1) -> List[PointStats]:
    """combine_replicas, then means and errors from the pooled bins of every replica.

    Raises ValueError when a record carries no bins (every engine run has them).
    """
    records = list(records)
    for r in records:
        if quantities.PRIMARY[0].bin_key not in r.results:
            raise ValueError(f"the run L={r.L} T={r.T:g} replica {r.replica + 1} has no bins "
                             "to analyse")
    groups = _groups(records)
    points = combine_replicas(records)
    for p in points:
        a = analyse_runs([r.results for r in groups[(p.L, p.T)]], p.L, p.T, measure_every)
        p.replica_error = dict(p.error)
        for d in DERIVED:
            p.mean[d.name] = float(a.mean.get(d.name, math.nan))
            p.error[d.name] = float(a.error.get(d.name, math.nan))
        for q in quantities.PRIMARY:
            t = a.tau.get(q.name)
            p.tau[q.name] = ({"tau": t.tau, "error": t.error, "n_eff": t.n_eff,
                              "approximate": t.approximate} if t is not None else
                             {"tau": math.nan, "error": math.nan, "n_eff": math.nan,
                              "approximate": False})
        p.n_eff = float(a.n_eff)
        p.measurements, p.n_bins = a.measurements, a.n_bins
        p.flags = list(a.flags)
        p.phase_changes = a.phase_changes
    return points
