"""The summary a sweep or `quenlat report` prints: a table of the points,
the checks against exact results, the finite-size analysis and the files."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

from .. import __version__
from ..analysis.flags import MIN_TAUS, short_flags
from ..analysis.fss import LABELS, QUANTITIES, FiniteSize
from ..analysis.quantities import derived, primary
from ..analysis.replicas import PointStats
from ..exact.onsager import T_C

if TYPE_CHECKING:  # the sweep's modules need the compiled engine; the summary does not
    from ..sweep.plan import Settings

__all__ = ["format_summary", "finite_size_lines"]


def _fmt(value: Optional[float], form: str = ".4f") -> str:
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return format(value, form)


def _pm(mean: float, err: float, form: str = ".4f") -> str:
    if math.isnan(err):
        return _fmt(mean, form)
    return f"{_fmt(mean, form)}±{_fmt(err, form)}"


# (quantity, width, format) of the table's quantities; energy and specific
# heat are followed by their exact values
_SHOWN = (("abs_magnetization", 16, ".4f"), ("magnetization", 16, ".4f"), ("energy_per_site", 18, ".5f"),
          ("specific_heat", 16, ".4f"), ("susceptibility", 16, ".3f"), ("binder", 16, ".4f"))
_EXACT = {"energy_per_site": (9, ".5f", True), "specific_heat": (8, ".4f", False)}
"""Width and format of the exact value, and whether the deviation follows."""
_TAU = primary("energy")


def _columns(field: bool) -> List[Tuple[str, int, Callable[[PointStats], str]]]:
    """(head, width, cell of a point) of every column of the table, left to right.
    In a field the signed m is shown, and the exact values give way to one
    column that says there are none."""
    columns = [("L", 5, lambda p: str(p.L)), ("T", 7, lambda p: f"{p.T:.4f}")]
    for name, width, form in _SHOWN:
        if derived(name).with_field_only and not field:
            continue
        symbol = derived(name).symbol
        columns.append((symbol, width, lambda p, n=name, f=form: _pm(p.mean[n], p.error[n], f)))
        if name in _EXACT and not field:
            w, f, with_dev = _EXACT[name]
            columns.append((symbol + " exact", w, lambda p, n=name, f=f: _fmt(p.exact.get(n), f)))
            if with_dev:
                columns.append(("dev/se", 7, lambda p, n=name: _fmt(p.deviation.get(n), "+.2f")))
    if field:
        columns.append(("exact", 14, lambda p: "no exact value"))
    columns.append(("tau_" + _TAU.symbol, 7,
                    lambda p: _fmt(p.tau.get(_TAU.name, {}).get("tau"), ".3g")))
    return columns


def _table(points: Sequence[PointStats], field: bool) -> List[str]:
    columns = _columns(field)
    lines = [" ".join(f"{head:>{width}}" for head, width, _ in columns) + "  flags"]
    for p in points:
        lines.append(" ".join(f"{cell(p):>{width}}" for _, width, cell in columns)
                     + (f"  * {short_flags(p.flags)}" if p.flags else ""))
    return lines


def format_summary(settings: Settings, points: Sequence[PointStats], doc: Dict[str, Any],
                   files: Dict[str, str]) -> str:
    """The summary of a sweep whose results.json document is doc; files: name -> path written."""
    lines: List[str] = []
    field = settings.h != 0.0
    lines.append(
        f"quenlat {__version__}: {settings.algorithm}, "
        + (f"h = {settings.h:g}, " if field else "")
        + f"L = {' '.join(map(str, settings.sizes))}, "
        f"{len(settings.temps)} temperature(s), {settings.steps} steps, "
        f"{settings.replicas} replica(s), {doc['mpi_size']} MPI process(es), "
        f"sweep {doc['wall_time_sweep_s']:.1f} s"
    )
    lines.extend(_table(points, field))
    flagged = [p for p in points if p.flags]
    lines.append(f"{len(flagged)} of {len(points)} point(s) flagged (*: short = fewer than "
                 f"{MIN_TAUS:g} tau_int of measurements, drift = equilibration still drifting; the "
                 f"reasons are in results.json)" if flagged else
                 f"0 of {len(points)} point(s) flagged")
    if field:
        lines.append(f"energy vs exact finite lattice: no exact value at h = {settings.h:g} "
                     "(Kaufman's solution holds at h = 0)")
    else:
        lines.append("energy vs exact finite lattice, deviation in standard errors:")
    rms = doc["checks"]["rms_energy_deviation"]
    for L, worst in (doc["checks"]["max_energy_deviation"].items() if not field else ()):
        if worst is None:
            lines.append(f"  L={L}: not available (no error estimate)")
        else:
            lines.append(f"  L={L}: largest |dev| {abs(worst['dev_sigma']):.2f} at "
                         f"T={worst['T']:.4f}, rms {rms[L]:.2f}")
    bc = doc["checks"]["binder_crossing"]
    if field:
        # A field removes the transition: crossings and values at T_c would be
        # read against the limits of h = 0. fss.csv still holds the numbers.
        lines.append(f"finite-size analysis: no transition at h = {settings.h:g}; crossings and "
                     "values at T_c (fss.csv) are not compared with h = 0's limits")
    elif bc is None:
        lines.append("Binder crossing: needs at least two lattice sizes")
    elif bc["T_cross"] is None:
        lines.append(f"Binder crossing L={bc['L_small']}/{bc['L_large']}: none on the grid "
                     f"(exact T_c = {T_C:.5f})")
    else:
        lines.append(f"Binder crossing L={bc['L_small']}/{bc['L_large']}: T = {bc['T_cross']:.4f}"
                     f"  (exact T_c = {T_C:.5f})")
    if not field:
        lines.extend(doc.get("fss_summary", []))
    if doc.get("exact_missing"):
        where = ", ".join(f"L={m['L']} T={m['T']:g}" for m in doc["exact_missing"])
        lines.append(f"exact reference not available (left empty) at: {where}")
    if not files:
        lines.append("files: none written (see the error below)")
        return "\n".join(lines)
    lines.append("files:")
    for key, path in files.items():
        lines.append(f"  {key:<16} {path}")
    return "\n".join(lines)


def _plus_minus(value: float, error: float, digits: int) -> str:
    if not math.isfinite(error):
        return f"{value:.{digits}f}"
    return f"{value:.{digits}f} +- {error:.{digits}f}"


def finite_size_lines(finite_size: FiniteSize) -> List[str]:
    """The finite-size part of the summary: crossings, and values at T_c."""
    if not finite_size.available:
        return ["finite-size analysis: needs at least two lattice sizes"]
    lines = []
    for c in finite_size.pairs:
        head = f"{LABELS[c.quantity]} crossing L = {c.L1}/{c.L2}: "
        if not c.found:
            lines.append(head + f"none ({c.reason})")
            continue
        dev = c.T - T_C
        sig = f", {dev / c.error:+.1f} sigma" if c.error > 0 else ""
        note = f" [{c.reason}]" if c.reason else ""
        lines.append(head + f"T = {_plus_minus(c.T, c.error, 5)} (between {c.bracket[0]:g} and "
                     f"{c.bracket[1]:g}; {100 * c.rel_to_tc:+.3f}% from T_c = {T_C:.6f}{sig}){note}")
    for q in QUANTITIES:
        rows = [a for a in finite_size.at_tc if a.quantity == q]
        if not rows:
            continue
        parts = [f"{LABELS[q]}({a.L}) = "
                 + (_plus_minus(a.value, a.error, 4) if a.reason is None else "n/a")
                 for a in rows]
        lines.append(f"at T_c = {T_C:.6f}: " + ", ".join(parts)
                     + f"; L -> inf: {rows[0].limit:.7f}")
        lines.extend(f"  {LABELS[q]}({a.L}): {a.reason}" for a in rows if a.reason)
    return lines
