"""A whole sweep analysed: its points from the bins of every run, the checks
against exact results and the finite-size analysis; what the result files and
the summary are written from."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Dict, Iterable, List, Optional

from ..reweighting.sweep_fss import SweepFiniteSize, sweep_finite_size
from .checks import attach_exact, binder_crossing, max_energy_deviation, rms_energy_deviation
from .replicas import PointStats, analyse_points

__all__ = ["SweepAnalysis", "analyse_sweep"]


@dataclass
class SweepAnalysis:
    points: List[PointStats]
    """One per (L, T), by L and then T."""
    exact_missing: List[Dict[str, Any]]
    """Where an exact reference could not be had, and why."""
    max_energy_deviation: Dict[int, Optional[Dict[str, float]]]
    rms_energy_deviation: Dict[int, Optional[float]]
    binder_crossing: Optional[Dict[str, object]]
    finite_size: SweepFiniteSize
    """The reweighted finite-size analysis (quenlat.reweighting)."""


def analyse_sweep(records: Iterable, measure_every: int = 1) -> SweepAnalysis:
    """Analyse every run record of a sweep (quenlat.sweep.records.RunRecord)."""
    records = list(records)
    points = analyse_points(records, measure_every)
    missing = attach_exact(points)
    finite_size = sweep_finite_size(records, points, points[0].h if points else 0.0)
    return SweepAnalysis(points=points, exact_missing=missing,
                         max_energy_deviation=max_energy_deviation(points),
                         rms_energy_deviation=rms_energy_deviation(points),
                         binder_crossing=binder_crossing(finite_size),
                         finite_size=finite_size)
