"""The tasks of a sweep: one per (lattice size, replica, temperature), with its seed.

Seeds.  A task's seed depends only on the sweep's seed and on the task's own
L, replica and T (seed rule 2):

    task_seed = the top 32 bits of SplitMix64 chained over
                (seed, L, replica, the 64 bits of T as a double),

so a sweep that grows (more measurements, sizes, temperatures or replicas)
keeps the seeds of the tasks it has run and gives the bits of a sweep made at
once with the final settings.  Two tasks of one sweep share a seed with a
probability of about n^2 / 2^33 for n tasks; they are then still different
runs (another L or T), and the planning checks that no two replicas of one
(L, T) do.  Sweeps made before this rule (seed rule 1, which their saved
settings imply) gave each (L, replica) the consecutive block

    seed + (a * replicas + r) * n_temps + g   (mod 2^32)

for size index a, replica r and temperature position g; they keep it.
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
from typing import Any, Dict, List, Optional, Tuple, Union

import numpy as np

from . import engine
from .auto_algorithm import AUTO_ALGORITHM, choose_algorithm
from .engine import algorithm_parameters, temperature_label
from .lattice_words import lattice_words

__all__ = ["MAX_TASKS", "SEED_RULES", "Settings", "shared_replica_seed", "task_seeds", "SeedBlock", "Task", "plan_blocks", "plan_tasks", "snapshot_dir", "task_seed",
           "earlier_snapshot_dir"]


@dataclass(frozen=True)
class Settings:
    """A sweep as the command line asked for it."""

    sizes: List[int]
    temps: List[float]
    steps: int
    """Measurements per task."""
    equil_sweeps: int
    """Equilibration units for the algorithms without a warm-up; the Wolff ones only warm up."""
    algorithm: str
    """An engine algorithm, or "auto" for one per task (algorithm_at)."""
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
    seed_rule: int = 2
    """How the tasks' seeds follow from seed (see the module's docstring); 1
    for sweeps made before rule 2, as their saved settings lack it."""
    series: bool = False
    """Keep the series of the measurements of every task (timeseries.h5)."""
    series_limit: int = 0
    """With series, at most this many measurements per task, evenly spaced (0: every one)."""
    lattice: str = engine.DEFAULT_LATTICE
    """The lattice kind (engine.lattice_kinds()), of L x L cells."""
    J: engine.Couplings = 1.0
    """The couplings: one for every bond, or a tuple of one per bond direction."""

    def algorithm_at(self, L: int, T: float) -> str:
        """The engine algorithm of the tasks at (L, T): the one asked for, or auto's choice."""
        if self.algorithm == AUTO_ALGORITHM:
            chosen = choose_algorithm(L, T, self.h, self.lattice, self.J)
            if chosen is None:  # the settings' checks refuse such a sweep before it is planned
                raise ValueError(f"no algorithm runs the {lattice_words(self.lattice, self.J)} at L={L}")
            return chosen
        return self.algorithm

    def sites(self, L: int) -> int:
        """N, the spins of the sweep's lattice of side L."""
        return engine.sites(L, self.lattice)

    def equilibration_at(self, L: int, T: float) -> int:
        """Equilibration units of the tasks at (L, T); Wolff runs its fixed warm-up instead."""
        # a Wolff algorithm: one that warms up instead of equilibrating
        return 0 if "warmup_clusters" in algorithm_parameters(self.algorithm_at(L, T)) else self.equil_sweeps

    def equ_n(self, L: int, T: float) -> int:
        """Equilibration in single-spin updates (N per unit) at (L, T), as results.json reports it."""
        return self.equilibration_at(L, T) * self.sites(L)

    def algorithm_label(self) -> str:
        """The algorithm as asked for; with auto, the ones it chose, each once: 'auto (wolff-philox, multispin)'."""
        if self.algorithm != AUTO_ALGORITHM:
            return self.algorithm
        chosen = dict.fromkeys(self.algorithm_at(L, T) for L in self.sizes for T in self.temps)
        return f"{self.algorithm} ({', '.join(chosen)})"

    def to_dict(self) -> Dict[str, Any]:
        return asdict(self)


SEED_RULES = (1, 2)

MAX_TASKS = 1_000_000
"""The most tasks (L, replica, T) a sweep may have.  Rank 0 keeps every
finished task's state twice (about 80 KB for a run of full bins) and its
record (the bins, about 64 KB), and timeseries.h5 holds a group per task: a
million tasks is already some 200 GB on rank 0, beyond the nodes a sweep runs
on, and the engine's memory check refuses the rest before it starts.  Well
below the 2^32 seeds, so that seed rule 1's blocks never wrap onto each other."""


def _splitmix64(x: np.ndarray) -> np.ndarray:
    """SplitMix64's output function, element-wise on uint64 (which wraps modulo 2^64)."""
    x = x + np.uint64(0x9E3779B97F4A7C15)
    x = (x ^ (x >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    x = (x ^ (x >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return x ^ (x >> np.uint64(31))


def task_seeds(seed: int, sizes, replicas, temps) -> np.ndarray:
    """Seed rule 2 for every task at once: an array of shape (sizes, replicas,
    temps) from the sweep's seed and each task's own L, replica and T."""
    with np.errstate(over="ignore"):
        x = _splitmix64(np.asarray([seed], dtype=np.uint64))
        for part in (np.asarray(sizes, dtype=np.uint64)[:, None, None],
                     np.asarray(replicas, dtype=np.uint64)[None, :, None],
                     np.asarray(temps, dtype=np.float64).view(np.uint64)[None, None, :]):
            x = _splitmix64(x ^ part)
    return x >> np.uint64(32)


def task_seed(seed: int, L: int, replica: int, T: float) -> int:
    """Seed rule 2: a task's seed from the sweep's seed and its own L, replica and T."""
    return int(task_seeds(seed, [L], [replica], [float(T)])[0, 0, 0])


def shared_replica_seed(seed: int, sizes, replicas: int, temps) -> Optional[Tuple[int, float]]:
    """The first (L, T) two of whose replicas would share a seed under rule 2,
    or None: each point's replica seeds sorted, neighbours compared."""
    if replicas < 2 or not len(sizes) or not len(temps):
        return None
    seeds = np.sort(task_seeds(seed, sizes, range(replicas), temps), axis=1)
    same = np.any(seeds[:, 1:, :] == seeds[:, :-1, :], axis=1)
    if not same.any():
        return None
    a, g = np.argwhere(same)[0]
    return int(sizes[a]), float(temps[g])


@dataclass(frozen=True)
class SeedBlock:
    """The seeds of one (L, replica), one per temperature in the grid's order;
    seed_base is the first of a consecutive block (seed rule 1), None otherwise."""

    L: int
    replica: int
    seed_base: Optional[int]
    seeds: List[int]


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
        algorithm = settings.algorithm_at(self.L, self.T)
        args: Dict[str, Any] = {
            "algorithm": algorithm,
            "L": self.L,
            "T": self.T,
            "seed": self.seed,
            "measurements": settings.steps,
            "equilibration": settings.equilibration_at(self.L, self.T),
            "measure_every": settings.measure_every,
            "bins": engine.RUN_BINS,
        }
        if settings.h != 0.0:
            args["h"] = settings.h
        # named only where not the default, so that a square sweep's tasks are what they always were
        if settings.lattice != engine.DEFAULT_LATTICE:
            args["lattice"] = settings.lattice
        if settings.J != 1.0:
            args["J"] = settings.J
        if settings.series:
            args["series"] = True
            args["series_limit"] = settings.series_limit
        # the algorithm's own parameters, as far as the command line sets them
        for name in algorithm_parameters(algorithm):
            if hasattr(settings, name):
                args[name] = getattr(settings, name)
        if settings.snapshots:
            args["snapshot_dir"] = snapshot_dir(settings.output, self.replica, self.L, self.T)
            args["snapshot_interval"] = settings.snapshot_interval
        return args


def plan_blocks(settings: Settings) -> List[SeedBlock]:
    """The seed block of every (L, replica), by L and then replica."""
    n = len(settings.temps)
    if settings.seed_rule != 1:
        rule_2 = task_seeds(settings.seed, settings.sizes, range(settings.replicas), settings.temps)
    blocks = []
    for a, L in enumerate(settings.sizes):
        for r in range(settings.replicas):
            if settings.seed_rule == 1:
                base = (settings.seed + (a * settings.replicas + r) * n) % engine.SEED_SPACE
                blocks.append(SeedBlock(L=L, replica=r, seed_base=base,
                                        seeds=[(base + g) % engine.SEED_SPACE for g in range(n)]))
            else:
                blocks.append(SeedBlock(L=L, replica=r, seed_base=None, seeds=rule_2[a, r].tolist()))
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
