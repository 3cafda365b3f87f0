"""A finished sweep's output directory read back from its timeseries.h5: what
`quenlat report` rewrites the results from, and what quenlat.load() returns."""

from __future__ import annotations

import dataclasses
import os
import shlex
from typing import Any, Dict, Tuple

from ..sweep.checkpoint import checkpoint_path
from ..sweep.plan import plan_blocks
from ..sweep.run import SweepResult
from .errors import StoreError
from .regular_file import check_regular
from .staging import verify_listed
from .timeseries import TIMESERIES, read_timeseries

__all__ = ["read_output", "timeseries_path"]


def timeseries_path(directory: str) -> str:
    """The directory's timeseries.h5; StoreError if there is none, or it is
    no regular file (which HDF5 would wait on or read without end)."""
    directory = os.path.abspath(directory)
    path = os.path.join(directory, TIMESERIES)
    if not os.path.lexists(path):
        if os.path.lexists(checkpoint_path(directory)):
            raise StoreError(f"{directory} holds a sweep in progress (its checkpoint, no results "
                             f"yet): finish it with quenlat sweep --resume {shlex.quote(directory)} "
                             f"(quenlat.sweep(resume={directory!r}) in Python), then read it")
        raise StoreError(f"{path} not found: not the output directory of a sweep with time series")
    try:
        check_regular(path)
    except OSError as exc:
        raise StoreError(exc.strerror or str(exc)) from None
    return path


def read_output(directory: str, verify: bool = True) -> Tuple[Any, Any, Dict[str, Any]]:
    """(settings, SweepResult, run information) of the sweep in directory.

    verify: timeseries.h5 must match the sha256 that manifest.json lists.
    StoreError in one line for a directory that is not a sweep's, a file that
    does not match, or contents that are off."""
    directory = os.path.abspath(directory)
    path = timeseries_path(directory)
    if verify:
        problem = verify_listed(directory, TIMESERIES)
        if problem:
            raise StoreError(problem)
    settings, records, info = read_timeseries(path)
    # the files are where they are now, wherever the sweep wrote them
    settings = dataclasses.replace(settings, output=directory)
    result = SweepResult(records=records, blocks=plan_blocks(settings),
                         wall_time=info["wall_time_sweep_s"], mpi_size=info["mpi_size"],
                         processes=info["processes"])
    return settings, result, info
