"""Checks of a sweep against exact results, and the Binder-cumulant crossing.

Energy and specific heat per site of the finite periodic lattice are known
exactly (quenlat.exact.finite_lattice), so every (L, T) point can be tested:
the deviation of the measured energy from the exact value, in units of its
standard error over replicas, should be of order one.  Systematic excess
deviations point at insufficient equilibration (or a bug).

The Binder cumulant U = 1 - <m^4> / (3 <m^2>^2) goes to 2/3 in the ordered
phase and to 0 in the disordered phase, and the curves of different sizes
cross close to T_C.  We locate the crossing of the two largest sizes by
linear interpolation of U_large - U_small between neighbouring common
temperatures.
"""

from __future__ import annotations

import math
from typing import Any, Dict, List, Optional, Sequence, Tuple

from . import exact
from .stats import PointStats

__all__ = ["attach_exact", "max_energy_deviation", "rms_energy_deviation", "binder_crossing"]


def _deviation(measured: float, reference: float, stderr: float) -> float:
    if not (stderr > 0.0) or math.isnan(measured) or math.isnan(reference):
        return math.nan
    return (measured - reference) / stderr


def _reference(name: str, fn, *args) -> Tuple[Any, Optional[str]]:
    """fn(*args), or (NaN, reason) when this exact value cannot be had.

    A reference that fails must not cost the user the simulation: the value
    is written as missing (empty in CSV, null in JSON) and the reason kept.
    """
    try:
        value = fn(*args)
    except (ValueError, ArithmeticError) as exc:
        return None, f"{name}: {type(exc).__name__}: {exc}"
    return value, None


def attach_exact(points: Sequence[PointStats]) -> List[Dict[str, Any]]:
    """Fill point.exact with the exact finite-lattice values and deviations.

    Keys: energy, specific_heat (exact per site), energy_dev_sigma,
    specific_heat_dev_sigma (measured minus exact over the standard error;
    NaN when there is no standard error), onsager_energy and
    spontaneous_magnetization (infinite lattice).  A value that cannot be
    computed is NaN; returns one {"L", "T", "reason"} per such point.
    """
    missing: List[Dict[str, Any]] = []
    for p in points:
        reasons = []
        fl, why = _reference("finite lattice", exact.finite_lattice, p.L, p.T)
        reasons.append(why)
        e_ex = fl.energy if fl is not None else math.nan
        c_ex = fl.specific_heat if fl is not None else math.nan
        ons, why = _reference("onsager energy", exact.onsager_energy, p.T)
        reasons.append(why)
        m0, why = _reference("spontaneous magnetization", exact.spontaneous_magnetization, p.T)
        reasons.append(why)
        p.exact = {
            "energy": e_ex,
            "specific_heat": c_ex,
            "energy_dev_sigma": _deviation(p.mean["energy"], e_ex, p.stderr["energy"]),
            "specific_heat_dev_sigma": _deviation(
                p.mean["specific_heat"], c_ex, p.stderr["specific_heat"]
            ),
            "onsager_energy": math.nan if ons is None else ons,
            "spontaneous_magnetization": math.nan if m0 is None else m0,
        }
        found = [r for r in reasons if r]
        if found:
            missing.append({"L": p.L, "T": p.T, "reason": "; ".join(found)})
    return missing


def max_energy_deviation(points: Sequence[PointStats]) -> Dict[int, Optional[Dict[str, float]]]:
    """Per L, the point with the largest |energy deviation| in standard errors.

    Value: {"T": ..., "dev_sigma": ...} or None when no point of that L has a
    standard error (single replica).
    """
    out: Dict[int, Optional[Dict[str, float]]] = {}
    for p in points:
        out.setdefault(p.L, None)
        dev = p.exact.get("energy_dev_sigma", math.nan)
        if math.isnan(dev):
            continue
        best = out[p.L]
        if best is None or abs(dev) > abs(best["dev_sigma"]):
            out[p.L] = {"T": p.T, "dev_sigma": dev}
    return out


def rms_energy_deviation(points: Sequence[PointStats]) -> Dict[int, Optional[float]]:
    """Per L, the root mean square of the energy deviations in standard errors.

    With n replicas each deviation follows Student's t with n - 1 degrees of
    freedom when the simulation is unbiased, whose mean square is
    (n - 1) / (n - 3) for n > 3: about 1.7 for 6 replicas, 1.4 for 8.  The
    maximum over many temperatures is a much noisier figure than this.
    """
    sums: Dict[int, List[float]] = {}
    for p in points:
        sums.setdefault(p.L, [])
        dev = p.exact.get("energy_dev_sigma", math.nan)
        if not math.isnan(dev):
            sums[p.L].append(dev * dev)
    return {L: (math.sqrt(sum(v) / len(v)) if v else None) for L, v in sums.items()}


def _crossings(ts: Sequence[float], diff: Sequence[float]) -> List[Dict[str, float]]:
    found = []
    for i in range(len(ts) - 1):
        d0, d1 = diff[i], diff[i + 1]
        if math.isnan(d0) or math.isnan(d1):
            continue
        if d0 == 0.0:
            found.append({"T": ts[i], "strength": abs(d1), "falling": d1 < 0})
        elif d0 * d1 < 0.0:
            t = ts[i] + (ts[i + 1] - ts[i]) * d0 / (d0 - d1)
            found.append({"T": t, "strength": abs(d0) + abs(d1), "falling": d1 < d0})
    return found


def binder_crossing(points: Sequence[PointStats]) -> Optional[Dict[str, object]]:
    """Crossing temperature of the Binder cumulants of the two largest sizes.

    Returns None with fewer than two sizes or fewer than two common
    temperatures.  Otherwise a dict with L_small, L_large, T_cross (None if
    the curves do not cross on the grid), T_c and all sign changes found.
    Of several sign changes (noise where both curves are near 2/3 or 0) the
    one where U_large - U_small falls from positive to negative with the
    largest jump is taken: the larger lattice is more ordered below T_C and
    less ordered above it.
    """
    sizes = sorted({p.L for p in points})
    if len(sizes) < 2:
        return None
    small, large = sizes[-2], sizes[-1]
    u_small = {p.T: p.mean["binder"] for p in points if p.L == small}
    u_large = {p.T: p.mean["binder"] for p in points if p.L == large}
    common = sorted(set(u_small) & set(u_large))
    if len(common) < 2:
        return None
    diff = [u_large[t] - u_small[t] for t in common]
    found = _crossings(common, diff)
    falling = [c for c in found if c["falling"]]
    pick = max(falling, key=lambda c: c["strength"]) if falling else None
    return {
        "L_small": small,
        "L_large": large,
        "T_cross": pick["T"] if pick else None,
        "T_c": exact.T_C,
        "all_crossings": [c["T"] for c in found],
    }
