"""The summary a sweep or `quenlat report` prints: a table of the points,
the checks against exact results, the finite-size analysis and the files."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Sequence, Tuple

from .._version import __version__
from ..analysis.flags import FLAG_LEGEND, short_flags
from ..reweighting.curves import MIN_BLOCK_TAUS
from ..reweighting.sweep_fss import FIT_SOURCES, SweepFiniteSize, fit_rows
from ..analysis.quantities import derived, primary
from ..analysis.replicas import PointStats
from ..analysis.checks import has_exact
from ..sweep.auto_algorithm import AUTO_ALGORITHM
from ..sweep.engine import DEFAULT_LATTICE
from ..sweep.lattice_words import is_default_lattice, lattice_words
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
          "susceptibility", "thermodynamic_susceptibility", "binder", "correlation_length",
          "staggered_abs_magnetization", "staggered_susceptibility", "staggered_binder")
_EXACT = {"energy_per_site": (".5f", True), "specific_heat": (".4f", False)}
"""Format of the exact value, and whether the deviation follows."""
_TAU = "energy"
"""The primary quantity whose tau_int the table shows."""


def _staggered(points: Sequence[PointStats]) -> bool:
    """Whether some point has a staggered magnetization: its runs measured one."""
    return any(math.isfinite(p.mean.get("staggered_abs_magnetization", math.nan)) for p in points)


def _columns(field: bool, chosen: bool, staggered: bool = False) -> List[Tuple[str, Callable[[PointStats], str]]]:
    """(head, cell of a point) of every column of the table, left to right.
    In a field the signed m is shown, and the exact values give way to one
    column that says there are none; chosen: a column of each point's
    algorithm, where the sweep let --algorithm auto choose it; staggered: the
    staggered magnetization's columns, where the runs measured it."""
    columns = [("L", lambda p: str(p.L)), ("T", lambda p: f"{p.T:.4f}")]
    if chosen:
        columns.append(("algorithm", lambda p: p.algorithm))
    for name in _SHOWN:
        if (derived(name).with_field_only and not field) or (derived(name).staggered and not staggered):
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
    columns.append(("tau_" + primary(_TAU).symbol,
                    lambda p: _fmt(p.tau.get(_TAU, {}).get("tau"), ".3g")))
    return columns


def _table(points: Sequence[PointStats], field: bool, chosen: bool) -> List[str]:
    columns = _columns(field, chosen, _staggered(points))
    cells = [[cell(p) for _, cell in columns] for p in points]
    # each column as wide as its widest entry: value(error) varies in length
    widths = [max([len(head)] + [len(row[k]) for row in cells]) for k, (head, _) in enumerate(columns)]
    lines = ["  ".join(f"{head:>{w}}" for (head, _), w in zip(columns, widths)) + "  flags"]
    for p, row in zip(points, cells):
        lines.append("  ".join(f"{c:>{w}}" for c, w in zip(row, widths))
                     + (f"  * {short_flags(p.flags)}" if p.flags else ""))
    return lines


def _chosen(settings: Settings) -> bool:
    """Whether the sweep's algorithm was chosen per point (--algorithm auto)."""
    return settings.algorithm == AUTO_ALGORITHM


def partial_table(settings: Settings, points: Sequence[PointStats]) -> List[str]:
    """The summary's table of the points a sweep has so far, with their flags."""
    flagged = sum(1 for p in points if p.flags)
    return _table(points, settings.h != 0.0, _chosen(settings)) + [f"{flagged} of {plural(len(points), 'point')} flagged"]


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
        f"quenlat {__version__}: {settings.algorithm_label()}, "
        + (f"h = {settings.h:g}, " if field else "")
        + f"L = {' '.join(map(str, settings.sizes))}, "
        f"{plural(len(settings.temps), 'temperature')}, {plural(settings.steps, 'step')}, "
        f"{plural(settings.replicas, 'replica')}, {plural(doc['mpi_size'], 'MPI process')}, "
        f"sweep {doc['wall_time_sweep_s']:.1f} s" + _sessions_note(doc)
    )
    lines.extend(_table(points, field, _chosen(settings)))
    flagged = [p for p in points if p.flags]
    counted = f"{len(flagged)} of {plural(len(points), 'point')} flagged"
    lines.append(f"{counted} (*: {FLAG_LEGEND}; the reasons are in results.json)"
                 if flagged else counted)
    lines.append(f"lattice: {lattice_words(settings.lattice, settings.J)}, "
                 f"N = {' '.join(str(settings.sites(L)) for L in settings.sizes)} sites")
    if settings.lattice != DEFAULT_LATTICE:
        lines.append(f"energy vs exact finite lattice: no exact value on the {settings.lattice} lattice "
                     "(Kaufman's solution is the square lattice's)")
    elif field:
        lines.append(f"energy vs exact finite lattice: no exact value at h = {settings.h:g} "
                     "(Kaufman's solution holds at h = 0)")
    else:
        lines.append("energy vs exact finite lattice, deviation in standard errors:")
    rms = doc["checks"]["rms_energy_deviation"]
    exact = has_exact(settings.h, settings.lattice)
    for L, worst in (doc["checks"]["max_energy_deviation"].items() if exact else ()):
        if worst is None:
            lines.append(f"  L={L}: not available (no error estimate)")
        else:
            lines.append(f"  L={L}: largest |dev| {abs(worst['dev_sigma']):.2f} at "
                         f"T={worst['T']:.4f}, rms {rms[L]:.2f}")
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
    for key, why in (doc.get("figures_left_out") or {}).items():
        lines.append(f"  {key:<16} left out: {why}")
    return "\n".join(lines)


_LABELS = {"binder": "U", "xi_L": "xi/L", "specific_heat": "C", "susceptibility": "chi"}


def finite_size_lines(finite_size: SweepFiniteSize, h: float = 0.0) -> List[str]:
    """The finite-size part of the summary: the reweighted crossings, peaks
    and fits, at h = 0 each fit next to its exact value."""
    field = [f"finite-size analysis: no transition at h = {h:g}; nothing is compared with the exact "
             "values of h = 0"] if h != 0.0 else []
    if not finite_size.available:
        return field + [f"finite-size analysis: {finite_size.reason}"]
    scaling = finite_size.scaling
    T_c = finite_size.exact_T_c
    named = "" if is_default_lattice(finite_size.lattice, finite_size.J) else \
        f" of the {lattice_words(finite_size.lattice, finite_size.J)}"
    lines = field + ["finite-size analysis, reweighted curves"
                     + (f" (exact T_c{named} = {T_c:.6f}, for comparison):" if h == 0.0 and math.isfinite(T_c)
                        else f" (no exact T_c{named} to compare with):" if h == 0.0 else ":")]
    for q in ("binder", "xi_L"):
        parts = [f"L = {c.L1}/{c.L2} at T = {value_error(c.T.value, c.T.error)}, "
                 f"{_LABELS[q]} = {value_error(c.value.value, c.value.error)}" if c.T.found
                 else f"L = {c.L1}/{c.L2} none ({c.note})"
                 for c in scaling.crossings if c.quantity == q]
        lines.append(f"  crossings of {_LABELS[q]}: " + "; ".join(parts))
    for q in ("specific_heat", "susceptibility"):
        parts = [f"L = {p.L} at T = {value_error(p.T.value, p.T.error)}, "
                 f"{_LABELS[q]} = {value_error(p.height.value, p.height.error)}" if p.T.found
                 else f"L = {p.L} none" for p in scaling.peaks if p.quantity == q]
        lines.append(f"  peaks of {_LABELS[q]}: " + "; ".join(parts))
    if scaling.T_ref.found:
        lines.append(f"  T_ref (U crossing of the two largest sizes) = "
                     f"{value_error(scaling.T_ref.value, scaling.T_ref.error)}")
    for f in fit_rows(finite_size, h):
        text = f"  {f['parameter']} = {value_error(f['value'], f['error'])} from {FIT_SOURCES[f['fit']]}"
        detail = [f"L = {f['L_min']} .. {f['L_max']}",
                  f"chi2/dof {f['chi2_dof']:.2f}" if math.isfinite(f["chi2_dof"]) else
                  f"{plural(f['points'], 'point')}, no degree of freedom left"]
        if f["note"]:
            detail.append(f["note"])
        if math.isfinite(f["exact"]):
            detail.append(f"exact {f['exact']:g}, " + (f"{f['deviation']:+.1f} errors"
                                                     if math.isfinite(f["deviation"]) else "no error"))
        lines.append(text + " (" + "; ".join(detail) + ")")
    for q, by in finite_size.at_tc.items():
        parts = [f"{_LABELS[q]}({L}) = {value_error(v.value, v.error) if v.found else 'not covered'}"
                 for L, v in by.items()]
        limit = finite_size.limits.get(q)
        lines.append(f"  at T_c: " + ", ".join(parts)
                     + (f"; L -> inf: {limit.value:.7f}" if limit is not None else "; L -> inf: not known here"))
    if finite_size.at_tc and finite_size.limits_note:
        lines.append(f"  note: {finite_size.limits_note}")
    lines.extend(f"  note: {n}" for n in scaling.notes)
    if finite_size.left_out:
        lines.append("  left out, their replicas disagree: "
                     + ", ".join(f"L={L} T={T:g}" for L, T in finite_size.left_out))
    if math.isfinite(finite_size.block_taus) and finite_size.block_taus < MIN_BLOCK_TAUS:
        lines.append(f"  note: the jackknife blocks are only {finite_size.block_taus:.1f} tau long "
                     f"(at least {MIN_BLOCK_TAUS:g} wanted): the errors may be too small; run longer")
    return lines
