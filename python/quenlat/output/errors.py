"""What can go wrong while writing or reading a sweep's files; every message is for the user."""

from __future__ import annotations

from typing import Iterable, Tuple

__all__ = ["WriteFailed", "StoreError"]


class WriteFailed(RuntimeError):
    """A result file could not be written; the message names it.  written:
    the files of the run that were put in place all the same."""

    def __init__(self, message: str, written: Iterable[str] = ()):
        super().__init__(message)
        self.written: Tuple[str, ...] = tuple(written)


class StoreError(RuntimeError):
    """timeseries.h5 is missing, unreadable or incomplete."""
