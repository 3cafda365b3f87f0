"""The tasks of a sweep: one per (lattice size, replica, temperature), with its seed.

Seeds.  Lattice size index a, replica r and temperature position g get

    seed + (a * replicas + r) * n_temps + g   (mod 2^32),

so each (L, replica) owns the consecutive block [seed + k n, seed + (k+1) n),
k = a * replicas + r, and every task of one sweep has its own seed as long
as the sweep has at most 2^32 tasks (checked when the settings are made).
A task's seed is all that fixes its trajectory, so results do not depend on
how the engine spreads the tasks over processes and threads.

Snapshots.  Each task writes into its own directory
<output>/snapshots/L_<L>/T_<label>/replica_<r>/step_<i>.npy, in the order of
the runs of timeseries.h5.  Earlier sweeps wrote
snapshots/replica_<r>/L_<L>/T_<label>/ (earlier_snapshot_dir).
"""

from __future__ import annotations

import os
from dataclasses import asdict, dataclass
from typing import Any, Dict, List, Union

from .engine import RUN_BINS, SEED_SPACE, algorithm_parameters, temperature_label

__all__ = ["Settings", "SeedBlock", "Task", "plan_blocks", "plan_tasks", "snapshot_dir",
           "earlier_snapshot_dir"]


@dataclass(frozen=True)
class Settings:
    """A sweep as the command line asked for it."""

    sizes: List[int]
    temps: List[float]
    steps: int
    """Measurements per task."""
    equil_sweeps: int
    """Equilibration sweeps for metropolis and checkerboard; Wolff only warms up."""
    algorithm: str
    seed: int
    replicas: int
    snapshots: bool
    snapshot_interval: int
    output: str
    measure_every: int = 1
    """Units (sweeps, or Wolff steps) between two measurements."""
    clusters_per_step: Union[int, str] = "auto"
    """Wolff only: clusters per step, or "auto"."""
    h: float = 0.0
    """Magnetic field: E = -sum s_i s_j - h sum s_i."""

    @property
    def use_wolff(self) -> bool:
        return self.algorithm == "wolff"

    @property
    def equilibration(self) -> int:
        """Equilibration units of every task; Wolff runs its fixed warm-up instead."""
        return 0 if self.use_wolff else self.equil_sweeps

    def equ_n(self, L: int) -> int:
        """Equilibration in single-spin updates (L*L per sweep), as results.json reports it."""
        return self.equilibration * L * L

    def to_dict(self) -> Dict[str, Any]:
        return asdict(self)


@dataclass(frozen=True)
class SeedBlock:
    """The seeds of one (L, replica): one per temperature, consecutive from seed_base."""

    L: int
    replica: int
    seed_base: int
    n_temps: int

    @property
    def seeds(self) -> List[int]:
        return [(self.seed_base + g) % SEED_SPACE for g in range(self.n_temps)]


@dataclass(frozen=True)
class Task:
    """One run of the sweep: a lattice of side L at temperature T."""

    L: int
    replica: int
    position: int
    """Index of T in the temperature grid."""
    T: float
    seed: int

    def engine_args(self, settings: Settings) -> Dict[str, Any]:
        """The task as the engine's run_sweep takes it (Run's keyword arguments)."""
        args: Dict[str, Any] = {
            "algorithm": settings.algorithm,
            "L": self.L,
            "T": self.T,
            "seed": self.seed,
            "measurements": settings.steps,
            "equilibration": settings.equilibration,
            "measure_every": settings.measure_every,
            "bins": RUN_BINS,
        }
        if settings.h != 0.0:
            args["h"] = settings.h
        # the algorithm's own parameters, as far as the command line sets them
        for name in algorithm_parameters(settings.algorithm):
            if hasattr(settings, name):
                args[name] = getattr(settings, name)
        if settings.snapshots:
            args["snapshot_dir"] = snapshot_dir(settings.output, self.replica, self.L, self.T)
            args["snapshot_interval"] = settings.snapshot_interval
        return args


def plan_blocks(settings: Settings) -> List[SeedBlock]:
    """The seed block of every (L, replica), by L and then replica."""
    n = len(settings.temps)
    blocks = []
    for a, L in enumerate(settings.sizes):
        for r in range(settings.replicas):
            offset = (a * settings.replicas + r) * n
            blocks.append(SeedBlock(L=L, replica=r, seed_base=(settings.seed + offset) % SEED_SPACE,
                                    n_temps=n))
    return blocks


def plan_tasks(settings: Settings) -> List[Task]:
    """Every task of the sweep, by L, then replica, then temperature."""
    return [Task(L=b.L, replica=b.replica, position=g, T=T, seed=seed)
            for b in plan_blocks(settings)
            for g, (T, seed) in enumerate(zip(settings.temps, b.seeds))]


def snapshot_dir(output: str, replica: int, L: int, T: float) -> str:
    """Where the engine writes a task's step_<i>.npy files."""
    return os.path.join(output, "snapshots", f"L_{L}", f"T_{temperature_label(T)}",
                        f"replica_{replica}")


def earlier_snapshot_dir(output: str, replica: int, L: int, T: float) -> str:
    """Where a sweep made before the order of snapshot_dir wrote them, for reading old outputs."""
    return os.path.join(output, "snapshots", f"replica_{replica}", f"L_{L}",
                        f"T_{temperature_label(T)}")
