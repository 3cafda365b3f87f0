"""After the sweep, on rank 0: combine, compare with exact results, write files, summarise."""

from __future__ import annotations

import math
import os
import platform
import time
from typing import Any, Dict, List, Optional, Sequence, TextIO

from . import __version__, analysis, exact
from .output import csv_bytes, json_bytes, point_to_json
from .plan import Settings, snapshot_dir
from .run import SweepResult
from .staging import MANIFEST, StagedFiles, WriteFailed
from .stats import PointStats, combine_replicas

__all__ = ["build_report", "format_summary", "snapshot_files", "RESULT_FILES"]


def snapshot_files(settings: Settings, points: Sequence[PointStats]):
    """Snapshots to render: last saved step of replica 0, a few T, two largest L."""
    from .plots import pick_temperatures

    if not settings.snapshots:
        return []
    step = ((settings.steps - 1) // settings.snapshot_interval) * settings.snapshot_interval
    sizes = sorted({p.L for p in points})[-2:]
    chosen = pick_temperatures(settings.temps)
    files = []
    for L in sizes:
        for T in chosen:
            fname = os.path.join(snapshot_dir(settings.output, 0, L, T), f"step_{step}.npy")
            files.append((L, T, step, fname))
    return files


def _fmt(value: Optional[float], form: str = ".4f") -> str:
    if value is None or (isinstance(value, float) and math.isnan(value)):
        return "-"
    return format(value, form)


def _pm(mean: float, err: float, form: str = ".4f") -> str:
    if math.isnan(err):
        return _fmt(mean, form)
    return f"{_fmt(mean, form)}±{_fmt(err, form)}"


def format_summary(settings: Settings, points: Sequence[PointStats], doc: Dict[str, Any],
                   files: Dict[str, str]) -> str:
    lines: List[str] = []
    lines.append(
        f"quenlat {__version__}: {settings.algorithm}, L = {' '.join(map(str, settings.sizes))}, "
        f"{len(settings.temps)} temperature(s), {settings.steps} steps, "
        f"{settings.replicas} replica(s), {doc['mpi_size']} MPI process(es), "
        f"sweep {doc['wall_time_sweep_s']:.1f} s"
    )
    header = (f"{'L':>5} {'T':>7} {'|m|':>16} {'e':>18} {'e exact':>9} {'dev/se':>7} "
              f"{'C':>16} {'C exact':>8} {'chi':>16} {'U':>16}")
    lines.append(header)
    for p in points:
        m, s, ex = p.mean, p.stderr, p.exact
        lines.append(
            f"{p.L:>5} {p.T:>7.4f} {_pm(m['abs_magnetization'], s['abs_magnetization']):>16} "
            f"{_pm(m['energy'], s['energy'], '.5f'):>18} {_fmt(ex.get('energy'), '.5f'):>9} "
            f"{_fmt(ex.get('energy_dev_sigma'), '+.2f'):>7} "
            f"{_pm(m['specific_heat'], s['specific_heat']):>16} "
            f"{_fmt(ex.get('specific_heat'), '.4f'):>8} "
            f"{_pm(m['susceptibility'], s['susceptibility'], '.3f'):>16} "
            f"{_pm(m['binder'], s['binder']):>16}"
        )
    lines.append("energy vs exact finite lattice, deviation in standard errors:")
    rms = doc["checks"]["rms_energy_deviation"]
    for L, worst in doc["checks"]["max_energy_deviation"].items():
        if worst is None:
            lines.append(f"  L={L}: not available (one replica, no standard error)")
        else:
            lines.append(f"  L={L}: largest |dev| {abs(worst['dev_sigma']):.2f} at "
                         f"T={worst['T']:.4f}, rms {rms[L]:.2f}")
    bc = doc["checks"]["binder_crossing"]
    if bc is None:
        lines.append("Binder crossing: needs at least two lattice sizes")
    elif bc["T_cross"] is None:
        lines.append(f"Binder crossing L={bc['L_small']}/{bc['L_large']}: none on the grid "
                     f"(exact T_c = {exact.T_C:.5f})")
    else:
        lines.append(f"Binder crossing L={bc['L_small']}/{bc['L_large']}: T = {bc['T_cross']:.4f}"
                     f"  (exact T_c = {exact.T_C:.5f})")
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


RESULT_FILES = ("results.csv", "results.json", "observables.png", "correlation.png",
                "snapshots.png")
"""Files a run may write; those this run does not write are removed when it commits,
so that no file of an earlier run in the same directory passes for this one."""


def _figures(settings: Settings, points: Sequence[PointStats]):
    """(name, draw) for every figure of the run; draw(fh) writes the PNG."""
    from . import plots as plotting

    title = (f"2D Ising, {settings.algorithm}, {settings.steps} steps, "
             f"{settings.replicas} replica(s)")
    figures = [
        ("observables.png", lambda fh: plotting.plot_observables(points, fh, title)),
        ("correlation.png", lambda fh: plotting.plot_correlation(points, fh, title)),
    ]
    snaps = snapshot_files(settings, points)
    if snaps:
        # nothing to draw (no snapshot readable): no file, not a failure
        figures.append(("snapshots.png",
                        lambda fh: plotting.plot_snapshots(snaps, fh, title) > 0))
    return figures


def _manifest(settings: Settings, result: SweepResult, doc: Dict[str, Any],
              failed: Dict[str, str]) -> Dict[str, Any]:
    """What identifies the run; StagedFiles.commit adds each file's size and sha256."""
    return {
        "package": "quenlat",
        "version": __version__,
        "created": doc["created"],
        "complete": not failed,
        "not_written": dict(failed),
        "settings": settings.to_dict(),
        "seed": settings.seed,
        "seed_blocks": [{"L": b.L, "replica": b.replica, "seed_base": b.seed_base}
                        for b in result.blocks],
        "mpi_size": result.mpi_size,
    }


def _write_bytes(data: bytes):
    def write(fh) -> None:
        fh.write(data)
    return write


def build_report(settings: Settings, result: SweepResult, total_start: float,
                 plots: bool = True, out: Optional[TextIO] = None) -> Dict[str, Any]:
    """Combine replicas, write the run's files and print the summary to out.

    The files are staged and replaced together (quenlat.staging), manifest.json
    last.  If results.csv or results.json cannot be written nothing in the
    output directory is replaced; if a figure cannot be, the data files are
    still put in place and the manifest marks the run incomplete.  Either way
    the summary is printed and WriteFailed raised, naming the file.
    """
    points = combine_replicas(result.records)
    exact_missing = analysis.attach_exact(points)
    worst = analysis.max_energy_deviation(points)
    rms = analysis.rms_energy_deviation(points)
    crossing = analysis.binder_crossing(points)

    omp = [p.get("openmp", {}) for p in result.processes]
    doc: Dict[str, Any] = {
        "package": "quenlat",
        "version": __version__,
        "created": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "python": platform.python_version(),
        "settings": settings.to_dict(),
        "equ_N": {str(L): settings.equ_n(L) for L in settings.sizes},
        "wall_time_sweep_s": result.wall_time,
        "wall_time_total_s": None,
        "mpi_size": result.mpi_size,
        "openmp_threads": [o.get("threads") for o in omp],
        "processes": result.processes,
        "seeds": [
            {"L": b.L, "replica": b.replica, "seed_base": b.seed_base,
             "seeds": dict(zip([str(t) for t in settings.temps], b.seeds))}
            for b in result.blocks
        ],
        "stderr_note": "standard error of the mean over independent replicas; "
                       "null with a single replica",
        "exact_T_c": exact.T_C,
        "exact_missing": exact_missing,
        "checks": {
            "max_energy_deviation": {str(L): w for L, w in worst.items()},
            "rms_energy_deviation": {str(L): v for L, v in rms.items()},
            "binder_crossing": crossing,
        },
        "results": [point_to_json(p) for p in points],
        "files": {},
    }

    staged = StagedFiles(settings.output)
    failed: Dict[str, str] = {}
    problem: Optional[WriteFailed] = None
    try:
        staged.stage("results.csv", _write_bytes(csv_bytes(points)))
        for name, draw in (_figures(settings, points) if plots else []):
            try:
                staged.stage(name, draw)
            except WriteFailed as exc:
                failed[name] = str(exc)
                problem = problem or exc
        doc["files"] = {name: staged.path(name) for name in staged.entries}
        doc["files"]["results.json"] = staged.path("results.json")
        doc["files_not_written"] = dict(failed)
        doc["wall_time_total_s"] = time.perf_counter() - total_start
        staged.stage("results.json", _write_bytes(json_bytes(doc)))
    except WriteFailed as exc:
        staged.discard()
        _print_summary(out, settings, points, doc, {})
        raise WriteFailed(f"{exc}; nothing in {settings.output} was replaced") from exc
    except BaseException:
        staged.discard()
        raise
    try:
        staged.commit(_manifest(settings, result, doc, failed), stale=RESULT_FILES)
    except WriteFailed:
        _print_summary(out, settings, points, doc,
                       {name: staged.path(name) for name in staged.committed})
        raise
    files = {name: staged.path(name) for name in staged.committed}
    files[MANIFEST] = staged.path(MANIFEST)
    if settings.snapshots:
        files["snapshot files"] = os.path.join(settings.output, "snapshots")
    _print_summary(out, settings, points, doc, files)
    if problem is not None:
        raise WriteFailed(f"{problem}; the other files were written and {MANIFEST} marks "
                          "the run incomplete")
    return doc


def _print_summary(out: Optional[TextIO], settings: Settings, points: Sequence[PointStats],
                   doc: Dict[str, Any], files: Dict[str, str]) -> None:
    if out is not None:
        out.write(format_summary(settings, points, doc, files) + "\n")
        out.flush()
