"""Finite-size scaling on the reweighted curves: crossings, peaks and fits.

* Crossings of U and of xi/L for every pair of sizes, found on the curves
  themselves (a sign change on a fine grid where both are covered, then
  bisection on the reweighted functions), not by interpolating between the
  runs' temperatures.
* Peaks of C and chi for every size: the maximum inside the covered range,
  refined by golden-section search; a maximum at the edge of the range is
  not a peak and is reported as such.
* Errors: every position and value is found again for each jackknife sample
  of one size with the other size's full data, and the two sizes' jackknife
  variances add (their runs are independent).
* Fits, each with its chi^2 per degree of freedom, weighted by the errors
  of the values (the sizes are independent; consecutive pairs of crossings
  share a size, which the fit's chi^2 ignores):
    - 1/nu:  dU/dbeta(L, T_ref) = a L^(1/nu);
    - gamma/nu:  chi_max(L) = a L^(gamma/nu), and chi(L, T_ref) likewise;
    - beta/nu:  <|m|>(L, T_ref) = a L^(-beta/nu);
    - T_c:  crossings of consecutive sizes T*(L1, L2) = T_c + a Lbar^-(1/nu + OMEGA),
      Lbar = sqrt(L1 L2), and peak positions T_peak(L) = T_c + a L^(-1/nu), with
      1/nu from its own fit;
  T_ref is the crossing of U of the two largest sizes.  No exact value enters.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .curves import Reweighter

__all__ = ["OMEGA", "GRID_POINTS", "Estimate", "Crossing", "Peak", "Fit", "FiniteSizeScaling",
           "crossing", "peak", "power_law_fit", "linear_fit", "finite_size_scaling"]

OMEGA = 1.0
"""The correction exponent assumed in the shift of the crossings, T* - T_c ~ L^-(1/nu + OMEGA)."""
GRID_POINTS = 401
"""Temperatures of the grid on which sign changes and maxima are first looked for."""
_BISECTIONS = 36  # a grid step of 1e-3 shrinks below 1e-13
_GOLDEN = 40


@dataclass(frozen=True)
class Estimate:
    value: float
    error: float

    def __post_init__(self):
        # plain floats, whatever NumPy scalar they came as: files print their repr
        object.__setattr__(self, "value", float(self.value))
        object.__setattr__(self, "error", float(self.error))

    @property
    def found(self) -> bool:
        return math.isfinite(self.value)


NOT_FOUND = Estimate(math.nan, math.nan)


@dataclass
class Crossing:
    """Where the curves of `quantity` of sizes L1 < L2 cross."""

    quantity: str
    L1: int
    L2: int
    T: Estimate = NOT_FOUND
    value: Estimate = NOT_FOUND
    note: str = ""
    """Why there is no crossing, or what to bear in mind."""


@dataclass
class Peak:
    """The maximum of `quantity` at size L."""

    quantity: str
    L: int
    T: Estimate = NOT_FOUND
    height: Estimate = NOT_FOUND
    note: str = ""


@dataclass
class Fit:
    """A fit y = f(x) over sizes: its parameters with errors and chi^2 / dof."""

    name: str
    form: str
    parameters: Dict[str, Estimate]
    chi2: float
    dof: int
    points: int

    @property
    def chi2_dof(self) -> float:
        return self.chi2 / self.dof if self.dof > 0 else math.nan


@dataclass
class FiniteSizeScaling:
    crossings: List[Crossing] = field(default_factory=list)
    peaks: List[Peak] = field(default_factory=list)
    fits: Dict[str, Fit] = field(default_factory=dict)
    T_ref: Estimate = NOT_FOUND
    notes: List[str] = field(default_factory=list)


def _grid(reweighters: Sequence[Reweighter]) -> np.ndarray:
    temps = np.concatenate([1.0 / r.groups.betas for r in reweighters])
    lo, hi = temps.min(), temps.max()
    pad = 0.05 * (hi - lo) if hi > lo else 0.03 * lo
    return np.linspace(lo - pad, hi + pad, GRID_POINTS)


def _bisect(f: Callable[[float], float], a: float, b: float) -> float:
    """A root of f in [a, b], where f changes sign; NaN where it does not."""
    fa, fb = f(a), f(b)
    if not (math.isfinite(fa) and math.isfinite(fb)) or fa * fb > 0:
        return math.nan
    for _ in range(_BISECTIONS):
        m = 0.5 * (a + b)
        fm = f(m)
        if not math.isfinite(fm):
            return math.nan
        if (fm > 0) == (fa > 0):
            a, fa = m, fm
        else:
            b = m
    return 0.5 * (a + b)


def _golden(f: Callable[[float], float], a: float, b: float) -> float:
    """The maximum of f in [a, b] by golden-section search."""
    r = (math.sqrt(5.0) - 1.0) / 2.0
    c, d = b - r * (b - a), a + r * (b - a)
    fc, fd = f(c), f(d)
    for _ in range(_GOLDEN):
        if fc >= fd:
            b, d, fd = d, c, fc
            c = b - r * (b - a)
            fc = f(c)
        else:
            a, c, fc = c, d, fd
            d = a + r * (b - a)
            fd = f(d)
    return 0.5 * (a + b)


def _at(r: Reweighter, quantity: str, sample: int) -> Callable[[float], float]:
    return lambda T: float(r.values(np.array([T]), sample)[quantity][0])


def _combined(estimates: Sequence[np.ndarray]) -> float:
    """The error from the jackknife values of each independent size, variances added."""
    total = 0.0
    for values in estimates:
        values = np.asarray(values, dtype=float)
        if not np.all(np.isfinite(values)):
            return math.nan
        B = len(values)
        total += (B - 1) / B * float(np.sum((values - values.mean()) ** 2))
    return math.sqrt(total)


def crossing(quantity: str, small: Reweighter, large: Reweighter,
             grid: Optional[np.ndarray] = None) -> Crossing:
    """The crossing of `quantity` between two sizes' curves."""
    out = Crossing(quantity, small.groups.L, large.groups.L)
    temps = _grid([small, large]) if grid is None else grid
    covered = small.coverage(temps)[0] & large.coverage(temps)[0]
    diff = small.values(temps)[quantity] - large.values(temps)[quantity]
    ok = covered & np.isfinite(diff)
    # Below T_c the larger lattice is the more ordered (its U and xi/L the
    # larger), above it the less: the small size's minus the large one's rises
    # through zero.  A fall through zero is noise where both curves are flat.
    changes = [i for i in range(len(temps) - 1)
               if ok[i] and ok[i + 1] and diff[i] <= 0 < diff[i + 1]]
    if not changes:
        out.note = "the curves do not cross (the larger size's falling below) where both sizes' runs " \
                   "cover the temperature"
        return out
    # the steepest of several: the others are where both curves flatten out together
    i = max(changes, key=lambda k: abs(diff[k + 1] - diff[k]))
    if len(changes) > 1:
        out.note = f"the curves cross {len(changes)} times; the steepest crossing is taken"
    a, b = temps[i], temps[i + 1]

    def root(small_sample: int, large_sample: int, near: float) -> Tuple[float, float]:
        # the sign change of this sample's difference nearest to the full data's crossing
        fs, fl = _at(small, quantity, small_sample), _at(large, quantity, large_sample)
        if near == (a + b) / 2:
            lo, hi = a, b
        else:
            d = small.values(temps, small_sample)[quantity] - large.values(temps, large_sample)[quantity]
            found = [k for k in range(len(temps) - 1) if ok[k] and ok[k + 1] and d[k] <= 0 < d[k + 1]]
            if not found:
                return math.nan, math.nan
            k = min(found, key=lambda k: abs(temps[k] - near))
            lo, hi = temps[k], temps[k + 1]
        T = _bisect(lambda t: fs(t) - fl(t), lo, hi)
        return T, fs(T) if math.isfinite(T) else math.nan

    T0, v0 = root(-1, -1, (a + b) / 2)
    parts_T, parts_v = [], []
    for moving in (small, large):
        Ts, vs = [], []
        for b_ in range(moving.blocks):
            T, v = root(b_, -1, T0) if moving is small else root(-1, b_, T0)
            Ts.append(T)
            vs.append(v)
        parts_T.append(Ts)
        parts_v.append(vs)
    out.T = Estimate(T0, _combined(parts_T))
    out.value = Estimate(v0, _combined(parts_v))
    if not math.isfinite(out.T.error):
        out.note = "a jackknife sample's curves do not cross near the crossing: no error"
    return out


def peak(quantity: str, r: Reweighter, grid: Optional[np.ndarray] = None) -> Peak:
    """The maximum of `quantity` on one size's curve."""
    out = Peak(quantity, r.groups.L)
    temps = _grid([r]) if grid is None else grid
    covered = r.coverage(temps)[0]
    values = np.where(covered, r.values(temps)[quantity], np.nan)
    if not np.any(np.isfinite(values)):
        out.note = "no covered temperature"
        return out
    i = int(np.nanargmax(values))
    inside = 0 < i < len(temps) - 1 and covered[i - 1] and covered[i + 1]
    if not inside:
        out.note = "the largest value lies at the edge of the covered range: no peak inside it"
        return out
    a, b = temps[i - 1], temps[i + 1]
    T0 = _golden(_at(r, quantity, -1), a, b)
    Ts = [_golden(_at(r, quantity, s), a, b) for s in range(r.blocks)]
    hs = [_at(r, quantity, s)(T) for s, T in enumerate(Ts)]
    out.T = Estimate(T0, _combined([Ts]))
    out.height = Estimate(_at(r, quantity, -1)(T0), _combined([hs]))
    return out


def linear_fit(x: Sequence[float], y: Sequence[float], sigma: Sequence[float]) -> Tuple[Estimate, Estimate, float, int]:
    """(intercept, slope, chi^2, dof) of y = a + b x weighted by 1 / sigma^2."""
    x, y, s = (np.asarray(v, dtype=float) for v in (x, y, sigma))
    w = 1.0 / s ** 2
    S, Sx, Sy = w.sum(), (w * x).sum(), (w * y).sum()
    Sxx, Sxy = (w * x * x).sum(), (w * x * y).sum()
    delta = S * Sxx - Sx * Sx
    a = (Sxx * Sy - Sx * Sxy) / delta
    b = (S * Sxy - Sx * Sy) / delta
    chi2 = float((w * (y - a - b * x) ** 2).sum())
    return (Estimate(float(a), math.sqrt(Sxx / delta)), Estimate(float(b), math.sqrt(S / delta)),
            chi2, len(x) - 2)


def power_law_fit(name: str, sizes: Sequence[int], values: Sequence[Estimate], exponent: str,
                  sign: float = 1.0) -> Optional[Fit]:
    """y = a L^(sign * exponent) by a straight line in log-log; None for fewer than two sizes."""
    points = [(L, v) for L, v in zip(sizes, values) if v.found and v.value > 0 and v.error > 0]
    if len(points) < 2:
        return None
    x = [math.log(L) for L, _ in points]
    y = [math.log(v.value) for _, v in points]
    s = [v.error / v.value for _, v in points]
    a, b, chi2, dof = linear_fit(x, y, s)
    form = f"a L^{'-' if sign < 0 else ''}({exponent})"
    return Fit(name, form, {exponent: Estimate(sign * b.value, b.error), "a": Estimate(math.exp(a.value),
                                                                                    math.exp(a.value) * a.error)},
               chi2, dof, len(points))


def _shift_fit(name: str, form: str, x: Sequence[float], positions: Sequence[Estimate]) -> Optional[Fit]:
    points = [(xi, p) for xi, p in zip(x, positions) if p.found and p.error > 0 and math.isfinite(xi)]
    if len(points) < 2:
        return None
    a, b, chi2, dof = linear_fit([p[0] for p in points], [p[1].value for p in points],
                                 [p[1].error for p in points])
    return Fit(name, form, {"T_c": a, "a": b}, chi2, dof, len(points))


def finite_size_scaling(reweighters: Mapping[int, Reweighter]) -> FiniteSizeScaling:
    """Crossings, peaks and fits of the sizes' reweighted curves."""
    out = FiniteSizeScaling()
    sizes = sorted(reweighters)
    grid = _grid([reweighters[L] for L in sizes])
    for i, L1 in enumerate(sizes):
        for L2 in sizes[i + 1:]:
            for q in ("binder", "xi_L"):
                out.crossings.append(crossing(q, reweighters[L1], reweighters[L2], grid))
    for L in sizes:
        for q in ("specific_heat", "susceptibility"):
            out.peaks.append(peak(q, reweighters[L], grid))
    if len(sizes) < 2:
        out.notes.append("one lattice size: finite-size scaling needs two or more")
        return out
    top = next((c for c in out.crossings if c.quantity == "binder" and (c.L1, c.L2) == tuple(sizes[-2:])), None)
    if top is None or not top.T.found:
        out.notes.append("the Binder cumulants of the two largest sizes do not cross: no T_ref, no exponents")
        return out
    out.T_ref = top.T
    at_ref = {L: reweighters[L].samples(np.array([top.T.value])) for L in sizes}

    def value_at_ref(L: int, q: str) -> Estimate:
        full, jk = at_ref[L]
        values = jk[q][:, 0]
        if not np.all(np.isfinite(values)):
            return NOT_FOUND
        return Estimate(float(full[q][0]), _combined([values]))

    fits = [power_law_fit("inverse_nu", sizes, [value_at_ref(L, "dU_dbeta") for L in sizes], "1/nu"),
            power_law_fit("gamma_over_nu_peak", sizes,
                          [p.height for p in out.peaks if p.quantity == "susceptibility"], "gamma/nu"),
            power_law_fit("gamma_over_nu_at_T_ref", sizes, [value_at_ref(L, "susceptibility") for L in sizes],
                          "gamma/nu"),
            power_law_fit("beta_over_nu", sizes, [value_at_ref(L, "abs_magnetization") for L in sizes],
                          "beta/nu", sign=-1.0)]
    out.fits = {f.name: f for f in fits if f is not None}
    inverse_nu = out.fits.get("inverse_nu")
    if inverse_nu is None:
        out.notes.append("no 1/nu: the shifts of T_c are not fitted")
        return out
    y = inverse_nu.parameters["1/nu"].value
    for name, q in (("T_c_from_binder_crossings", "binder"), ("T_c_from_xi_crossings", "xi_L")):
        pairs = [c for c in out.crossings if c.quantity == q and sizes.index(c.L2) == sizes.index(c.L1) + 1]
        fit = _shift_fit(name, f"T*(L1, L2) = T_c + a Lbar^-(1/nu + {OMEGA:g}), Lbar = sqrt(L1 L2)",
                         [math.sqrt(c.L1 * c.L2) ** -(y + OMEGA) for c in pairs], [c.T for c in pairs])
        if fit is not None:
            out.fits[name] = fit
    for name, q in (("T_c_from_C_peaks", "specific_heat"), ("T_c_from_chi_peaks", "susceptibility")):
        peaks = [p for p in out.peaks if p.quantity == q]
        fit = _shift_fit(name, "T_peak(L) = T_c + a L^(-1/nu)", [p.L ** -y for p in peaks], [p.T for p in peaks])
        if fit is not None:
            out.fits[name] = fit
    return out
