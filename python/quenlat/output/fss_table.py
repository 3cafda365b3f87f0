"""The table `quenlat fss` prints: the best T_c there is and how it was
found, the exponents, and in words where corrections to scaling are likely
to have moved them.

T_c, best first:
1. a fit of the crossings' shift to infinite L (of U, else of xi/L) with a
   degree of freedom left to test it;
2. the crossing of U of the two largest sizes (T_ref), as measured: not
   extrapolated, it lies off T_c by about L^-(1/nu + omega);
3. a fit with no degree of freedom left (two points for two parameters):
   extrapolated, but untested.
A fit with no degree of freedom left passes through its points, so nothing
tests its form: its value is printed without an error (fss.csv and
fss.json keep the jackknife's, for the record).
"""

from __future__ import annotations

import math
from typing import Any, Dict, List, Optional

from ..reweighting.finite_size import OMEGA, P_ACCEPT
from ..reweighting.sweep_fss import FIT_SOURCES, HEADLINE, SweepFiniteSize, fit_rows
from ..sweep.lattice_words import lattice_words
from ..text.notation import value_error
from ..text.plural import plural

__all__ = ["SMALL_SIZE", "best_T_c", "exact_line", "scaling_notes", "table_lines"]

SMALL_SIZE = 16
"""Below this size corrections to scaling are likely to be seen: effective
exponents of the 2D Ising model from L = 4 and 6 lie 10 to 25 per cent off
the exact ones, from 16 and 32 about one per cent, which a study's errors
resolve."""
_T_C_FITS = ("T_c_from_binder_crossings", "T_c_from_xi_crossings", "T_c_from_chi_peaks", "T_c_from_C_peaks")
"""The fits of T_c, the better first: crossings shift less than peaks."""
_EXPONENTS = ("inverse_nu", "gamma_over_nu_peak", "gamma_over_nu_at_T_ref", "beta_over_nu")
"""The rows of the exponents, in the table's order."""


def _sizes(low: Optional[int], high: Optional[int]) -> str:
    return "-" if low is None else f"{low} .. {high}"


def best_T_c(finite: SweepFiniteSize) -> Optional[Dict[str, Any]]:
    """The best T_c of the analysis (the module's order), with how it was
    found: value, error, dof (None for a crossing), L_min, L_max, how; None
    where there is none."""
    scaling = finite.scaling
    if scaling is None:
        return None
    rows = {r["fit"]: r for r in fit_rows(finite, 0.0)}

    def from_fit(name: str) -> Dict[str, Any]:
        r = rows[name]
        return {"value": r["value"], "error": r["error"], "dof": r["dof"], "chi2_dof": r["chi2_dof"],
                "L_min": r["L_min"], "L_max": r["L_max"], "fit": name,
                "how": f"extrapolated from {FIT_SOURCES[name]}"}

    tested = [n for n in _T_C_FITS[:2] if n in rows and rows[n]["dof"] >= 1]
    if tested:
        return from_fit(tested[0])
    crossings = [c for c in scaling.crossings if c.quantity == "binder" and c.T.found and math.isfinite(c.T.error)]
    if crossings:
        c = max(crossings, key=lambda c: (c.L2, c.L1))  # T_ref where the two largest sizes cross
        return {"value": c.T.value, "error": c.T.error, "dof": None, "chi2_dof": math.nan, "L_min": c.L1,
                "L_max": c.L2, "fit": None,
                "how": f"where U of L = {c.L1} and {c.L2} cross, not extrapolated to infinite L"}
    untested = [n for n in _T_C_FITS if n in rows]
    return from_fit(untested[0]) if untested else None


def scaling_notes(finite: SweepFiniteSize) -> List[str]:
    """Sentences on where corrections to scaling are likely: few sizes, small
    sizes, fits whose chi^2 is improbable, fits with no degree of freedom."""
    scaling = finite.scaling
    if scaling is None:
        return [finite.reason] if finite.reason else []
    sizes = sorted(finite.curves) or sorted({L for c in scaling.crossings for L in (c.L1, c.L2)})
    notes: List[str] = []
    shown = {n: f for n, f in scaling.fits.items() if n in _EXPONENTS}
    if len(sizes) == 2:
        notes.append(f"two sizes only: T_c is where their U cross, not extrapolated to infinite L, and each "
                     f"exponent is the effective one between L = {sizes[0]} and {sizes[1]}, a line through "
                     "two points that nothing tests; corrections to scaling may move them by more than their "
                     "errors: add a third, larger size")
    used = [min(f.sizes) for f in shown.values() if f.sizes]
    if used and min(used) < SMALL_SIZE:
        notes.append(f"the smallest size fitted, L = {min(used)}, is below {SMALL_SIZE}: corrections to scaling "
                     "are likely to move the exponents by more than their errors; start at larger sizes")
    for name, fit in scaling.fits.items():
        what = f"{HEADLINE[name]} from {FIT_SOURCES[name]}"
        if fit.dof >= 1 and math.isfinite(fit.chi2) and fit.p_value < P_ACCEPT:
            # the fit's own note then says only that leaving out small sizes did not help
            notes.append(f"{what}: chi^2/dof = {fit.chi2_dof:.2f} is improbable (P = {fit.p_value:.2g}) "
                         f"with L = {fit.sizes[0]} .. {fit.sizes[-1]}: the points do not follow the form "
                         "within their errors, corrections to scaling are likely")
        elif fit.note:  # smaller sizes left out
            notes.append(f"{what}: {fit.note}, where corrections to scaling are likely")
        elif fit.dof == 0 and len(sizes) > 2:
            notes.append(f"{what}: {plural(len(fit.parameters), 'parameter')} for "
                         f"{plural(fit.points, 'point')}, no degree of freedom left to test the form; "
                         "its value is shown without an error")
    notes.extend(scaling.notes)
    return notes


def _value(value: float, error: float, dof: Optional[int]) -> str:
    """value(error); with no degree of freedom the value alone, to the digits its error gives."""
    text = value_error(value, error)
    if dof != 0 or "(" not in text:
        return text
    head, tail = text.split("(", 1)
    return head + tail.split(")", 1)[1]  # keeps a shared power of ten


def table_lines(finite: SweepFiniteSize) -> List[str]:
    """The printed table: T_c (the best, with how), the exponents, the other
    estimates of T_c on a line, then the notes on corrections to scaling."""
    head = f"{'quantity':<9} {'value':>14} {'exact':>10} {'dev/err':>8} {'chi2/dof':>9} {'sizes':>9}  how"
    lines = [head]
    known = finite.exact

    def exact_cell(parameter: str) -> str:
        return f"{known[parameter]:>10.6g}" if math.isfinite(known[parameter]) else f"{'-':>10}"

    def row(parameter: str, value: float, error: float, dof: Optional[int], chi2_dof: float,
            low: Optional[int], high: Optional[int], how: str) -> str:
        exact = known[parameter]
        dev = "-" if dof == 0 or not (error > 0) or not math.isfinite(exact) else f"{(value - exact) / error:+.2f}"
        chi = "no dof" if dof == 0 else (f"{chi2_dof:.2f}" if math.isfinite(chi2_dof) else "-")
        return (f"{parameter:<9} {_value(value, error, dof):>14} {exact_cell(parameter)} {dev:>8} {chi:>9} "
                f"{_sizes(low, high):>9}  {how}")

    best = best_T_c(finite)
    if best is None:
        lines.append(f"{'T_c':<9} {'-':>14} {exact_cell('T_c')} {'':>8} {'':>9} {'':>9}  not found")
    else:
        lines.append(row("T_c", best["value"], best["error"], best["dof"], best["chi2_dof"], best["L_min"],
                         best["L_max"], best["how"]))
    rows = {r["fit"]: r for r in fit_rows(finite, 0.0)}
    for name in _EXPONENTS:
        parameter = HEADLINE[name]
        r = rows.get(name)
        if r is None:
            lines.append(f"{parameter:<9} {'-':>14} {exact_cell(parameter)} {'':>8} {'':>9} {'':>9}  "
                         f"from {FIT_SOURCES[name]}: not found")
            continue
        how = FIT_SOURCES[name] + (f", corrected by (1 + b L^-{OMEGA:g})"
                                   if "b" in finite.scaling.fits[name].parameters else "")
        lines.append(row(parameter, r["value"], r["error"], r["dof"], r["chi2_dof"], r["L_min"], r["L_max"], how))
    others = [n for n in _T_C_FITS if n in rows and (best is None or n != best.get("fit"))]
    if others:
        lines.append("other estimates of T_c: " + "; ".join(
            f"{_value(rows[n]['value'], rows[n]['error'], rows[n]['dof'])} from {FIT_SOURCES[n]}"
            + (" (no dof)" if rows[n]["dof"] == 0 else "") for n in others))
    lines.append(exact_line(finite))
    lines.extend(f"note: {n}" for n in scaling_notes(finite))
    return lines


def exact_line(finite: SweepFiniteSize) -> str:
    """What the exact column holds, naming the lattice whose T_c it is."""
    known = finite.exact
    T_c = (f"T_c = {known['T_c']:.7f} of the {lattice_words(finite.lattice, finite.J)}"
           if math.isfinite(known["T_c"]) else
           f"no T_c > 0 is known for the {lattice_words(finite.lattice, finite.J)}")
    exponents = ("the 2D Ising exponents" if all(math.isfinite(v) for k, v in known.items() if k != "T_c")
                 else "no exponents (m is not the order parameter of these couplings)")
    return f"exact: {T_c}; {exponents}"
