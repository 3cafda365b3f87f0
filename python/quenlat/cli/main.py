"""``quenlat COMMAND [options]``: sweep (also under ``mpirun -n K``), validate, report,
status, fss.

Every rank parses and checks the arguments the same way before any MPI
work, so a bad argument stops all ranks together with one line
"quenlat: error: ..." (printed by rank 0) and exit status 2.  Failures while
running end with status 1 and one line; an interrupt with status 130.
"""

from __future__ import annotations

import sys
import time
from typing import Optional, Sequence

from ..sweep.display import Display, progress_style
from ..sweep.errors import SettingsError
from ..sweep.mpienv import launcher_rank
from ..sweep.planned import planned_sweep
from ..sweep.settings import ALLOWED_WITH_RESUME
from . import fss, report, status, sweep, validate
from .errors import RUN_STATUS, USAGE_STATUS, UsageError, say_error
from .job_file import with_job_file
from .parser import build_parser
from .sweep_options import given_sweep_options

__all__ = ["main"]


def main(argv: Optional[Sequence[str]] = None) -> int:
    total_start = time.perf_counter()
    rank = launcher_rank()
    try:
        # the compiled engine, loaded here first, so that a missing or broken
        # one is one line, not a traceback from wherever it is first used
        from .. import _engine  # noqa: F401
    except ImportError as exc:
        say_error(f"cannot load the engine module quenlat._engine: {exc}", rank == 0)
        return RUN_STATUS

    words = list(sys.argv[1:] if argv is None else argv)
    parser = build_parser()
    given = None  # the sweep's words, once its interrupts are caught
    try:
        args = parser.parse_args(words)
        if args.command is None:
            raise UsageError("no command given (try 'quenlat sweep' or 'quenlat --help')")
        if args.command == "validate":  # a self-check in this process alone
            return validate.run(args)
        if args.command == "report":  # post-processing only: no MPI, no simulation
            return report.run(args)
        if args.command == "status":  # reads only
            return status.run(args)
        if args.command == "fss":  # sweeps of its own, planned
            return fss.run(args)
        sweep.catch_interrupts()
        given = list(words)
        args, words = with_job_file(parser, args, words)
        given_options = given_sweep_options(parser, words) if args.resume is not None else {}
        settings, options = planned_sweep(args, given_options)
    except (UsageError, SettingsError) as exc:
        say_error(str(exc), rank == 0)
        return USAGE_STATUS
    except KeyboardInterrupt as exc:
        if given is None:
            raise
        growing = args.resume is not None and \
            bool(set(given_sweep_options(parser, given)) - ALLOWED_WITH_RESUME)
        return sweep.interrupted_while_planning(exc, given, args.resume, growing)
    display = Display(progress=progress_style(args.progress, args.quiet), quiet=args.quiet,
                      force=bool(getattr(args, "force", False)))
    return sweep.run(settings, options, args.plots, total_start, display)
