"""MPI access for the sweep, imported lazily.

The engine needs MPI initialised by the host before its run_sweep;
importing mpi4py's MPI module does that (with thread support, which the
engine's worker threads need at the SERIALIZED level or above).  Everything
that does not run a sweep (argument checks, exact results, plotting) works
without mpi4py installed.

SerialComm stands in for a communicator of one process; it lets the sweep
driver be exercised without MPI (tests with a substitute engine).
"""

from __future__ import annotations

import os
from typing import Any, List

from .errors import MPIUnavailable

__all__ = ["launcher_rank", "world", "SerialComm", "MPIUnavailable"]

_RANK_VARIABLES = ("OMPI_COMM_WORLD_RANK", "PMIX_RANK", "PMI_RANK", "MV2_COMM_WORLD_RANK")


def launcher_rank() -> int:
    """This process's rank as told by the MPI launcher, before MPI is initialised.

    Used to let only rank 0 report argument errors, which every rank detects
    identically.  0 when not started by a launcher.
    """
    for name in _RANK_VARIABLES:
        value = os.environ.get(name)
        if value is not None:
            try:
                return int(value)
            except ValueError:
                continue
    return 0


def world():
    """MPI.COMM_WORLD, initialising MPI on first use."""
    try:
        from mpi4py import MPI  # importing initialises MPI
    except ImportError as exc:
        raise MPIUnavailable(
            f"mpi4py is needed to run a sweep ({exc}); install it with 'pip install mpi4py'"
        ) from None
    except Exception as exc:  # MPI_Init failures surface as various errors
        raise MPIUnavailable(f"MPI could not be initialised: {exc}") from None
    if MPI.Query_thread() < MPI.THREAD_SERIALIZED:
        raise MPIUnavailable(
            "MPI was initialised without thread support (need MPI_THREAD_SERIALIZED or higher)"
        )
    return MPI.COMM_WORLD


class SerialComm:
    """The parts of an mpi4py communicator the driver uses, for one process."""

    rank = 0
    size = 1

    def Get_rank(self) -> int:  # noqa: N802 (mpi4py naming)
        return 0

    def Get_size(self) -> int:  # noqa: N802
        return 1

    def bcast(self, obj: Any, root: int = 0) -> Any:
        return obj

    def gather(self, obj: Any, root: int = 0) -> List[Any]:
        return [obj]

    def allgather(self, obj: Any) -> List[Any]:
        return [obj]
