"""The flags of a point: a replica with fewer than MIN_TAUS tau_int of
measurements (the slowest of the quantities whose variance is exact: |m|,
m^2 and E), or whose equilibration energy still drifts (the means of the
last two quarters of equilibration_energy differ by more than DRIFT_SIGMAS
errors).  The flags are sentences for results.json; short_flags gives the
codes of results.csv and the summary.
"""

from __future__ import annotations

import math
from typing import List, NamedTuple, Sequence

import numpy as np

__all__ = ["MIN_TAUS", "DRIFT_SIGMAS", "NO_BINS", "ReplicaRun", "equilibration_drift",
           "point_flags", "short_flags"]

MIN_TAUS = 50.0
"""A replica shorter than this many tau_int (slowest quantity) is flagged."""

DRIFT_SIGMAS = 4.0
"""Last two quarters of the equilibration energy further apart than this many errors: flagged."""

NO_BINS = "no complete bins"


class ReplicaRun(NamedTuple):
    """What the flags look at in one replica's run."""

    measurements: int
    equilibration_energy: np.ndarray
    equilibration_units: np.ndarray
    measure_every: int


def equilibration_drift(series: np.ndarray, units: np.ndarray, tau_units: float = 0.0) -> float:
    """Difference of the means of the last two quarters of an equilibration series, in errors.

    The points are spaced by du units; with tau_units the autocorrelation
    time in the same units, each quarter's variance of the mean is
    inflated by 1 + 2 tau / du. NaN when there are too few points or no
    spread.
    """
    series = np.asarray(series, dtype=float)
    n = series.size
    q = n // 4
    if q < 2:
        return math.nan
    third, fourth = series[n - 2 * q:n - q], series[n - q:]
    du = float(units[1] - units[0]) if len(units) > 1 else 1.0
    inflate = 1.0 + 2.0 * max(tau_units, 0.0) / max(du, 1e-300)
    var = (third.var(ddof=1) + fourth.var(ddof=1)) / q * inflate
    if not var > 0.0:
        return 0.0 if third.mean() == fourth.mean() else math.inf
    return float((fourth.mean() - third.mean()) / math.sqrt(var))


def point_flags(p, runs: Sequence[ReplicaRun]) -> List[str]:
    """The flags of a point analysed from its bins (a PointAnalysis), one replica run each."""
    found: List[str] = []
    tau_max = p.tau_max
    slowest = max((q for q in p.tau if math.isfinite(p.tau[q].tau) and not p.tau[q].approximate),
                  key=lambda q: p.tau[q].tau, default=None)
    for r, run in enumerate(runs):
        tag = f"replica {r}: " if len(runs) > 1 else ""
        n = run.measurements
        if slowest is not None and n < MIN_TAUS * tau_max:
            found.append(f"{tag}too short: {n} measurements = {n / tau_max:.1f} tau_int "
                         f"of {slowest} (tau_int = {tau_max:.3g}), fewer than {MIN_TAUS:g}")
        tau_e = p.tau["energy"].tau if "energy" in p.tau else math.nan
        z = equilibration_drift(run.equilibration_energy, run.equilibration_units,
                                tau_e * run.measure_every if math.isfinite(tau_e) else 0.0)
        if math.isfinite(z) and abs(z) > DRIFT_SIGMAS or z == math.inf:
            found.append(f"{tag}equilibration energy still drifting: its last two quarters "
                         f"differ by {z:+.1f} errors")
    return found


# words of a flag -> its code in results.csv
_FLAG_CODES = (("too short", "short"), ("drifting", "drift"), (NO_BINS, "nobins"))


def short_flags(flags: Sequence[str]) -> str:
    """The flags of a point as a short string for CSV and tables: "short;drift", or ""."""
    codes = []
    for flag in flags:
        code = next((c for words, c in _FLAG_CODES if words in flag), "other")
        if code not in codes:
            codes.append(code)
    return ";".join(codes)
