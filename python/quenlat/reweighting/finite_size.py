"""Finite-size scaling on the reweighted curves: crossings, peaks and fits.

* Crossings of U and of xi/L for every pair of sizes, found on the curves
  themselves (a sign change on a fine grid where both are covered, then
  bisection on the reweighted functions), not by interpolating between the
  runs' temperatures.
* Peaks of C and chi for every size: the maximum inside the covered range,
  refined by golden-section search; a maximum at the edge of the range is
  not a peak and is reported as such.
* Errors: one jackknife over the whole analysis.  The sizes' runs are
  independent, so every number (a crossing, a peak, a value at T_ref, a
  fit's parameter) is found again with each block of one size left out and
  the other sizes' full data (a `Sampled`), and the sizes' jackknife
  variances add.  What several numbers share (a size in two crossings, T_ref
  in every value at T_ref, 1/nu in the shifts of T_c) is in their
  covariance, and so in the fits' errors and chi^2.
* Fits, weighted by the errors of their points: the parameters' errors are
  the jackknife's; chi^2 is that of the residuals against their jackknife
  covariance (of rank points - 2 at most), so it counts the correlations.  A fit
  starts with every size and leaves out the smallest while its chi^2 is
  improbable (P < P_ACCEPT) and three points remain: corrections to scaling
  die out with L.  The sizes kept are in its form.
    - 1/nu:  dU/dbeta(L, T_ref) = a L^(1/nu);
    - gamma/nu:  chi_max(L) = a L^(gamma/nu) (1 + b L^-OMEGA) (three sizes at
      least, else without the correction), and chi(L, T_ref) = a L^(gamma/nu);
    - beta/nu:  <|m|>(L, T_ref) = a L^(-beta/nu);
    - T_c:  crossings of every pair of sizes, T*(L1, L2) = T_c + a x with
      x = (L1^-w - L2^-w) / (L2^(1/nu) - L1^(1/nu)), w = OMEGA (where
      U = U*(1 + b L^-w) + c t L^(1/nu) of the two sizes are equal), and
      peak positions T_peak(L) = T_c + a L^(-1/nu); 1/nu from its own fit.
  T_ref is the crossing of U of the two largest sizes.  No exact value enters.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from ..analysis.flags import chi2_sf
from .curves import Reweighter

__all__ = ["OMEGA", "GRID_POINTS", "P_ACCEPT", "Estimate", "Sampled", "Crossing", "Peak", "Fit",
           "FiniteSizeScaling", "crossing", "peak", "power_law_fit", "corrected_power_law_fit",
           "shift_fit", "linear_fit",
           "sampled_fit", "values_at", "apply", "covariance", "finite_size_scaling"]

OMEGA = 1.0
"""The correction exponent assumed in the shift of the crossings, T* - T_c ~ L^-(1/nu + OMEGA)."""
GRID_POINTS = 401
"""Temperatures of the grid on which sign changes and maxima are first looked for."""
P_ACCEPT = 0.05
"""A fit whose chi^2 is less probable than this leaves out its smallest size (three points at least)."""
RANK_TOLERANCE = 1e-9
"""Eigenvalues of a covariance below this share of the largest are taken as zero."""
_EXPONENT_WINDOW = 0.5  # where a corrected exponent is looked for, around the pure power law's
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
class Sampled:
    """A number of the full data, and the same number of every jackknife
    sample: ``by_size[L][b]`` with block b of size L's runs left out and the
    other sizes whole.  A size absent from by_size does not change it."""

    full: float
    by_size: Dict[int, np.ndarray] = field(default_factory=dict)

    def at(self, L: int, b: int) -> float:
        return float(self.by_size[L][b]) if L in self.by_size else self.full

    @property
    def estimate(self) -> Estimate:
        """The full data's value with the error of the sizes' jackknife variances added."""
        if not math.isfinite(self.full):
            return NOT_FOUND
        return Estimate(self.full, math.sqrt(covariance([self])[0, 0]))


def _nowhere() -> Sampled:
    return Sampled(math.nan)


def _blocks(items: Sequence[Sampled]) -> Dict[int, int]:
    out: Dict[int, int] = {}
    for x in items:
        for L, v in x.by_size.items():
            if out.setdefault(L, len(v)) != len(v):
                raise ValueError(f"size {L} has {out[L]} jackknife samples in one number and {len(v)} in another")
    return out


def covariance(items: Sequence[Sampled]) -> np.ndarray:
    """The jackknife covariance of several numbers: per size, (B - 1) / B times
    the sum over its samples of the products of deviations, added over sizes.
    NaN wherever a sample is."""
    n = len(items)
    cov = np.zeros((n, n))
    for L, B in _blocks(items).items():
        d = np.array([x.by_size[L] - np.mean(x.by_size[L]) if L in x.by_size else np.zeros(B) for x in items],
                     dtype=float)
        cov += (B - 1) / B * (d @ d.T)
    return cov


def apply(f: Callable[[Sequence[float]], Sequence[float]], inputs: Sequence[Sampled], outputs: int) -> List[Sampled]:
    """f of the inputs' values, for the full data and for every jackknife sample."""
    full = list(f([x.full for x in inputs]))
    out = [Sampled(v) for v in full]
    for L, B in _blocks(inputs).items():
        values = np.array([f([x.at(L, b) for x in inputs]) for b in range(B)], dtype=float).reshape(B, outputs)
        for k in range(outputs):
            out[k].by_size[L] = values[:, k]
    return out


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
    sampled_T: Sampled = field(default_factory=_nowhere, repr=False)


@dataclass
class Peak:
    """The maximum of `quantity` at size L."""

    quantity: str
    L: int
    T: Estimate = NOT_FOUND
    height: Estimate = NOT_FOUND
    note: str = ""
    sampled_T: Sampled = field(default_factory=_nowhere, repr=False)
    sampled_height: Sampled = field(default_factory=_nowhere, repr=False)


@dataclass
class Fit:
    """A fit y = f(x) over sizes: its parameters with errors and chi^2 / dof."""

    name: str
    form: str
    parameters: Dict[str, Estimate]
    chi2: float
    dof: int
    points: int
    sizes: Tuple[int, ...] = ()
    """The sizes whose points it fits."""
    note: str = ""
    sampled: Dict[str, Sampled] = field(default_factory=dict, repr=False)
    """The parameters with their jackknife samples, where the points had them."""
    data: Dict[int, Estimate] = field(default_factory=dict, repr=False)
    """A power law's points: the value of each size it fits."""

    @property
    def chi2_dof(self) -> float:
        return self.chi2 / self.dof if self.dof > 0 else math.nan

    @property
    def p_value(self) -> float:
        return chi2_sf(self.chi2, self.dof) if self.dof > 0 and math.isfinite(self.chi2) else math.nan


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
    sampled_T, sampled_v = Sampled(T0), Sampled(v0)
    for moving in (small, large):
        found = [root(b_, -1, T0) if moving is small else root(-1, b_, T0) for b_ in range(moving.blocks)]
        sampled_T.by_size[moving.groups.L] = np.array([T for T, _ in found])
        sampled_v.by_size[moving.groups.L] = np.array([v for _, v in found])
    out.sampled_T = sampled_T
    out.T, out.value = sampled_T.estimate, sampled_v.estimate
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
    Ts = np.array([_golden(_at(r, quantity, s), a, b) for s in range(r.blocks)])
    hs = np.array([_at(r, quantity, s)(T) for s, T in enumerate(Ts)])
    L = r.groups.L
    out.sampled_T = Sampled(T0, {L: Ts})
    out.sampled_height = Sampled(_at(r, quantity, -1)(T0), {L: hs})
    out.T, out.height = out.sampled_T.estimate, out.sampled_height.estimate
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


def _power_form(exponent: str, sign: float) -> str:
    return f"a L^{'-' if sign < 0 else ''}({exponent})"


def _correlated_chi2(residuals: Sequence[Sampled], rank: int) -> Tuple[float, int]:
    """(r^T C^+ r, its degrees of freedom) of the full data's residuals
    against their jackknife covariance C.  A fit of p parameters to n points
    leaves residuals of rank n - p at most, and fewer where the points
    depend on fewer independent numbers (six crossings of four sizes do not
    move when every size's curve moves alike): C is inverted on its
    eigenvalues above RANK_TOLERANCE of the largest, at most `rank` of them."""
    r = np.array([x.full for x in residuals])
    C = covariance(residuals)
    if rank <= 0:
        return 0.0, 0
    if not np.all(np.isfinite(C)):
        return math.nan, rank
    w, V = np.linalg.eigh(C)
    keep = w > RANK_TOLERANCE * max(w[-1], 0.0)
    keep[:-rank] = False
    if not keep.any():
        return math.nan, rank
    z = V[:, keep].T @ r
    return float(np.sum(z * z / w[keep])), int(keep.sum())


def sampled_fit(name: str, form: str, x: Sequence[Sampled], y: Sequence[Sampled],
                names: Tuple[str, str] = ("a", "b"), sizes: Tuple[int, ...] = ()) -> Optional[Fit]:
    """y = names[0] + names[1] x by least squares weighted by y's errors, of
    points with jackknife samples: the parameters' errors from the jackknife
    of the whole fit, chi^2 against the residuals' covariance.  None for
    fewer than two points with errors."""
    sigma = np.array([p.estimate.error for p in y])
    if len(y) < 2 or not np.all(np.isfinite(sigma) & (sigma > 0)):
        return None
    n = len(y)

    def fit(values: Sequence[float]) -> List[float]:
        xs, ys = np.asarray(values[:n]), np.asarray(values[n:])
        a, b = (e.value for e in linear_fit(xs, ys, sigma)[:2])
        return [a, b, *(ys - a - b * xs)]

    out = apply(fit, list(x) + list(y), n + 2)
    chi2, dof = _correlated_chi2(out[2:], n - 2)
    return Fit(name, form, {names[0]: out[0].estimate, names[1]: out[1].estimate}, chi2, dof, n, sizes,
               sampled={names[0]: out[0], names[1]: out[1]})


def _log(x: Sampled) -> Sampled:
    return apply(lambda v: [math.log(v[0]) if v[0] > 0 else math.nan], [x], 1)[0]


def _chosen(candidates: List[Optional[Fit]]) -> Optional[Fit]:
    """The first fit (most sizes) whose chi^2 is probable enough; with none,
    the one with the fewest sizes, noted.  Fits of fewer than three points
    are tried only when nothing else is."""
    candidates = [f for f in candidates if f is not None]
    judged = [f for f in candidates if f.dof >= 1]
    if not judged:
        return candidates[0] if candidates else None
    for f in judged:
        if f.p_value >= P_ACCEPT:
            if f is not judged[0]:
                f.note = (f"chi^2 improbable (P < {P_ACCEPT:g}) with L >= {judged[0].sizes[0]}: "
                          f"fitted from L = {f.sizes[0]} on")
            return f
    last = judged[-1]
    last.note = f"chi^2 improbable (P < {P_ACCEPT:g}) for every smallest size down to three points"
    return last


def power_law_fit(name: str, values: Dict[int, Sampled], exponent: str, sign: float = 1.0) -> Optional[Fit]:
    """y = a L^(sign exponent) of the sizes' values, by a straight line in
    log-log: its fits from each smallest size on, the first acceptable."""
    sizes = [L for L in sorted(values) if values[L].full > 0 and math.isfinite(values[L].estimate.error)]
    candidates = []
    for k in range(len(sizes) - 1):
        kept = sizes[k:]
        if k and len(kept) < 3:
            break
        fit = sampled_fit(name, _power_form(exponent, sign) + _range(kept),
                          [Sampled(math.log(L)) for L in kept], [_log(values[L]) for L in kept],
                          ("log a", exponent), tuple(kept))
        if fit is not None:
            fit.sampled = {exponent: apply(lambda v: [sign * v[0]], [fit.sampled[exponent]], 1)[0],
                           "a": apply(lambda v: [math.exp(v[0])], [fit.sampled["log a"]], 1)[0]}
            fit.parameters = {k: v.estimate for k, v in fit.sampled.items()}
            fit.data = {k: values[k].estimate for k in kept}
        candidates.append(fit)
    return _chosen(candidates)


def corrected_power_law_fit(name: str, values: Dict[int, Sampled], exponent: str,
                            omega: float = OMEGA) -> Optional[Fit]:
    """y = a L^x (1 + b L^-omega) of every size's value, weighted by their
    errors: for a given x the model is linear in a and a b, so x is found by
    golden-section search of chi^2(x) around the pure power law's exponent,
    for the full data and every jackknife sample.  Three sizes at least (no
    degree of freedom with three)."""
    sizes = [L for L in sorted(values) if values[L].full > 0 and math.isfinite(values[L].estimate.error)
             and values[L].estimate.error > 0]
    if len(sizes) < 3:
        return None
    L = np.asarray(sizes, dtype=float)
    sigma = np.array([values[k].estimate.error for k in sizes])
    n = len(sizes)

    def solve(v: np.ndarray, x: float) -> Tuple[float, np.ndarray]:
        design = np.stack([L ** x, L ** (x - omega)], axis=1) / sigma[:, None]
        coef = np.linalg.lstsq(design, v / sigma, rcond=None)[0]
        return float(np.sum((design @ coef - v / sigma) ** 2)), coef

    start = np.polyfit(np.log(L), np.log([values[k].full for k in sizes]), 1)[0]

    def fit(v: Sequence[float]) -> List[float]:
        v = np.asarray(v, dtype=float)
        x = _golden(lambda e: -solve(v, e)[0], start - _EXPONENT_WINDOW, start + _EXPONENT_WINDOW)
        coef = solve(v, x)[1]
        model = coef[0] * L ** x + coef[1] * L ** (x - omega)
        return [x, coef[0], coef[1] / coef[0], *(v - model)]

    out = apply(fit, [values[k] for k in sizes], n + 3)
    chi2, dof = _correlated_chi2(out[3:], n - 3)
    form = f"a L^({exponent}) (1 + b L^-{omega:g})" + _range(sizes)
    sampled = {exponent: out[0], "a": out[1], "b": out[2]}
    return Fit(name, form, {k: v.estimate for k, v in sampled.items()}, chi2, dof, n, tuple(sizes),
               sampled=sampled, data={k: values[k].estimate for k in sizes})


def _range(sizes: Sequence[int]) -> str:
    return f", L = {sizes[0]} .. {sizes[-1]}"


def shift_fit(name: str, form: str, points: List[Tuple[Tuple[int, ...], Sampled, Sampled]]) -> Optional[Fit]:
    """T(sizes) = T_c + a x from each smallest size on, the first acceptable;
    points are (sizes, x, T)."""
    points = [p for p in points if math.isfinite(p[1].full) and math.isfinite(p[2].estimate.error)]
    smallest = sorted({p[0][0] for p in points})
    candidates = []
    for k, L_min in enumerate(smallest):
        kept = [p for p in points if p[0][0] >= L_min]
        if k and len(kept) < 3:
            break
        sizes = tuple(sorted({L for p in kept for L in p[0]}))
        candidates.append(sampled_fit(name, form + _range(sizes), [p[1] for p in kept], [p[2] for p in kept],
                                      ("T_c", "a"), sizes))
    return _chosen(candidates)


def values_at(reweighters: Mapping[int, Reweighter], T: Sampled,
               quantities: Sequence[str]) -> Dict[str, Dict[int, Sampled]]:
    """Every size's quantities at a temperature that has jackknife samples
    itself: sample (M, b) of size L's value is L's curve (block b left out if
    M = L) at that sample's temperature."""
    out: Dict[str, Dict[int, Sampled]] = {q: {} for q in quantities}
    for L, r in reweighters.items():
        full = r.values(np.array([T.full]))
        values = {q: Sampled(float(full[q][0])) for q in quantities}
        for M in sorted(set(T.by_size) | {L}):
            B = len(T.by_size[M]) if M in T.by_size else r.blocks
            each = [r.values(np.array([T.at(M, b)]), b if M == L else -1) for b in range(B)]
            for q in quantities:
                values[q].by_size[M] = np.array([float(v[q][0]) for v in each])
        for q in quantities:
            out[q][L] = values[q]
    return out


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
    if top is None or not top.T.found or not math.isfinite(top.T.error):
        out.notes.append("the Binder cumulants of the two largest sizes do not cross: no T_ref, no exponents")
        return out
    out.T_ref = top.T
    at_ref = values_at({L: reweighters[L] for L in sizes}, top.sampled_T,
                        ("dU_dbeta", "susceptibility", "abs_magnetization"))
    chi_max = {p.L: p.sampled_height for p in out.peaks if p.quantity == "susceptibility" and p.T.found}
    fits = [power_law_fit("inverse_nu", at_ref["dU_dbeta"], "1/nu"),
            # the peaks of chi carry a strong correction at small L
            corrected_power_law_fit("gamma_over_nu_peak", chi_max, "gamma/nu")
            or power_law_fit("gamma_over_nu_peak", chi_max, "gamma/nu"),
            power_law_fit("gamma_over_nu_at_T_ref", at_ref["susceptibility"], "gamma/nu"),
            power_law_fit("beta_over_nu", at_ref["abs_magnetization"], "beta/nu", sign=-1.0)]
    out.fits = {f.name: f for f in fits if f is not None}
    inverse_nu = out.fits.get("inverse_nu")
    if inverse_nu is None:
        out.notes.append("no 1/nu: the shifts of T_c are not fitted")
        return out
    y = inverse_nu.sampled["1/nu"]  # with its jackknife samples, for the x of every shift
    for name, q in (("T_c_from_binder_crossings", "binder"), ("T_c_from_xi_crossings", "xi_L")):
        pairs = [c for c in out.crossings if c.quantity == q and c.T.found]
        points = [((c.L1, c.L2), apply(lambda v, c=c: [_pair_x(c.L1, c.L2, v[0])], [y], 1)[0], c.sampled_T)
                  for c in pairs]
        fit = shift_fit(name, f"T*(L1, L2) = T_c + a (L1^-w - L2^-w) / (L2^(1/nu) - L1^(1/nu)), w = {OMEGA:g}",
                     points)
        if fit is not None:
            out.fits[name] = fit
    for name, q in (("T_c_from_C_peaks", "specific_heat"), ("T_c_from_chi_peaks", "susceptibility")):
        points = [((p.L,), apply(lambda v, L=p.L: [L ** -v[0]], [y], 1)[0], p.sampled_T)
                  for p in out.peaks if p.quantity == q and p.T.found]
        fit = shift_fit(name, "T_peak(L) = T_c + a L^(-1/nu)", points)
        if fit is not None:
            out.fits[name] = fit
    return out


def _pair_x(L1: int, L2: int, inverse_nu: float) -> float:
    return (L1 ** -OMEGA - L2 ** -OMEGA) / (L2 ** inverse_nu - L1 ** inverse_nu)
