"""How the command line fails: one line "quenlat: error: ..." on standard error
and an exit status, the same for every command."""

from __future__ import annotations

import sys

__all__ = ["USAGE_STATUS", "RUN_STATUS", "UsageError", "RunError", "say_error", "say_warning"]

USAGE_STATUS = 2
RUN_STATUS = 1


class UsageError(Exception):
    """Bad command-line input; exit status 2."""


class RunError(Exception):
    """Failure while running; exit status 1."""


def say_error(message: str, show: bool = True) -> None:
    """The one line of an error; show is False on the MPI ranks that stay silent."""
    if show:
        text = " ".join(str(message).split())
        sys.stderr.write(f"quenlat: error: {text}\n")
        sys.stderr.flush()


def say_warning(message: str, show: bool = True) -> None:
    """One line "quenlat: warning: ..." for what the run works around and goes on."""
    if show:
        text = " ".join(str(message).split())
        sys.stderr.write(f"quenlat: warning: {text}\n")
        sys.stderr.flush()
