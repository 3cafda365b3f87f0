"""After the sweep, on rank 0: combine, compare with exact results, write files, summarise."""

from __future__ import annotations

import math
import os
import platform
import time
from typing import Any, Dict, List, Optional, Sequence, TextIO

from . import __version__, analysis, exact
from .grid import t_label
from .output import point_to_json, write_csv, write_json
from .run import Settings, SweepResult, replica_dir
from .stats import PointStats, combine_replicas

__all__ = ["build_report", "format_summary", "snapshot_files"]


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
            fname = os.path.join(replica_dir(settings.output, 0), f"L_{L}", f"T_{t_label(T)}",
                                 f"step_{step}.npy")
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
    lines.append("files:")
    for key, path in files.items():
        lines.append(f"  {key:<16} {path}")
    return "\n".join(lines)


def build_report(settings: Settings, result: SweepResult, total_start: float,
                 plots: bool = True, out: Optional[TextIO] = None) -> Dict[str, Any]:
    """Combine replicas, write results.csv/json and figures; print the summary to out."""
    points = combine_replicas(result.records)
    analysis.attach_exact(points)
    worst = analysis.max_energy_deviation(points)
    rms = analysis.rms_energy_deviation(points)
    crossing = analysis.binder_crossing(points)

    files: Dict[str, str] = {}
    csv_path = os.path.join(settings.output, "results.csv")
    json_path = os.path.join(settings.output, "results.json")
    files["results.csv"] = csv_path
    files["results.json"] = json_path

    figures: Dict[str, str] = {}
    if plots:
        from . import plots as plotting

        title = (f"2D Ising, {settings.algorithm}, {settings.steps} steps, "
                 f"{settings.replicas} replica(s)")
        obs = os.path.join(settings.output, "observables.png")
        plotting.plot_observables(points, obs, title)
        figures["observables.png"] = obs
        corr = os.path.join(settings.output, "correlation.png")
        plotting.plot_correlation(points, corr, title)
        figures["correlation.png"] = corr
        snaps = snapshot_files(settings, points)
        if snaps:
            spath = os.path.join(settings.output, "snapshots.png")
            if plotting.plot_snapshots(snaps, spath, title):
                figures["snapshots.png"] = spath
    files.update(figures)
    if settings.snapshots:
        files["snapshot files"] = os.path.join(settings.output, "snapshots")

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
            {"L": j.L, "replica": j.replica, "seed_base": j.seed_base,
             "seeds": dict(zip([str(t) for t in settings.temps], j.seeds))}
            for j in result.jobs
        ],
        "stderr_note": "standard error of the mean over independent replicas; "
                       "null with a single replica",
        "exact_T_c": exact.T_C,
        "checks": {
            "max_energy_deviation": {str(L): w for L, w in worst.items()},
            "rms_energy_deviation": {str(L): v for L, v in rms.items()},
            "binder_crossing": crossing,
        },
        "results": [point_to_json(p) for p in points],
        "files": files,
    }
    write_csv(csv_path, points)
    doc["wall_time_total_s"] = time.perf_counter() - total_start
    write_json(json_path, doc)
    if out is not None:
        out.write(format_summary(settings, points, doc, files) + "\n")
        out.flush()
    return doc
