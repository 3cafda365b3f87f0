"""Combining independent replicas of a sweep.

The sweep's error bars come from analyse_points, which pools the engine's
bins of every replica (quenlat.errors): bias-corrected jackknife means,
Gamma-method errors, autocorrelation times and flags, so that a single
replica has error bars too.  combine_replicas, below, is the plain replica statistics that it
starts from.

Every (L, T) point is simulated by n independent replicas (distinct seeds,
independent equilibration).  An observable's estimate is the mean over the
replicas and its error the standard error of that mean,
s / sqrt(n) with s the sample standard deviation (ddof = 1).  The replicas
are statistically independent, so this error needs no autocorrelation
analysis.  With a single replica there is no spread to measure: the standard
error is NaN (written as an empty CSV field and as null in JSON).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Sequence, Tuple

import numpy as np

from .records import RunRecord

__all__ = [
    "OBSERVABLES",
    "mean_stderr",
    "PointStats",
    "combine_replicas",
    "analyse_points",
    "short_flags",
]

# names in our output; _per_site takes each from a run's record
OBSERVABLES: Tuple[str, ...] = (
    "abs_magnetization",
    "energy",
    "specific_heat",
    "susceptibility",
    "binder",
    "correlation_length",
)


def _per_site(record: RunRecord, name: str) -> float:
    if name == "abs_magnetization":
        return record.mean_mag
    if name == "energy":
        return record.mean_ene / (record.L * record.L)
    return float(getattr(record, name))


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
    """All replicas of one (L, T) point, combined."""

    L: int
    T: float
    n_replicas: int
    mean: Dict[str, float] = field(default_factory=dict)
    stderr: Dict[str, float] = field(default_factory=dict)
    values: Dict[str, List[float]] = field(default_factory=dict)
    correlation_mean: List[float] = field(default_factory=list)
    correlation_stderr: List[float] = field(default_factory=list)
    exact: Dict[str, float] = field(default_factory=dict)
    """Exact finite-lattice values and deviations, filled by quenlat.analysis."""
    replica_stderr: Dict[str, float] = field(default_factory=dict)
    """Standard error over the replicas' own means (NaN for one replica), kept for comparison."""
    tau: Dict[str, Dict[str, Any]] = field(default_factory=dict)
    """Per primary quantity: tau (in measurements), error, n_eff, approximate."""
    n_eff: float = math.nan
    """Effective independent measurements of the slowest quantity."""
    measurements: int = 0
    n_bins: int = 0
    flags: List[str] = field(default_factory=list)


def combine_replicas(records: Iterable[RunRecord]) -> List[PointStats]:
    """Group run records by (L, T) and combine each group.

    ``records`` holds every replica of every lattice size (the order within a
    group is the replica order).  Returns one PointStats per (L, T), sorted
    by L and then T.
    """
    groups: Dict[Tuple[int, float], List[RunRecord]] = {}
    for r in records:
        groups.setdefault((r.L, r.T), []).append(r)
    points: List[PointStats] = []
    for (L, T) in sorted(groups):
        group = groups[(L, T)]
        p = PointStats(L=L, T=T, n_replicas=len(group))
        for name in OBSERVABLES:
            vals = [_per_site(r, name) for r in group]
            p.values[name] = vals
            p.mean[name], p.stderr[name] = mean_stderr(vals)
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


# our observable name -> errors.DERIVED name
_DERIVED_NAME = {
    "abs_magnetization": "abs_magnetization",
    "energy": "energy_per_site",
    "specific_heat": "specific_heat",
    "susceptibility": "susceptibility",
    "binder": "binder",
    "correlation_length": "correlation_length",
}


def analyse_points(records: Iterable[RunRecord], measure_every: int = 1) -> List[PointStats]:
    """combine_replicas, then means and errors from the pooled bins of every replica.

    Raises ValueError when a record carries no bins (every engine run has them).
    """
    from .errors import PRIMARY, analyse_runs

    records = list(records)
    groups: Dict[Tuple[int, float], List[RunRecord]] = {}
    for r in records:
        if "bin_energy" not in r.results:
            raise ValueError(f"the run L={r.L} T={r.T:g} replica {r.replica + 1} has no bins "
                             "to analyse")
        groups.setdefault((r.L, r.T), []).append(r)
    points = combine_replicas(records)
    for p in points:
        a = analyse_runs([r.results for r in groups[(p.L, p.T)]], p.L, p.T, measure_every)
        p.replica_stderr = dict(p.stderr)
        for name, derived in _DERIVED_NAME.items():
            p.mean[name] = float(a.mean.get(derived, math.nan))
            p.stderr[name] = float(a.error.get(derived, math.nan))
        for q in PRIMARY:
            t = a.tau.get(q)
            p.tau[q] = ({"tau": t.tau, "error": t.error, "n_eff": t.n_eff,
                         "approximate": t.approximate} if t is not None else
                        {"tau": math.nan, "error": math.nan, "n_eff": math.nan,
                         "approximate": False})
        p.n_eff = float(a.n_eff)
        p.measurements, p.n_bins = a.measurements, a.n_bins
        p.flags = list(a.flags)
    return points


# words of a flag (quenlat.errors) -> its code in results.csv
_FLAG_CODES = (("too short", "short"), ("drifting", "drift"), ("no complete bins", "nobins"))


def short_flags(flags: Sequence[str]) -> str:
    """The flags of a point as a short string for CSV and tables: "short;drift", or ""."""
    codes = []
    for flag in flags:
        code = next((c for words, c in _FLAG_CODES if words in flag), "other")
        if code not in codes:
            codes.append(code)
    return ";".join(codes)
