"""The finite-size analysis of a sweep, from its runs' series reweighted:
every size's runs combined (curves.Reweighter), then the crossings, peaks
and fits of finite_size.py, the curves on a fine grid for the figure, and
the values of U and xi/L at the lattice's exact T_c next to their
infinite-volume limits where those are known for the lattice and the shape
of its torus (a comparison only: nothing else uses an exact value).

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
from ..analysis.quantities import run_couplings, run_lattice
from ..exact.critical import critical_temperature
from ..sweep.engine import DEFAULT_LATTICE, Couplings, couplings_tuple
from .curves import Curves, Reweighter, curves_of, jackknife, reweighter
from .finite_size import Estimate, FiniteSizeScaling, finite_size_scaling
from .samples import group_by_energy, run_samples

__all__ = ["BLOCKS", "CURVE_POINTS", "EXPONENTS", "FIT_SOURCES", "HEADLINE", "LIMITS", "SweepFiniteSize",
           "exact_values", "fit_rows", "infinite_volume_limits", "sweep_finite_size"]

BLOCKS = 20
"""Jackknife blocks per run."""
CURVE_POINTS = 201
LIMITS: Dict[str, Estimate] = {
    "binder": Estimate(0.6106924, 0.0000016),
    # known to ten digits; the error is the rounding of the quoted value
    "xi_L": Estimate(0.9050488, 0.00000005),
}
"""Infinite-volume values at T_c on the periodic square lattice of L x L
sites with equal ferromagnetic couplings (Salas and Sokal, J. Stat. Phys. 98
(2000) 551), for comparison.  They depend on the torus's shape: the
triangular and honeycomb tori, or unequal couplings (a square of another
aspect ratio), have others, not compared here."""
EXPONENTS: Dict[str, float] = {"1/nu": 1.0, "gamma/nu": 1.75, "beta/nu": 0.125}
"""The exact exponents of the 2D Ising model, on every lattice with ferromagnetic couplings."""


def infinite_volume_limits(lattice: str, J: Couplings) -> Dict[str, Estimate]:
    """The LIMITS that hold for this lattice and couplings: the square's with
    one ferromagnetic coupling; none elsewhere."""
    values = couplings_tuple(J)
    return dict(LIMITS) if lattice == DEFAULT_LATTICE and len(set(values)) == 1 and values[0] > 0 else {}


def exact_values(lattice: str, J: Couplings) -> Dict[str, float]:
    """What each fit's parameter is compared with: the lattice's exact T_c
    (quenlat's critical_temperature), and with ferromagnetic couplings the 2D
    Ising exponents; NaN where there is nothing to compare with (no
    transition at T > 0, or the exponents of m, which is not the order
    parameter of an antiferromagnet)."""
    T_c = critical_temperature(lattice, J)
    ferromagnetic = all(j > 0 for j in couplings_tuple(J))
    out = {name: value if ferromagnetic else math.nan for name, value in EXPONENTS.items()}
    out["T_c"] = T_c if T_c > 0 else math.nan
    return out


@dataclass
class SweepFiniteSize:
    available: bool
    reason: str = ""
    scaling: Optional[FiniteSizeScaling] = None
    curves: Dict[int, Curves] = field(default_factory=dict)
    at_tc: Dict[str, Dict[int, Estimate]] = field(default_factory=dict)
    """U and xi/L of every size at the lattice's exact T_c (h = 0 only)."""
    block_taus: float = math.nan
    left_out: List[tuple] = field(default_factory=list)
    """(L, T) of the points whose replicas disagree: their runs are not reweighted."""
    lattice: str = DEFAULT_LATTICE
    J: Couplings = 1.0

    @property
    def exact(self) -> Dict[str, float]:
        """The exact value of each fitted parameter, T_c the lattice's own (exact_values)."""
        return exact_values(self.lattice, self.J)

    @property
    def exact_T_c(self) -> float:
        return self.exact["T_c"]

    @property
    def limits(self) -> Dict[str, Estimate]:
        """The infinite-volume values at T_c known for this lattice's torus (infinite_volume_limits)."""
        return infinite_volume_limits(self.lattice, self.J)

    @property
    def limits_note(self) -> str:
        """Why at_tc has no infinite-volume value to compare with, in words; empty where it has."""
        if self.limits:
            return ""
        return (f"the infinite-volume U and xi/L at T_c depend on the torus's shape and are known here for the "
                f"square torus with one ferromagnetic coupling only: the {self.lattice} lattice's are shown "
                "without a comparison")


def _tau(points, L: int, T: float) -> float:
    for p in points:
        if p.L == L and p.T == T:
            return float(p.tau.get("energy", {}).get("tau", math.nan))
    return math.nan


def sweep_finite_size(records: Iterable, points: Sequence, h: float = 0.0) -> SweepFiniteSize:
    """The reweighted finite-size analysis of a sweep's run records, with the
    analysed points (for the runs' autocorrelation times)."""
    records = list(records)
    kind = {"lattice": run_lattice(records[0].results), "J": run_couplings(records[0].results)} if records else {}
    if not records or not all("series_spin_sum" in r.results for r in records):
        return SweepFiniteSize(False, "the runs kept no series of their measurements (run with --series)", **kind)
    left_out = sorted((p.L, p.T) for p in points if inconsistent_replicas(p.flags))
    records = [r for r in records if (r.L, r.T) not in left_out]
    sizes = sorted({r.L for r in records})
    if len(sizes) < 2:
        return SweepFiniteSize(False, "needs at least two lattice sizes", left_out=left_out, **kind)
    reweighters: Dict[int, Reweighter] = {}
    for L in sizes:
        samples = [run_samples(r.results, _tau(points, r.L, r.T)) for r in records if r.L == L]
        blocks = min(BLOCKS, min(len(s.bond_energy) for s in samples))
        if blocks < 2:
            return SweepFiniteSize(False, f"the runs of L = {L} kept fewer than two measurements", **kind)
        reweighters[L] = reweighter(samples, blocks)
    out = SweepFiniteSize(True, scaling=finite_size_scaling(reweighters), left_out=left_out, **kind)
    temps = np.concatenate([1.0 / r.groups.betas for r in reweighters.values()])
    grid = np.linspace(temps.min(), temps.max(), CURVE_POINTS) if temps.max() > temps.min() \
        else np.linspace(0.97 * temps.min(), 1.03 * temps.min(), CURVE_POINTS)
    out.curves = {L: curves_of(r, grid) for L, r in reweighters.items()}
    out.block_taus = min(r.groups.block_taus for r in reweighters.values())
    T_c = out.exact_T_c
    if h == 0.0 and math.isfinite(T_c):
        for q in LIMITS:
            out.at_tc[q] = {}
            for L, r in reweighters.items():
                valid = bool(r.coverage(np.array([T_c]))[0][0])
                full, jk = r.samples(np.array([T_c]))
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
    known = fss.exact
    for name, fit in fss.scaling.fits.items():
        parameter = HEADLINE[name]
        p = fit.parameters[parameter]
        exact = known[parameter] if h == 0.0 else math.nan
        rows.append({"fit": name, "parameter": parameter, "value": p.value, "error": p.error,
                     "chi2": fit.chi2, "dof": fit.dof, "chi2_dof": fit.chi2_dof, "points": fit.points,
                     "L_min": min(fit.sizes, default=None), "L_max": max(fit.sizes, default=None),
                     "form": fit.form, "note": fit.note or None, "exact": exact,
                     "deviation": (p.value - exact) / p.error if p.error > 0 else math.nan})
    return rows
