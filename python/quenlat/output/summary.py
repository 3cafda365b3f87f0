"""The summary a sweep or `quenlat report` prints: a table of the points,
the checks against exact results, the finite-size analysis and the files."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

from .. import __version__
from ..analysis.flags import MIN_TAUS, short_flags
from ..analysis.fss import LABELS, QUANTITIES, Crossing, FiniteSize
from ..analysis.quantities import derived, primary
from ..analysis.replicas import PointStats
from ..exact.onsager import T_C
from ..text.notation import value_error
from ..text.plural import plural

if TYPE_CHECKING:  # the sweep's modules need the compiled engine; the summary does not
    from ..sweep.plan import Settings

__all__ = ["format_summary", "finite_size_lines"]


def _fmt(value: Optional[float], form: str = ".4f") -> str:
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return format(value, form)


# the table's quantities, left to right; energy and specific heat are followed
# by their exact values
_SHOWN = ("abs_magnetization", "magnetization", "energy_per_site", "specific_heat",
          "susceptibility", "binder", "correlation_length")
_EXACT = {"energy_per_site": (".5f", True), "specific_heat": (".4f", False)}
"""Format of the exact value, and whether the deviation follows."""
_TAU = primary("energy")


def _columns(field: bool) -> List[Tuple[str, Callable[[PointStats], str]]]:
    """(head, cell of a point) of every column of the table, left to right.
    In a field the signed m is shown, and the exact values give way to one
    column that says there are none."""
    columns = [("L", lambda p: str(p.L)), ("T", lambda p: f"{p.T:.4f}")]
    for name in _SHOWN:
        if derived(name).with_field_only and not field:
            continue
        symbol = derived(name).symbol
        columns.append((symbol, lambda p, n=name: value_error(p.mean[n], p.error[n])))
        if name in _EXACT and not field:
            f, with_dev = _EXACT[name]
            columns.append((symbol + " exact", lambda p, n=name, f=f: _fmt(p.exact.get(n), f)))
            if with_dev:
                columns.append(("dev/se", lambda p, n=name: _fmt(p.deviation.get(n), "+.2f")))
    if field:
        columns.append(("exact", lambda p: "no exact value"))
    columns.append(("tau_" + _TAU.symbol,
                    lambda p: _fmt(p.tau.get(_TAU.name, {}).get("tau"), ".3g")))
    return columns


def _table(points: Sequence[PointStats], field: bool) -> List[str]:
    columns = _columns(field)
    cells = [[cell(p) for _, cell in columns] for p in points]
    # each column as wide as its widest entry: value(error) varies in length
    widths = [max([len(head)] + [len(row[k]) for row in cells]) for k, (head, _) in enumerate(columns)]
    lines = ["  ".join(f"{head:>{w}}" for (head, _), w in zip(columns, widths)) + "  flags"]
    for p, row in zip(points, cells):
        lines.append("  ".join(f"{c:>{w}}" for c, w in zip(row, widths))
                     + (f"  * {short_flags(p.flags)}" if p.flags else ""))
    return lines


def partial_table(settings: Settings, points: Sequence[PointStats]) -> List[str]:
    """The summary's table of the points a sweep has so far, with their flags."""
    flagged = sum(1 for p in points if p.flags)
    return _table(points, settings.h != 0.0) + [f"{flagged} of {plural(len(points), 'point')} flagged"]


def _sessions_note(doc: Dict[str, Any]) -> str:
    """For a resumed sweep: how many sessions, and their wall time in all."""
    sessions = doc.get("sessions") or []
    if len(sessions) < 2:
        return ""
    return f" in this session; {plural(len(sessions), 'session')}, {doc['wall_time_all_sessions_s']:.1f} s in all"


def format_summary(settings: Settings, points: Sequence[PointStats], doc: Dict[str, Any],
                   files: Dict[str, str]) -> str:
    """The summary of a sweep whose results.json document is doc; files: name -> path written."""
    lines: List[str] = []
    field = settings.h != 0.0
    lines.append(
        f"quenlat {__version__}: {settings.algorithm}, "
        + (f"h = {settings.h:g}, " if field else "")
        + f"L = {' '.join(map(str, settings.sizes))}, "
        f"{plural(len(settings.temps), 'temperature')}, {plural(settings.steps, 'step')}, "
        f"{plural(settings.replicas, 'replica')}, {plural(doc['mpi_size'], 'MPI process')}, "
        f"sweep {doc['wall_time_sweep_s']:.1f} s" + _sessions_note(doc)
    )
    lines.extend(_table(points, field))
    flagged = [p for p in points if p.flags]
    counted = f"{len(flagged)} of {plural(len(points), 'point')} flagged"
    lines.append(f"{counted} (*: short = fewer than {MIN_TAUS:g} tau_int of measurements, "
                 "drift = equilibration still drifting, replicas = replicas disagree beyond "
                 "their errors; the reasons are in results.json)"
                 if flagged else counted)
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
    if field:
        # A field removes the transition: crossings and values at T_c would be
        # read against the limits of h = 0. fss.csv still holds the numbers.
        lines.append(f"finite-size analysis: no transition at h = {settings.h:g}; crossings and "
                     "values at T_c (fss.csv) are not compared with h = 0's limits")
    else:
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


_GRID_NOTE = ("* the error leaves out the interpolation between grid temperatures, which can move "
              "the crossing by more than that error here; refine the grid near T_c")


def _crossing(c: Crossing) -> str:
    """One quantity's crossing of one pair: where, and how far from T_c in its
    errors, unless the grid is too coarse for that error to mean much."""
    label = LABELS[c.quantity]
    if not c.found:
        return f"{label} none ({c.reason})"
    text = f"{label} at T = {value_error(c.T, c.error)}"
    if c.grid_limited:
        text += f", grid spacing {c.bracket[1] - c.bracket[0]:g} too coarse*"
    elif c.error > 0:
        text += f", {(c.T - T_C) / c.error:+.1f} sigma"
    return text + (f" [{c.reason}]" if c.reason else "")


def finite_size_lines(finite_size: FiniteSize) -> List[str]:
    """The finite-size part of the summary: one line per pair of sizes with
    its crossings, and the values at T_c."""
    names = " and ".join(LABELS[q] for q in QUANTITIES)
    if not finite_size.available:
        return [f"crossings of {names}: need at least two lattice sizes"]
    lines = [f"crossings of {names}, exact T_c = {T_C:.6f}:"]
    pairs: Dict[Tuple[int, int], List[Crossing]] = {}
    for c in finite_size.pairs:
        pairs.setdefault((c.L1, c.L2), []).append(c)
    for (L1, L2), found in pairs.items():
        lines.append(f"  L = {L1}/{L2}: " + "; ".join(_crossing(c) for c in found))
    if any(c.found and c.grid_limited for c in finite_size.pairs):
        lines.append("  " + _GRID_NOTE)
    for q in QUANTITIES:
        rows = [a for a in finite_size.at_tc if a.quantity == q]
        if not rows:
            continue
        parts = [f"{LABELS[q]}({a.L}) = "
                 + (value_error(a.value, a.error) if a.reason is None else "n/a")
                 for a in rows]
        lines.append(f"at T_c = {T_C:.6f}: " + ", ".join(parts) + f"; L -> inf: {rows[0].limit:.7f}")
        lines.extend(f"  {LABELS[q]}({a.L}): {a.reason}" for a in rows if a.reason)
    return lines
