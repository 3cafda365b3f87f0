"""The finite-size analysis of a sweep, from its runs' series reweighted:
every size's runs combined (curves.Reweighter), then the crossings, peaks
and fits of finite_size.py, the curves on a fine grid for the figure, and
the values of U and xi/L at the exact T_c next to their infinite-volume
limits (a comparison only: nothing else uses an exact value).

The runs of a point whose replicas disagree (the 'replicas' flag) are left
out, and listed.  A sweep without series, or with a single size, has no
finite-size results; `reason` says why.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence

import numpy as np

from ..analysis.flags import inconsistent_replicas
from ..exact.onsager import T_C
from .curves import Curves, Reweighter, curves_of, jackknife, reweighter
from .finite_size import Estimate, FiniteSizeScaling, finite_size_scaling
from .samples import group_by_energy, run_samples

__all__ = ["BLOCKS", "CURVE_POINTS", "FIT_SOURCES", "HEADLINE", "LIMITS", "SweepFiniteSize", "fit_rows",
           "sweep_finite_size"]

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
    left_out: List[tuple] = field(default_factory=list)
    """(L, T) of the points whose replicas disagree: their runs are not reweighted."""


def _tau(points, L: int, T: float) -> float:
    for p in points:
        if p.L == L and p.T == T:
            return float(p.tau.get("energy", {}).get("tau", math.nan))
    return math.nan


def sweep_finite_size(records: Iterable, points: Sequence, h: float = 0.0) -> SweepFiniteSize:
    """The reweighted finite-size analysis of a sweep's run records, with the
    analysed points (for the runs' autocorrelation times)."""
    records = list(records)
    if not records or not all("series_spin_sum" in r.results for r in records):
        return SweepFiniteSize(False, "the runs kept no series of their measurements (run with --series)")
    left_out = sorted((p.L, p.T) for p in points if inconsistent_replicas(p.flags))
    records = [r for r in records if (r.L, r.T) not in left_out]
    sizes = sorted({r.L for r in records})
    if len(sizes) < 2:
        return SweepFiniteSize(False, "needs at least two lattice sizes", left_out=left_out)
    reweighters: Dict[int, Reweighter] = {}
    for L in sizes:
        samples = [run_samples(r.results, _tau(points, r.L, r.T)) for r in records if r.L == L]
        blocks = min(BLOCKS, min(len(s.bond_energy) for s in samples))
        if blocks < 2:
            return SweepFiniteSize(False, f"the runs of L = {L} kept fewer than two measurements")
        reweighters[L] = reweighter(samples, blocks)
    out = SweepFiniteSize(True, scaling=finite_size_scaling(reweighters), left_out=left_out)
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


HEADLINE = {"inverse_nu": "1/nu", "gamma_over_nu_peak": "gamma/nu", "gamma_over_nu_at_T_ref": "gamma/nu",
            "beta_over_nu": "beta/nu", "T_c_from_binder_crossings": "T_c", "T_c_from_xi_crossings": "T_c",
            "T_c_from_C_peaks": "T_c", "T_c_from_chi_peaks": "T_c"}
"""The parameter each fit is for."""
FIT_SOURCES = {"inverse_nu": "dU/dbeta at T_ref", "gamma_over_nu_peak": "the peaks of chi",
               "gamma_over_nu_at_T_ref": "chi at T_ref", "beta_over_nu": "|m| at T_ref",
               "T_c_from_binder_crossings": "the crossings of U", "T_c_from_xi_crossings": "the crossings of xi/L",
               "T_c_from_C_peaks": "the peaks of C", "T_c_from_chi_peaks": "the peaks of chi"}
"""What each fit's parameter comes from, in words, for people."""


def fit_rows(fss: SweepFiniteSize, h: float) -> List[dict]:
    """Each fit's headline parameter with its error, chi^2/dof, the sizes it
    fits (L_min .. L_max), its form and note; at
    h = 0 the exact value and the deviation in errors next to it."""
    if fss.scaling is None:
        return []
    rows = []
    for name, fit in fss.scaling.fits.items():
        parameter = HEADLINE[name]
        p = fit.parameters[parameter]
        exact = EXACT_EXPONENTS[parameter] if h == 0.0 else math.nan
        rows.append({"fit": name, "parameter": parameter, "value": p.value, "error": p.error,
                     "chi2": fit.chi2, "dof": fit.dof, "chi2_dof": fit.chi2_dof, "points": fit.points,
                     "L_min": min(fit.sizes, default=None), "L_max": max(fit.sizes, default=None),
                     "form": fit.form, "note": fit.note or None, "exact": exact,
                     "deviation": (p.value - exact) / p.error if p.error > 0 else math.nan})
    return rows
