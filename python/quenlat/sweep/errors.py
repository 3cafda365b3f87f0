"""What can stop a sweep before or while it runs; every message is for the user."""

from __future__ import annotations

__all__ = ["SweepError", "GridError", "CheckpointError", "CheckpointUnreadable", "MPIUnavailable"]


class SweepError(RuntimeError):
    """A sweep could not be run or finished."""


class GridError(ValueError):
    """A temperature grid that cannot be used."""


class CheckpointError(Exception):
    """A checkpoint that cannot be read or used."""


class CheckpointUnreadable(CheckpointError):
    """The checkpoint's file itself cannot be read: no permission, not a
    regular file, or more than memory holds (its contents aside)."""


class MPIUnavailable(RuntimeError):
    """mpi4py cannot be imported or MPI cannot be initialised."""
