"""The one line a failure or a warning prints on standard error, "quenlat:
error: ..." or "quenlat: warning: ...", the same for every command and for
what quenlat.sweep() warns of."""

from __future__ import annotations

import sys

__all__ = ["say_error", "say_warning"]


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
