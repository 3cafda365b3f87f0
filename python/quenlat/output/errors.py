"""What can go wrong while writing or reading a sweep's files; every message is for the user."""

from __future__ import annotations

__all__ = ["WriteFailed", "StoreError"]


class WriteFailed(RuntimeError):
    """A result file could not be written; the message names it."""


class StoreError(RuntimeError):
    """timeseries.h5 is missing, unreadable or incomplete."""
