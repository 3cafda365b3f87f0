"""Finite-size scaling of a sweep: crossings of U and xi/L, and their values at T_c.

For each pair of consecutive sizes L1 < L2 the curves of a scale-invariant
quantity Q (the Binder cumulant U = 1 - <m^4> / (3 <m^2>^2), and xi/L with
xi the second-moment correlation length) cross near T_c: below it the larger
lattice is more ordered (Q(L2) > Q(L1)), above it less. The crossing is
located where D = Q(L2) - Q(L1) changes sign between neighbouring common
temperatures, by linear interpolation of D or by a weighted quadratic fit of
D over the bracketing points and their neighbours. Its error comes from a
parametric bootstrap: every Q(L, T) redrawn from a Gaussian with its error
(fixed seed), the crossing found again the same way, the error being half
the central 68% interval of the resampled crossings (robust against the
heavy tail of a ratio of noisy differences). That error leaves out the bias
of interpolating between grid temperatures; Crossing.interpolation_bias
bounds it, and a crossing whose bound exceeds its error is grid_limited.

At the exact T_c each curve is interpolated (Lagrange weights, so the error
propagates exactly as sqrt(sum w_i^2 err_i^2)) and set next to the
infinite-volume values on the periodic square lattice (Salas and Sokal,
J. Stat. Phys. 98 (2000) 551): U* = 0.6106924(16), xi/L -> 0.9050488.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from ..exact.onsager import T_C
from .quantities import derived

__all__ = [
    "QUANTITIES",
    "LIMITS",
    "FssPoint",
    "Crossing",
    "AtTc",
    "point_from_analysis",
    "find_crossing",
    "crossings",
    "value_at",
    "values_at_tc",
    "FiniteSize",
    "analyse_finite_size",
]

QUANTITIES: Tuple[str, ...] = ("binder", "xi_over_L")

LIMITS: Dict[str, Tuple[float, float]] = {
    "binder": (0.6106924, 0.0000016),
    # known to ten digits; the error is the rounding of the quoted value
    "xi_over_L": (0.9050488, 0.00000005),
}
"""Infinite-volume value at T_c and its error, periodic square lattice."""

LABELS = {"binder": derived("binder").symbol,
          "xi_over_L": derived("correlation_length").symbol + "/L"}


@dataclass(frozen=True)
class FssPoint:
    """U and xi/L of one (L, T) point with their errors."""

    L: int
    T: float
    binder: float
    binder_err: float
    xi_over_L: float
    xi_over_L_err: float

    def value(self, quantity: str) -> Tuple[float, float]:
        return getattr(self, quantity), getattr(self, quantity + "_err")


def point_from_analysis(p) -> FssPoint:
    """FssPoint of an analysed point (a PointAnalysis or a PointStats: its means and errors)."""
    L = int(p.L)
    return FssPoint(L=L, T=float(p.T),
                    binder=float(p.mean["binder"]), binder_err=float(p.error["binder"]),
                    xi_over_L=float(p.mean["correlation_length"]) / L,
                    xi_over_L_err=float(p.error["correlation_length"]) / L)


@dataclass
class Crossing:
    """Where Q(L1) and Q(L2) cross; T is NaN with a reason when they do not."""

    quantity: str
    L1: int
    L2: int
    T: float = math.nan
    error: float = math.nan
    bracket: Optional[Tuple[float, float]] = None
    """The two grid temperatures between which the difference changes sign."""
    method: str = "linear"
    n_boot: int = 0
    boot_found: int = 0
    """Resamples in which a crossing was found (the error is over those)."""
    all_crossings: List[float] = field(default_factory=list)
    """Every sign change of Q(L2) - Q(L1) on the grid, either direction."""
    compared: int = 0
    """Temperatures common to both sizes."""
    reason: Optional[str] = None
    interpolation_bias: float = math.nan
    """Bound on how far linear interpolation between the bracket's temperatures
    can put the crossing from that of the smooth curves: h^2 |D''| / (8 |D'|),
    h the bracket's width, D'' from the second differences of D at the bracket
    and its neighbours. NaN without a neighbour, or with the quadratic method."""

    @property
    def found(self) -> bool:
        return math.isfinite(self.T)

    @property
    def grid_limited(self) -> bool:
        """The grid is too coarse for the error: interpolation alone may move
        the crossing by more than its (statistical) error."""
        return self.interpolation_bias > self.error  # False where either is NaN

    @property
    def rel_to_tc(self) -> float:
        """(T - T_c) / T_c."""
        return (self.T - T_C) / T_C


@dataclass
class AtTc:
    """Q(L) interpolated at T, next to its infinite-volume value."""

    quantity: str
    L: int
    T: float
    value: float = math.nan
    error: float = math.nan
    limit: float = math.nan
    limit_err: float = math.nan
    reason: Optional[str] = None


# ---------------------------------------------------------------------------
# Curves
# ---------------------------------------------------------------------------

def _curve(points: Iterable[FssPoint], L: int, quantity: str) -> Dict[float, Tuple[float, float]]:
    return {p.T: p.value(quantity) for p in points if p.L == L}


def _sign_changes(ts: np.ndarray, d: np.ndarray) -> List[Tuple[int, float, bool]]:
    """(i, linear root, falling) for every i where D changes sign between ts[i] and ts[i+1].

    Zero counts as positive, so an exact zero on the grid is one crossing, not two.
    """
    out = []
    for i in range(len(ts) - 1):
        d0, d1 = d[i], d[i + 1]
        if not (math.isfinite(d0) and math.isfinite(d1)) or (d0 >= 0) == (d1 >= 0):
            continue
        out.append((i, ts[i] + (ts[i + 1] - ts[i]) * d0 / (d0 - d1), d0 >= 0))
    return out


def _quadratic_root(ts, d, w, i, near: float) -> float:
    """Root in [ts[i], ts[i+1]] of a weighted least-squares parabola through D at i-1 .. i+2.

    Of two roots inside, the one nearer `near`; NaN when there are fewer than
    three points or no root lies in the bracket.
    """
    lo, hi = max(i - 1, 0), min(i + 3, len(ts))
    if hi - lo < 3:
        return math.nan
    x = ts[lo:hi] - ts[i]
    c = np.polyfit(x, d[lo:hi], 2, w=w[lo:hi])
    roots = np.roots(c) if c[0] != 0.0 else np.roots(c[1:])
    h = ts[i + 1] - ts[i]
    inside = [r.real for r in roots if abs(r.imag) < 1e-12 and -1e-12 * h <= r.real <= h * (1 + 1e-12)]
    if not inside:
        return math.nan
    return float(ts[i] + min(inside, key=lambda r: abs(ts[i] + r - near)))


def _linear_bias(ts: np.ndarray, d: np.ndarray, i: int) -> float:
    """Crossing.interpolation_bias of the linear root between ts[i] and ts[i+1].

    The linear interpolant of a smooth D is off by at most h^2 |D''| / 8 inside
    the bracket, which moves the root by that over |D'|.  D'' is the mean of the
    second divided differences over (i-1, i, i+1) and (i, i+1, i+2), those the
    grid has; noise alone makes the bound exceed the crossing's error rarely
    (its own noise is about a third of that error).
    """
    h = ts[i + 1] - ts[i]
    slope = (d[i + 1] - d[i]) / h
    curvatures = []
    for j in (i - 1, i):
        if j >= 0 and j + 2 < len(ts):
            a, b, c = ts[j:j + 3]
            second = 2.0 * ((d[j + 2] - d[j + 1]) / (c - b) - (d[j + 1] - d[j]) / (b - a)) / (c - a)
            curvatures.append(abs(second))
    if not curvatures or slope == 0.0:
        return math.nan
    return float(h * h * (sum(curvatures) / len(curvatures)) / (8.0 * abs(slope)))


def _locate(ts, d, w, method) -> Tuple[float, Optional[int], List[float]]:
    """(crossing, bracket index, every sign change) of one difference curve D."""
    changes = _sign_changes(ts, d)
    falling = [c for c in changes if c[2]]
    if not falling:
        return math.nan, None, [c[1] for c in changes]
    # Where both curves saturate (U near 2/3 or 0) noise makes small sign changes of
    # either direction; the true one falls (Q(L2) > Q(L1) below T_c) with the largest jump.
    i, t, _ = max(falling, key=lambda c: abs(d[c[0]] - d[c[0] + 1]))
    if method == "quadratic":
        q = _quadratic_root(ts, d, w, i, t)
        t = q if math.isfinite(q) else t  # no root of the fit inside: the linear one
    return float(t), i, [c[1] for c in changes]


def find_crossing(points: Sequence[FssPoint], L1: int, L2: int, quantity: str = "binder", *,
                  method: str = "linear", n_boot: int = 2000, seed: int = 12345) -> Crossing:
    """The crossing of quantity between sizes L1 and L2, with its bootstrap error."""
    if quantity not in QUANTITIES:
        raise ValueError(f"unknown quantity {quantity!r}; expected one of {QUANTITIES}")
    if method not in ("linear", "quadratic"):
        raise ValueError(f"unknown method {method!r}; expected 'linear' or 'quadratic'")
    out = Crossing(quantity=quantity, L1=L1, L2=L2, method=method)
    c1, c2 = _curve(points, L1, quantity), _curve(points, L2, quantity)
    ts = np.array(sorted(set(c1) & set(c2)), dtype=float)
    out.compared = len(ts)
    if len(ts) < 2:
        out.reason = f"fewer than two temperatures common to L = {L1} and {L2}"
        return out
    v1 = np.array([c1[t][0] for t in ts]); e1 = np.array([c1[t][1] for t in ts])
    v2 = np.array([c2[t][0] for t in ts]); e2 = np.array([c2[t][1] for t in ts])
    d = v2 - v1
    err = np.sqrt(e1 ** 2 + e2 ** 2)
    good_err = np.isfinite(err) & (err > 0)
    w = np.where(good_err, 1.0 / np.where(good_err, err, 1.0), 1.0)  # polyfit weights: 1/sigma
    t, i, every = _locate(ts, d, w, method)
    out.all_crossings = every
    if i is None:
        where = "no sign change" if not every else "only rising sign changes (noise?)"
        out.reason = (f"{LABELS[quantity]}({L2}) - {LABELS[quantity]}({L1}) does not fall through "
                      f"zero in T = {ts[0]:g} .. {ts[-1]:g}: {where}")
        return out
    out.T, out.bracket = t, (float(ts[i]), float(ts[i + 1]))
    if method == "linear":
        out.interpolation_bias = _linear_bias(ts, d, i)
    if not np.all(np.isfinite(err)):
        out.reason = "some errors unknown: no bootstrap error"
        return out
    # Resample both curves; D's noise is the sum of the two independent ones
    rng = np.random.default_rng(seed)
    found = []
    for _ in range(n_boot):
        db = d + err * rng.standard_normal(len(ts))
        tb, ib, _ = _locate(ts, db, w, method)
        if ib is not None:
            found.append(tb)
    out.n_boot, out.boot_found = n_boot, len(found)
    if len(found) >= 2:
        lo, hi = np.percentile(found, [15.865525, 84.134475])
        out.error = float(0.5 * (hi - lo))
    if len(found) < 0.9 * n_boot:
        out.reason = f"crossing found in only {len(found)} of {n_boot} resamples"
    return out


def crossings(points: Sequence[FssPoint], quantities: Sequence[str] = QUANTITIES, **kw) -> List[Crossing]:
    """find_crossing for every pair of consecutive sizes and every quantity."""
    sizes = sorted({p.L for p in points})
    return [find_crossing(points, a, b, q, **kw) for a, b in zip(sizes, sizes[1:]) for q in quantities]


# ---------------------------------------------------------------------------
# Values at T_c
# ---------------------------------------------------------------------------

def _lagrange_weights(xs: np.ndarray, x: float) -> np.ndarray:
    w = np.ones(len(xs))
    for j in range(len(xs)):
        for k in range(len(xs)):
            if k != j:
                w[j] *= (x - xs[k]) / (xs[j] - xs[k])
    return w


def value_at(points: Sequence[FssPoint], L: int, quantity: str, T: float = T_C, *,
             method: str = "linear") -> AtTc:
    """Q(L) at T by interpolation between grid points (linear: the bracketing two;
    quadratic: the three nearest), with the exactly propagated error."""
    limit, limit_err = LIMITS[quantity]
    out = AtTc(quantity=quantity, L=L, T=T, limit=limit, limit_err=limit_err)
    curve = _curve(points, L, quantity)
    ts = np.array(sorted(curve), dtype=float)
    if len(ts) < 2 or not ts[0] <= T <= ts[-1]:
        span = f"T = {ts[0]:g} .. {ts[-1]:g}" if len(ts) else "no temperatures"
        out.reason = f"T = {T:.6f} outside the grid of L = {L} ({span})"
        return out
    i = min(int(np.searchsorted(ts, T, side="right")) - 1, len(ts) - 2)
    idx = [i, i + 1]
    if method == "quadratic" and len(ts) >= 3:
        # the third point: the nearer neighbour of the bracket
        cand = [j for j in (i - 1, i + 2) if 0 <= j < len(ts)]
        idx = sorted(idx + [min(cand, key=lambda j: abs(ts[j] - T))])
    w = _lagrange_weights(ts[idx], T)
    vals = np.array([curve[ts[j]][0] for j in idx])
    errs = np.array([curve[ts[j]][1] for j in idx])
    out.value = float(np.dot(w, vals))
    out.error = float(math.sqrt(np.dot(w * w, errs * errs)))
    return out


def values_at_tc(points: Sequence[FssPoint], quantities: Sequence[str] = QUANTITIES, *,
                 method: str = "linear") -> List[AtTc]:
    """value_at(T_c) for every size and quantity."""
    sizes = sorted({p.L for p in points})
    return [value_at(points, L, q, T_C, method=method) for q in quantities for L in sizes]


# ---------------------------------------------------------------------------
# A sweep's finite-size analysis
# ---------------------------------------------------------------------------

@dataclass
class FiniteSize:
    """Crossings of consecutive sizes and values at the exact T_c; empty with one size."""

    points: List[FssPoint]
    pairs: List[Crossing]
    at_tc: List[AtTc]

    @property
    def available(self) -> bool:
        return bool(self.pairs)

    def last_pair(self, quantity: str) -> Optional[Crossing]:
        """The crossing of quantity between the two largest sizes (None with one size)."""
        return next((c for c in reversed(self.pairs) if c.quantity == quantity), None)


def analyse_finite_size(points: Sequence) -> FiniteSize:
    """The finite-size analysis of a sweep's analysed points (PointStats)."""
    fss_points = [point_from_analysis(p) for p in points]
    if len({p.L for p in fss_points}) < 2:
        return FiniteSize(fss_points, [], [])
    return FiniteSize(fss_points, crossings(fss_points), values_at_tc(fss_points))
