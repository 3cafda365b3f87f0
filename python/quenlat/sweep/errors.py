"""What can stop a sweep before or while it runs; every message is for the user."""

from __future__ import annotations

__all__ = ["SweepError", "GridError", "CheckpointError", "MPIUnavailable"]


class SweepError(RuntimeError):
    """A sweep could not be run or finished."""


class GridError(ValueError):
    """A temperature grid that cannot be used."""


class CheckpointError(Exception):
    """A checkpoint that cannot be read or used."""


class MPIUnavailable(RuntimeError):
    """mpi4py cannot be imported or MPI cannot be initialised."""
