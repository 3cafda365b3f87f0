"""The finite-size part of a sweep's report: the sweep's points as the input
of quenlat.fss, and its CSV, figure, summary lines and JSON entry."""

from __future__ import annotations

import math
from typing import Any, Dict, List, Optional, Sequence

from . import exact, fss
from .stats import PointStats


def fss_points(points: Sequence[PointStats]) -> List[fss.FssPoint]:
    """Binder cumulant and xi/L with their errors, per (L, T)."""
    return [fss.FssPoint(L=p.L, T=p.T, binder=p.mean["binder"], binder_err=p.stderr["binder"],
                         xi_over_L=p.mean["correlation_length"] / p.L,
                         xi_over_L_err=p.stderr["correlation_length"] / p.L)
            for p in points]


class FssReport:
    """Crossings of consecutive sizes and values at the exact T_c; empty with one size."""

    def __init__(self, points: Sequence[PointStats]):
        self.points = fss_points(points)
        sizes = sorted({p.L for p in self.points})
        self.pairs = fss.crossings(self.points) if len(sizes) >= 2 else []
        self.at_tc = fss.values_at_tc(self.points) if len(sizes) >= 2 else []

    @property
    def available(self) -> bool:
        return bool(self.pairs)

    def csv_bytes(self) -> bytes:
        return fss.fss_csv_bytes(self.pairs, self.at_tc)

    def summary_lines(self) -> List[str]:
        if not self.available:
            return ["finite-size analysis: needs at least two lattice sizes"]
        return fss.fss_summary_lines(self.pairs, self.at_tc)

    def draw(self, fh) -> None:
        from .fss_plot import plot_fss

        plot_fss(self.points, self.pairs, fh)

    def to_json(self) -> Optional[Dict[str, Any]]:
        if not self.available:
            return None

        def num(x: float) -> Optional[float]:
            return None if x is None or not math.isfinite(x) else float(x)

        return {
            "T_c": exact.T_C,
            "limits": {k: {"value": v, "error": e} for k, (v, e) in fss.LIMITS.items()},
            "crossings": [{"quantity": c.quantity, "L1": c.L1, "L2": c.L2, "T": num(c.T),
                           "error": num(c.error), "bracket": list(c.bracket) if c.bracket else None,
                           "reason": c.reason or None} for c in self.pairs],
            "at_T_c": [{"quantity": a.quantity, "L": a.L, "value": num(a.value),
                        "error": num(a.error), "reason": a.reason or None} for a in self.at_tc],
        }
