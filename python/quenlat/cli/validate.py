"""``quenlat validate [--budget B] [--seed S]``: every algorithm against exact
results, in this process alone; status 0 on PASS, 1 on FAIL."""

from __future__ import annotations

import argparse

from ..sweep.validation import format_report, run_validation
from .errors import RUN_STATUS, UsageError

__all__ = ["run"]


def run(args: argparse.Namespace) -> int:
    if not args.budget > 0:
        raise UsageError(f"--budget must be positive, got {args.budget:g}")
    # a line as each algorithm finishes: the whole takes most of a minute
    report = run_validation(args.budget, args.seed, progress=lambda line: print(line, flush=True))
    print(format_report(report))
    return 0 if report.passed else RUN_STATUS
