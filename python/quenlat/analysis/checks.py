"""Checks of a sweep against exact results.

Every quantity of the table with an exact finite-lattice value (energy and
specific heat per site, quenlat.exact.kaufman) is tested at every (L, T): its
deviation from the exact value, in units of its error, should be of order
one.  Systematic excess deviations point at insufficient equilibration (or a
bug).  The Binder-cumulant crossing of the two largest sizes, next to the
lattice's exact T_c, is that of the reweighted finite-size analysis
(quenlat.reweighting).
"""

from __future__ import annotations

import math
from typing import Any, Dict, List, Optional, Sequence, Tuple

from ..exact import kaufman, onsager
from ..sweep.engine import DEFAULT_LATTICE, unit_couplings
from .quantities import DERIVED
from .replicas import PointStats

__all__ = ["attach_exact", "has_exact", "max_energy_deviation", "rms_energy_deviation", "binder_crossing"]

_CHECKED = tuple(d for d in DERIVED if d.exact)


def _deviation(measured: float, reference: float, error: float) -> float:
    if not (error > 0.0) or math.isnan(measured) or math.isnan(reference):
        return math.nan
    return (measured - reference) / error


def _reference(name: str, fn, *args) -> Tuple[Any, Optional[str]]:
    """fn(*args), or (None, reason) when this exact value cannot be had.

    A reference that fails must not cost the user the simulation: the value
    is written as missing (empty in CSV, null in JSON) and the reason kept.
    """
    try:
        value = fn(*args)
    except (ValueError, ArithmeticError) as exc:
        return None, f"{name}: {type(exc).__name__}: {exc}"
    return value, None


def has_exact(h: float, lattice: str) -> bool:
    """Whether Kaufman's finite torus gives exact values: the square lattice
    (any Jx, Jy) at h = 0."""
    return h == 0.0 and lattice == DEFAULT_LATTICE


def attach_exact(points: Sequence[PointStats]) -> List[Dict[str, Any]]:
    """Fill each point's exact values, their deviations and the infinite-lattice values.

    point.exact and point.deviation are keyed by the checked quantities'
    names; a deviation is NaN when there is no error.  point.infinite holds
    onsager_energy and spontaneous_magnetization.  A value that cannot be
    computed is NaN; returns one {"L", "T", "reason"} per such point. At
    h != 0 and on the lattices other than the square there is no exact value:
    every one is NaN, and not listed as missing.  Onsager's infinite-lattice
    values hold for J = 1 only.
    """
    missing: List[Dict[str, Any]] = []
    for p in points:
        if not has_exact(p.h, p.lattice):
            # The exact solutions are the square's at h = 0: no value rather than a wrong one.
            p.exact = {d.name: math.nan for d in _CHECKED}
            p.deviation = {d.name: math.nan for d in _CHECKED}
            p.infinite = {"onsager_energy": math.nan, "spontaneous_magnetization": math.nan}
            continue
        reasons = []
        fl, why = _reference("finite lattice", kaufman.finite_lattice, p.L, p.T, p.J)
        reasons.append(why)
        for d in _CHECKED:
            p.exact[d.name] = getattr(fl, d.exact) if fl is not None else math.nan
        for d in _CHECKED:
            p.deviation[d.name] = _deviation(p.mean[d.name], p.exact[d.name], p.error[d.name])
        ons = m0 = math.nan
        if unit_couplings(p.J):
            ons, why = _reference("onsager energy", onsager.onsager_energy, p.T)
            reasons.append(why)
            m0, why = _reference("spontaneous magnetization", onsager.spontaneous_magnetization, p.T)
            reasons.append(why)
        p.infinite = {
            "onsager_energy": math.nan if ons is None else ons,
            "spontaneous_magnetization": math.nan if m0 is None else m0,
        }
        found = [r for r in reasons if r]
        if found:
            missing.append({"L": p.L, "T": p.T, "reason": "; ".join(found)})
    return missing


def _energy_deviation(p: PointStats) -> float:
    return p.deviation.get("energy_per_site", math.nan)


def max_energy_deviation(points: Sequence[PointStats]) -> Dict[int, Optional[Dict[str, float]]]:
    """Per L, the point with the largest |energy deviation| in errors.

    Value: {"T": ..., "dev_sigma": ...} or None when no point of that L has an
    error.
    """
    out: Dict[int, Optional[Dict[str, float]]] = {}
    for p in points:
        out.setdefault(p.L, None)
        dev = _energy_deviation(p)
        if math.isnan(dev):
            continue
        best = out[p.L]
        if best is None or abs(dev) > abs(best["dev_sigma"]):
            out[p.L] = {"T": p.T, "dev_sigma": dev}
    return out


def rms_energy_deviation(points: Sequence[PointStats]) -> Dict[int, Optional[float]]:
    """Per L, the root mean square of the energy deviations in errors: about 1
    for an unbiased simulation with honest errors; the maximum over many
    temperatures is a much noisier figure than this."""
    sums: Dict[int, List[float]] = {}
    for p in points:
        sums.setdefault(p.L, [])
        dev = _energy_deviation(p)
        if not math.isnan(dev):
            sums[p.L].append(dev * dev)
    return {L: (math.sqrt(sum(v) / len(v)) if v else None) for L, v in sums.items()}


def binder_crossing(finite_size) -> Optional[Dict[str, object]]:
    """The reweighted Binder-cumulant crossing of the two largest sizes, as the
    summary states it; None without a finite-size analysis.  T_cross is None
    where the curves do not cross."""
    scaling = finite_size.scaling
    if scaling is None:
        return None
    sizes = sorted({c.L2 for c in scaling.crossings} | {c.L1 for c in scaling.crossings})
    pair = next(c for c in scaling.crossings if c.quantity == "binder" and (c.L1, c.L2) == tuple(sizes[-2:]))
    return {
        "L_small": pair.L1,
        "L_large": pair.L2,
        "T_cross": pair.T.value if pair.T.found else None,
        "T_cross_error": pair.T.error if pair.T.found else None,
        "T_c": finite_size.exact_T_c,
    }
