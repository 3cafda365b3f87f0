"""The finite-size analysis of a sweep, from its runs' series reweighted:
every size's runs combined (curves.Reweighter), then the crossings, peaks
and fits of finite_size.py, the curves on a fine grid for the figure, and
the values of U and xi/L at the exact T_c next to their infinite-volume
limits (a comparison only: nothing else uses an exact value).

A sweep without series, or with a single size, has no finite-size results;
`reason` says why.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence

import numpy as np

from ..exact.onsager import T_C
from .curves import Curves, Reweighter, curves_of, jackknife
from .finite_size import Estimate, FiniteSizeScaling, finite_size_scaling
from .samples import group_by_energy, run_samples

__all__ = ["BLOCKS", "CURVE_POINTS", "LIMITS", "SweepFiniteSize", "sweep_finite_size"]

BLOCKS = 20
"""Jackknife blocks per run."""
CURVE_POINTS = 201
LIMITS: Dict[str, Estimate] = {
    "binder": Estimate(0.6106924, 0.0000016),
    # known to ten digits; the error is the rounding of the quoted value
    "xi_L": Estimate(0.9050488, 0.00000005),
}
"""Infinite-volume values at T_c on the periodic square lattice (Salas and
Sokal, J. Stat. Phys. 98 (2000) 551), for comparison."""
EXACT_EXPONENTS: Dict[str, float] = {"1/nu": 1.0, "gamma/nu": 1.75, "beta/nu": 0.125, "T_c": T_C}
"""The exact values of the 2D Ising model, for the comparison column only."""


@dataclass
class SweepFiniteSize:
    available: bool
    reason: str = ""
    scaling: Optional[FiniteSizeScaling] = None
    curves: Dict[int, Curves] = field(default_factory=dict)
    at_tc: Dict[str, Dict[int, Estimate]] = field(default_factory=dict)
    """U and xi/L of every size at the exact T_c (h = 0 only)."""
    block_taus: float = math.nan


def _tau(points, L: int, T: float) -> float:
    for p in points:
        if p.L == L and p.T == T:
            return float(p.tau.get("energy", {}).get("tau", math.nan))
    return math.nan


def sweep_finite_size(records: Iterable, points: Sequence, h: float = 0.0) -> SweepFiniteSize:
    """The reweighted finite-size analysis of a sweep's run records, with the
    analysed points (for the runs' autocorrelation times)."""
    records = list(records)
    sizes = sorted({r.L for r in records})
    if not records or not all("series_spin_sum" in r.results for r in records):
        return SweepFiniteSize(False, "the runs kept no series of their measurements (run with --series)")
    if len(sizes) < 2:
        return SweepFiniteSize(False, "needs at least two lattice sizes")
    reweighters: Dict[int, Reweighter] = {}
    for L in sizes:
        samples = [run_samples(r.results, _tau(points, r.L, r.T)) for r in records if r.L == L]
        blocks = min(BLOCKS, min(len(s.bond_energy) for s in samples))
        if blocks < 2:
            return SweepFiniteSize(False, f"the runs of L = {L} kept fewer than two measurements")
        reweighters[L] = Reweighter(group_by_energy(samples, blocks))
    out = SweepFiniteSize(True, scaling=finite_size_scaling(reweighters))
    temps = np.concatenate([1.0 / r.groups.betas for r in reweighters.values()])
    grid = np.linspace(temps.min(), temps.max(), CURVE_POINTS) if temps.max() > temps.min() \
        else np.linspace(0.97 * temps.min(), 1.03 * temps.min(), CURVE_POINTS)
    out.curves = {L: curves_of(r, grid) for L, r in reweighters.items()}
    out.block_taus = min(r.groups.block_taus for r in reweighters.values())
    if h == 0.0:
        for q in LIMITS:
            out.at_tc[q] = {}
            for L, r in reweighters.items():
                valid = bool(r.coverage(np.array([T_C]))[0][0])
                full, jk = r.samples(np.array([T_C]))
                mean, error = jackknife(full[q], jk[q])
                out.at_tc[q][L] = Estimate(float(mean[0]), float(error[0])) if valid else \
                    Estimate(math.nan, math.nan)
    return out


def crossing_rows(fss: SweepFiniteSize) -> List[dict]:
    """The crossings as plain rows (results.json and fss.csv)."""
    if fss.scaling is None:
        return []
    return [{"quantity": c.quantity, "L1": c.L1, "L2": c.L2, "T": c.T.value, "T_error": c.T.error,
             "value": c.value.value, "value_error": c.value.error, "note": c.note or None}
            for c in fss.scaling.crossings]
