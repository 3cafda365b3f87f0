"""After the sweep, on rank 0 (or for `quenlat report`): analyse the runs, write the
result files together and print the summary."""

from __future__ import annotations

import os
import platform
import shutil
import time
from typing import Any, Dict, Optional, Sequence, TextIO

from .._version import __version__
from ..analysis.replicas import PointStats
from ..analysis.sweep_analysis import analyse_sweep
from ..exact.critical import critical_temperature
from ..sweep.lattice_words import is_default_lattice, lattice_words
from ..sweep.plan import Settings, earlier_snapshot_dir, snapshot_dir
from ..sweep.run import SweepResult
from ..text.plural import plural
from . import plots as plotting
from .errors import WriteFailed
from .figure import or_left_out
from .fss_plot import plot_fss
from .plots import pick_temperatures
from .regular_file import open_regular
from .staging import MANIFEST, StagedFiles
from .summary import finite_size_lines, format_summary
from .tables import csv_bytes, finite_size_json, fss_csv_bytes, point_to_json, write_json
from .timeseries import TIMESERIES, write_timeseries

__all__ = ["write_results", "run_info", "snapshot_files", "RESULT_FILES"]


def snapshot_files(settings: Settings, points: Sequence[PointStats]):
    """Snapshots to render: last saved step of replica 0, a few T, two largest L."""
    if not settings.snapshots:
        return []
    step = ((settings.steps - 1) // settings.snapshot_interval) * settings.snapshot_interval
    sizes = sorted({p.L for p in points})[-2:]
    chosen = pick_temperatures(settings.temps, critical_temperature(settings.lattice, settings.J))
    files = []
    for L in sizes:
        for T in chosen:
            name = f"step_{step}.npy"
            fname = os.path.join(snapshot_dir(settings.output, 0, L, T), name)
            earlier = os.path.join(earlier_snapshot_dir(settings.output, 0, L, T), name)
            # `quenlat report` on the output of a sweep that wrote the earlier order
            if not os.path.exists(fname) and os.path.exists(earlier):
                fname = earlier
            files.append((L, T, step, fname))
    return files


RESULT_FILES = (TIMESERIES, "results.csv", "results.json", "fss.csv", "observables.png",
                "correlation.png", "snapshots.png", "fss.png")
"""Files a run may write; those this run does not write are removed when it commits,
so that no file of an earlier run in the same directory passes for this one."""


def _figures(settings: Settings, points: Sequence[PointStats]):
    """(name, draw) for every figure of the run; draw(fh) writes the PNG."""
    title = (f"2D Ising, {settings.algorithm_label()}, "
             + ("" if is_default_lattice(settings.lattice, settings.J)
                else f"{lattice_words(settings.lattice, settings.J)}, ")
             + (f"h = {settings.h:g}, " if settings.h != 0.0 else "")
             + f"{settings.steps} steps, "
             f"{plural(settings.replicas, 'replica')}")
    figures = [
        ("observables.png", lambda fh: plotting.plot_observables(points, fh, title)),
        ("correlation.png", lambda fh: plotting.plot_correlation(points, fh, title)),
    ]
    snaps = snapshot_files(settings, points)
    if snaps:
        # nothing to draw (no snapshot readable): no file, not a failure
        figures.append(("snapshots.png",
                        lambda fh: plotting.plot_snapshots(snaps, fh, title, settings.lattice) > 0))
    return figures


def _fss_figure(finite_size, points):
    def draw(fh) -> None:
        plot_fss(finite_size, points, fh)
    return draw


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


def _copy_file(source: str, fh) -> None:
    with open_regular(source) as src:
        shutil.copyfileobj(src, fh, 1 << 20)


def _write_bytes(data: bytes):
    def write(fh) -> None:
        fh.write(data)
    return write


def run_info(result: SweepResult, total_start: float) -> Dict[str, Any]:
    """What describes how the run went; stored in timeseries.h5 so that `quenlat report`
    writes the same results.json.  The total wall time runs up to the analysis, before
    any file is written."""
    omp = [p.get("openmp", {}) for p in result.processes]
    return {
        "version": __version__,
        "created": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
        "python": platform.python_version(),
        "wall_time_sweep_s": result.wall_time,
        "wall_time_total_s": time.perf_counter() - total_start,
        "sessions": list(result.sessions),
        "wall_time_all_sessions_s": sum(x["wall_time_s"] for x in result.sessions) if result.sessions
        else result.wall_time,
        "mpi_size": result.mpi_size,
        "openmp_threads": [o.get("threads") for o in omp],
        "processes": result.processes,
    }


def write_results(settings: Settings, result: SweepResult, total_start: float,
                  plots: bool = True, out: Optional[TextIO] = None,
                  stored: Optional[Dict[str, Any]] = None,
                  timeseries: Optional[str] = None) -> Dict[str, Any]:
    """Analyse the runs' bins, write the run's files and print the summary to out.

    After a sweep, timeseries.h5 is written from the records; `quenlat report`
    passes the run information read from it (stored) and its path
    (timeseries), which is copied as it is.

    The files are staged and replaced together (quenlat.output.staging), manifest.json
    last.  If results.csv or results.json cannot be written nothing in the
    output directory is replaced; if a figure cannot be, the data files are
    still put in place and the manifest marks the run incomplete.  Either way
    the summary is printed and WriteFailed raised, naming the file.
    """
    analysed = analyse_sweep(result.records, settings.measure_every)
    points, finite_size = analysed.points, analysed.finite_size

    if stored is not None:
        info = dict(stored)
    else:
        info = run_info(result, total_start)
        info["plots"] = plots  # what `quenlat report` draws by default
    doc: Dict[str, Any] = {
        "package": "quenlat",
        "version": info["version"],
        "created": info["created"],
        "python": info["python"],
        "settings": settings.to_dict(),
        # the longest of the size's runs (with --algorithm auto its Wolff runs only warm up);
        # each point's own is its results entry's equ_N
        "equ_N": {str(L): max(settings.equ_n(L, T) for T in settings.temps) for L in settings.sizes},
        "wall_time_sweep_s": info["wall_time_sweep_s"],
        "wall_time_total_s": info["wall_time_total_s"],
        # a file written before sessions were recorded had one
        "sessions": info.get("sessions", []),
        "wall_time_all_sessions_s": info.get("wall_time_all_sessions_s", info["wall_time_sweep_s"]),
        "mpi_size": info["mpi_size"],
        "openmp_threads": info["openmp_threads"],
        "processes": info["processes"],
        "seeds": [
            {"L": b.L, "replica": b.replica, "seed_base": b.seed_base,
             "seeds": dict(zip([str(t) for t in settings.temps], b.seeds))}
            for b in result.blocks
        ],
        "stderr_note": "error by the Gamma method (automatic window) over the pooled "
                       "bins of every replica, of the bias-corrected jackknife mean "
                       "(replica_stderr: the spread of the replicas' own means, "
                       "null with a single replica); tau in measurements",
        "exact_T_c": critical_temperature(settings.lattice, settings.J),
        "exact_missing": analysed.exact_missing,
        "checks": {
            "max_energy_deviation": {str(L): w for L, w in analysed.max_energy_deviation.items()},
            "rms_energy_deviation": {str(L): v for L, v in analysed.rms_energy_deviation.items()},
            "binder_crossing": analysed.binder_crossing,
        },
        "finite_size": finite_size_json(finite_size, settings.h),
        "fss_summary": finite_size_lines(finite_size, settings.h),
        "results": [dict(point_to_json(p), equ_N=settings.equ_n(p.L, p.T)) for p in points],
        "files": {},
    }

    staged = StagedFiles(settings.output)
    failed: Dict[str, str] = {}
    problem: Optional[WriteFailed] = None
    try:
        if timeseries is not None:
            staged.stage(TIMESERIES, lambda fh: _copy_file(timeseries, fh))
        else:
            staged.stage(TIMESERIES, lambda fh: write_timeseries(fh, settings, result.records, info))
        staged.stage("results.csv", _write_bytes(csv_bytes(points)))
        if finite_size.available:
            staged.stage("fss.csv", _write_bytes(fss_csv_bytes(finite_size, settings.h)))
        figures = _figures(settings, points) if plots else []
        if plots and finite_size.available:
            figures.append(("fss.png", _fss_figure(finite_size, points)))
        left_out: Dict[str, str] = {}
        for name, draw in figures:
            try:
                staged.stage(name, or_left_out(name, draw, left_out))
            except WriteFailed as exc:
                failed[name] = str(exc)
                problem = problem or exc
        doc["files"] = {name: staged.path(name) for name in staged.entries}
        doc["files"]["results.json"] = staged.path("results.json")
        doc["files_not_written"] = dict(failed)
        doc["figures_left_out"] = left_out
        staged.stage("results.json", lambda fh: write_json(fh, doc))
    except WriteFailed as exc:
        staged.discard()
        _print_summary(out, settings, points, doc, {})
        raise WriteFailed(f"{exc}; nothing in {settings.output} was replaced") from exc
    except BaseException:
        staged.discard()
        raise
    try:
        staged.commit(_manifest(settings, result, doc, failed), stale=RESULT_FILES)
    except WriteFailed as exc:
        _print_summary(out, settings, points, doc,
                       {name: staged.path(name) for name in staged.committed})
        raise WriteFailed(str(exc), staged.committed) from exc
    files = {name: staged.path(name) for name in staged.committed}
    files[MANIFEST] = staged.path(MANIFEST)
    if settings.snapshots:
        files["snapshot files"] = os.path.join(settings.output, "snapshots")
    _print_summary(out, settings, points, doc, files)
    if problem is not None:
        raise WriteFailed(f"{problem}; the other files were written and {MANIFEST} marks "
                          "the run incomplete", staged.committed + [MANIFEST])
    return doc


def _print_summary(out: Optional[TextIO], settings: Settings, points: Sequence[PointStats],
                   doc: Dict[str, Any], files: Dict[str, str]) -> None:
    if out is not None:
        out.write(format_summary(settings, points, doc, files) + "\n")
        out.flush()
