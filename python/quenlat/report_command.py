"""`quenlat report DIR`: redo a sweep's analysis, tables, CSV/JSON and figures
from its timeseries.h5, without simulating.

Everything comes from the file: the settings, the bins of every run and the
run information (creation time, wall times, MPI/OpenMP layout), so that the
same data give byte-identical results.csv and results.json.  The files are
replaced together with a new manifest, as after a sweep.
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import sys
from typing import Optional, Sequence

__all__ = ["main"]


class _Parser(argparse.ArgumentParser):
    def error(self, message: str):
        raise ValueError(message)


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="quenlat report",
                     description="Rewrite the results of a sweep's output directory from its "
                                 "timeseries.h5: error analysis, summary table, results.csv, "
                                 "results.json and figures; nothing is simulated.")
    parser.add_argument("directory", metavar="DIR", help="output directory of a sweep")
    parser.add_argument("--plots", action=argparse.BooleanOptionalAction, default=None,
                        help="draw the figures (default: as the sweep did)")
    return parser


def _error(message: str, status: int) -> int:
    sys.stderr.write(f"quenlat: error: {' '.join(str(message).split())}\n")
    sys.stderr.flush()
    return status


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        args = _parser().parse_args(argv)
    except ValueError as exc:
        return _error(str(exc), 2)
    from .plan import plan_blocks
    from .report import build_report
    from .run import SweepResult
    from .staging import WriteFailed
    from .store import TIMESERIES, StoreError, read_timeseries

    directory = os.path.abspath(args.directory)
    path = os.path.join(directory, TIMESERIES)
    if not os.path.isfile(path):
        return _error(f"{path} not found: not the output directory of a sweep with "
                      "time series", 1)
    try:
        settings, records, info = read_timeseries(path)
        # the files go where they are now, wherever the sweep wrote them
        settings = dataclasses.replace(settings, output=directory)
        result = SweepResult(records=records, blocks=plan_blocks(settings),
                             wall_time=info["wall_time_sweep_s"], mpi_size=info["mpi_size"],
                             processes=info["processes"])
        plots = info.get("plots", True) if args.plots is None else args.plots
        build_report(settings, result, 0.0, plots=plots, out=sys.stdout, stored=info,
                     timeseries=path)
    except (StoreError, WriteFailed, KeyError) as exc:
        return _error(str(exc), 1)
    except (OSError, ValueError, RuntimeError, ArithmeticError, ImportError) as exc:
        return _error(f"report failed: {exc}", 1)
    except KeyboardInterrupt:
        sys.stderr.write("quenlat: interrupted; nothing was replaced unless a new "
                         "manifest.json is there\n")
        return 130
    return 0
