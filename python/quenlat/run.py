"""Driving the engine: one collective call per (L, replica), results to rank 0.

Seeds.  The engine gives the temperature at position g of its list the seed
seed_base + g (mod 2^32).  The sweep makes one call per (lattice size index a,
replica r) with

    seed_base = seed + (a * replicas + r) * n_temps   (mod 2^32),

so the calls use the consecutive, non-overlapping seed blocks
[seed + k n, seed + (k+1) n) for k = 0, 1, ...: every (L, replica, T) of one
sweep gets its own seed as long as the total number of runs is at most 2^32
(checked when the settings are made).

Snapshots.  Each replica writes into its own tree
<output>/snapshots/replica_<r>/L_<L>/T_<T>/step_<i>.npy, so that replicas do
not overwrite each other's files.
"""

from __future__ import annotations

import os
import sys
import time
from dataclasses import asdict, dataclass, field
from typing import Any, Callable, Dict, List, Optional, TextIO

__all__ = [
    "Settings",
    "Job",
    "SweepError",
    "SweepResult",
    "plan_jobs",
    "replica_dir",
    "run_sweep",
    "openmp_threads",
]

SEED_SPACE = 2 ** 32


class SweepError(RuntimeError):
    """A sweep could not be run or finished; the message is for the user."""


@dataclass(frozen=True)
class Settings:
    sizes: List[int]
    temps: List[float]
    steps: int
    equil_sweeps: int
    algorithm: str
    seed: int
    replicas: int
    snapshots: bool
    snapshot_interval: int
    output: str

    @property
    def use_wolff(self) -> bool:
        return self.algorithm == "wolff"

    def equ_n(self, L: int) -> int:
        """Single-spin attempts of equilibration passed to the engine.

        Metropolis: equil_sweeps sweeps of L*L attempts.  Wolff: the engine
        uses its own fixed warm-up of 200 clusters and ignores the value; 0.
        """
        return 0 if self.use_wolff else self.equil_sweeps * L * L

    def to_dict(self) -> Dict[str, Any]:
        return asdict(self)


@dataclass(frozen=True)
class Job:
    """One collective engine call."""

    L: int
    replica: int
    seed_base: int
    n_temps: int

    @property
    def seeds(self) -> List[int]:
        return [(self.seed_base + g) % SEED_SPACE for g in range(self.n_temps)]


def plan_jobs(settings: Settings) -> List[Job]:
    """The engine calls of a sweep, in the order they run (by L, then replica)."""
    n = len(settings.temps)
    jobs = []
    for a, L in enumerate(settings.sizes):
        for r in range(settings.replicas):
            offset = (a * settings.replicas + r) * n
            jobs.append(Job(L=L, replica=r, seed_base=(settings.seed + offset) % SEED_SPACE,
                            n_temps=n))
    return jobs


def replica_dir(output: str, replica: int) -> str:
    """Root handed to the engine for one replica; snapshots land below it."""
    return os.path.join(output, "snapshots", f"replica_{replica}")


def openmp_threads() -> Dict[str, Any]:
    """OpenMP team size the engine will get on this process, as far as we can tell.

    OMP_NUM_THREADS when set; otherwise the OpenMP runtime's default, the
    number of CPUs this process may run on (which an MPI launcher's binding
    can restrict).
    """
    env = os.environ.get("OMP_NUM_THREADS", "").strip()
    if env:
        first = env.split(",")[0]
        try:
            return {"threads": int(first), "source": "OMP_NUM_THREADS"}
        except ValueError:
            pass
    try:
        n = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        n = os.cpu_count() or 1
    return {"threads": n, "source": "cpu affinity"}


@dataclass
class SweepResult:
    """What rank 0 holds after the sweep."""

    records: List[Dict[str, Any]]
    """Every engine result dict, with 'replica' added."""
    jobs: List[Job]
    wall_time: float
    mpi_size: int
    processes: List[Dict[str, Any]] = field(default_factory=list)


Engine = Callable[..., List[Dict[str, Any]]]


def _log(stream: Optional[TextIO], text: str) -> None:
    if stream is not None:
        stream.write(text + "\n")
        stream.flush()


def _describe(exc: BaseException) -> str:
    msg = str(exc).strip() or type(exc).__name__
    return " ".join(msg.split())  # one line


def run_sweep(settings: Settings, comm, engine: Engine,
              log: Optional[TextIO] = sys.stderr) -> Optional[SweepResult]:
    """Run every job collectively; return the gathered results on rank 0.

    Must be called by every rank with identical settings.  Failures of the
    engine on any rank are shared with all ranks after each call, so every
    rank raises SweepError together (and nobody waits in a collective for a
    rank that has given up).  Other ranks return None.
    """
    rank = comm.Get_rank()
    size = comm.Get_size()
    jobs = plan_jobs(settings)
    procs = comm.gather({"rank": rank, "host": os.uname().nodename, "pid": os.getpid(),
                         "openmp": openmp_threads()}, root=0)
    records: List[Dict[str, Any]] = []
    start = time.perf_counter()
    for job in jobs:
        if rank == 0:
            n = len(settings.temps)
            _log(log, f"[quenlat] L={job.L} replica {job.replica + 1}/{settings.replicas} "
                      f"({settings.algorithm}, {n} temperature{'s' if n != 1 else ''})")
            sys.stdout.flush()
        local: List[Dict[str, Any]] = []
        error: Optional[str] = None
        try:
            local = engine(
                temps=list(settings.temps),
                L=job.L,
                N_steps=settings.steps,
                equ_N=settings.equ_n(job.L),
                snapshot_interval=settings.snapshot_interval,
                seed_base=job.seed_base,
                output_dir=replica_dir(settings.output, job.replica),
                use_wolff=settings.use_wolff,
                save_all_configs=settings.snapshots,
            )
            local = [dict(r) for r in local]
        except (ValueError, RuntimeError, OSError, MemoryError, TypeError) as exc:
            error = f"L={job.L} replica {job.replica + 1}: {_describe(exc)}"
        errors = [e for e in comm.allgather(error) if e]
        if errors:
            raise SweepError(errors[0])
        gathered = comm.gather(local, root=0)
        if rank == 0:
            flat = [r for part in gathered for r in part]
            if len(flat) != len(settings.temps):
                raise SweepError(f"L={job.L} replica {job.replica + 1}: expected "
                                 f"{len(settings.temps)} results, got {len(flat)}")
            # Ranks hold contiguous blocks in rank order, so the gathered
            # list is in the order of the temperatures and of the seeds.
            for r, seed in zip(flat, job.seeds):
                r["replica"] = job.replica
                r["seed"] = seed
            records.extend(flat)
    wall = time.perf_counter() - start
    if rank != 0:
        return None
    if not settings.snapshots:
        _remove_empty_dirs(os.path.join(settings.output, "snapshots"))
    return SweepResult(records=records, jobs=jobs, wall_time=wall, mpi_size=size,
                       processes=list(procs))


def _remove_empty_dirs(root: str) -> None:
    """The engine makes <root>/replica_r/L_<L> even without snapshots; drop them if empty."""
    if not os.path.isdir(root):
        return
    for dirpath, _dirs, _files in os.walk(root, topdown=False):
        try:
            os.rmdir(dirpath)  # only succeeds for empty directories
        except OSError:
            pass

