"""How the command line fails: one line "quenlat: error: ..." on standard error
and an exit status, the same for every command."""

from __future__ import annotations

from ..text.say import say_error, say_warning

__all__ = ["USAGE_STATUS", "RUN_STATUS", "UsageError", "RunError", "say_error", "say_warning"]

USAGE_STATUS = 2
RUN_STATUS = 1


class UsageError(Exception):
    """Bad command-line input; exit status 2."""


class RunError(Exception):
    """Failure while running; exit status 1."""
