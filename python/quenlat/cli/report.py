"""``quenlat report DIR``: redo a sweep's analysis, tables, CSV/JSON and
figures from its timeseries.h5, without simulating.

Everything comes from the file: the settings, the bins of every run and the
run information (creation time, wall times, MPI/OpenMP layout), so that the
same data give byte-identical results.csv and results.json.  The files are
replaced together with a new manifest, as after a sweep.
"""

from __future__ import annotations

import argparse
import os
import sys

from ..output.errors import StoreError, WriteFailed
from ..output.leftovers import clear_leftovers
from ..output.lock import DirectoryLock
from ..output.results import write_results
from ..output.stored import read_output, timeseries_path
from ..output.timeseries import TIMESERIES
from ..sweep.checkpoint import checkpoint_path
from ..sweep.interrupt import EXIT_STATUS as INTERRUPTED
from .errors import RUN_STATUS, say_error, say_warning
from .partial_report import partial_report

__all__ = ["run"]


def run(args: argparse.Namespace) -> int:
    directory = os.path.abspath(args.directory)
    try:
        timeseries_path(directory)
    except StoreError as exc:
        if os.path.lexists(os.path.join(directory, TIMESERIES)) or \
                not os.path.lexists(checkpoint_path(directory)):
            say_error(str(exc))
            return RUN_STATUS
        # a sweep under way or cut short: its partial results, printed only
        try:
            print("\n".join(partial_report(directory)))
        except ValueError as err:
            say_error(str(err))
            return RUN_STATUS
        return 0
    # the files are rewritten: no sweep or other report may be writing them meanwhile
    lock = DirectoryLock(directory)
    problem = lock.acquire()
    if problem:
        say_error(problem)
        return RUN_STATUS
    try:
        for line in clear_leftovers(directory):
            say_warning(line)
        return _report(args, directory)
    finally:
        lock.release()


def _report(args: argparse.Namespace, directory: str) -> int:
    try:
        settings, result, info = read_output(directory, getattr(args, "verify", True))
        plots = info.get("plots", True) if args.plots is None else args.plots
        write_results(settings, result, 0.0, plots=plots, out=sys.stdout, stored=info,
                      timeseries=os.path.join(directory, TIMESERIES))
    except (StoreError, WriteFailed, KeyError) as exc:
        say_error(str(exc))
        return RUN_STATUS
    except (OSError, ValueError, RuntimeError, ArithmeticError, ImportError) as exc:
        say_error(f"report failed: {exc}")
        return RUN_STATUS
    except KeyboardInterrupt:
        sys.stderr.write("quenlat: interrupted; nothing was replaced unless a new "
                         "manifest.json is there\n")
        return INTERRUPTED
    return 0
