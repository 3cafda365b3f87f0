"""The measurements reweighting works from: each run's series, grouped by
energy.

Reweighting from temperature T_k to T multiplies the weight of a
configuration by exp(-(1/T - 1/T_k) E), so configurations of the same energy
E = J * bonds - h M (bonds @ J where the couplings differ by direction,
quenlat.analysis.quantities.series_energy) move together.  Every sample is
therefore added into the group of its energy (the value the integer bond
sums and M give: nothing is rounded to bins), keeping per group the sums of
the primary quantities the curves need.  The sums are kept per jackknife block: block b
is the b-th of `blocks` consecutive stretches of every run's series.

Each run's samples count with 1 / g_k, g_k = 1 + 2 tau_k its statistical
inefficiency (tau in kept samples), the Ferrenberg-Swendsen weighting of
runs of unequal correlation.
"""

from __future__ import annotations

import functools
from dataclasses import dataclass
from typing import Dict, Mapping, Optional, Sequence, Tuple

import numpy as np

from ..analysis import quantities
from ..analysis.quantities import run_couplings, run_lattice, series_energy
from ..sweep.engine import DEFAULT_LATTICE, Couplings, sites

__all__ = ["GROUP_SUMS", "RunSamples", "EnergyGroups", "run_samples", "grouped_sums", "shortest_block",
           "group_by_energy"]

_ENERGY_MOMENTS = ("energy", "energy2")


@functools.lru_cache(maxsize=None)
def _group_sums() -> Tuple[str, ...]:
    return tuple(q.name for q in quantities.PRIMARY if q.name not in _ENERGY_MOMENTS)


def __getattr__(name: str):
    # GROUP_SUMS, the primary quantities summed per energy group (the energy
    # moments follow from the group's energy itself), are the engine's: built
    # on first use, so that the package loads without the engine
    if name == "GROUP_SUMS":
        return _group_sums()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


@dataclass(frozen=True)
class RunSamples:
    """One run's kept measurements."""

    L: int
    T: float
    h: float
    bond_energy: np.ndarray
    """-sum s_i s_j of each measurement (int64): over every bond, shape (n,),
    where all bonds have one coupling; per bond direction, shape (n, directions),
    where the couplings differ."""
    spin_sum: np.ndarray
    """M = sum s_i of each measurement (int64)."""
    structure_factor: np.ndarray
    """S(k_min) of each measurement."""
    inefficiency: float
    """g = 1 + 2 tau of the energy, tau in kept samples."""
    lattice: str = DEFAULT_LATTICE
    J: Couplings = 1.0

    @property
    def energy(self) -> np.ndarray:
        """E of each measurement with its couplings and field, lattice total."""
        return series_energy(self.bond_energy, self.spin_sum, self.J, self.h)

    @property
    def bond_part(self) -> np.ndarray:
        """The couplings' part of E, -sum J_ij s_i s_j, of each measurement."""
        return series_energy(self.bond_energy, self.spin_sum, self.J, 0.0)

    def primaries(self) -> Dict[str, np.ndarray]:
        """The per-site primary quantities of each measurement, by GROUP_SUMS name."""
        m = self.spin_sum / float(sites(self.L, self.lattice))
        m2 = m * m
        # the series keeps no staggered magnetization: its moments reweight to NaN
        unknown = np.full(m.shape, np.nan)
        return {"abs_m": np.abs(m), "m": m, "m2": m2, "m4": m2 * m2,
                "structure_factor": np.asarray(self.structure_factor, dtype=float),
                **{q.name: unknown for q in quantities.PRIMARY if q.staggered}}


def run_samples(results: Mapping, tau: float) -> RunSamples:
    """The samples of a run from its results() with a series, and the
    autocorrelation time of its energy in measurements."""
    stride = int(results.get("series_stride", 1))
    g = 1.0 + 2.0 * max(float(tau), 0.0) / stride if np.isfinite(tau) else 1.0
    return RunSamples(L=int(results["L"]), T=float(results["T"]), h=float(results.get("h", 0.0)),
                      bond_energy=np.asarray(results["series_bond_energy"], dtype=np.int64),
                      spin_sum=np.asarray(results["series_spin_sum"], dtype=np.int64),
                      structure_factor=np.asarray(results["series_structure_factor"], dtype=float),
                      inefficiency=max(g, 1.0), lattice=run_lattice(results), J=run_couplings(results))


@dataclass(frozen=True)
class EnergyGroups:
    """The samples of several runs of one L and h, grouped by energy.

    ``counts[b, g]`` and ``sums[q][b, g]`` are over block b of every run,
    each sample weighted 1 / g_k; ``run_counts[k, b]`` is the weighted count
    of block b of the runs at inverse temperature ``betas[k]`` (replicas
    merged), ``run_groups[k, g]`` their weighted count in group g."""

    L: int
    h: float
    betas: np.ndarray
    energy: np.ndarray
    counts: np.ndarray
    sums: Dict[str, np.ndarray]
    run_counts: np.ndarray
    run_groups: np.ndarray
    block_taus: float = float("nan")
    """The shortest block of any run in units of its tau (kept samples)."""
    run_energies: Optional[np.ndarray] = None
    """The mean energy of each run, for the free energies' first guess."""
    lattice: str = DEFAULT_LATTICE
    J: Couplings = 1.0

    @property
    def blocks(self) -> int:
        return self.counts.shape[0]


def _block_of(n: int, blocks: int) -> np.ndarray:
    """The block of each of n consecutive samples: `blocks` stretches as equal as can be."""
    return (np.arange(n) * blocks) // max(n, 1)


def grouped_sums(runs: Sequence[RunSamples], keys: Sequence[np.ndarray], blocks: int,
                 values_of) -> Tuple[np.ndarray, np.ndarray, Dict[str, np.ndarray], np.ndarray, np.ndarray]:
    """(levels, counts[b, g], sums[q][b, g], run_counts[k, b], run_groups[k, g])
    of the runs' samples grouped by the exact value of `keys` (one array per
    run), each run's samples weighted 1 / g_k; values_of(run) gives the
    quantities to sum, by name."""
    levels, inverse = np.unique(np.concatenate(keys), return_inverse=True)
    G = len(levels)
    counts = np.zeros((blocks, G))
    sums: Dict[str, np.ndarray] = {}
    run_counts = np.zeros((len(runs), blocks))
    run_groups = np.zeros((len(runs), G))
    start = 0
    for k, run in enumerate(runs):
        n = len(keys[k])
        group = inverse[start:start + n]
        start += n
        block = _block_of(n, blocks)
        cell = block * G + group
        w = 1.0 / run.inefficiency
        counts += w * np.bincount(cell, minlength=blocks * G).reshape(blocks, G)
        run_groups[k] = w * np.bincount(group, minlength=G)
        for q, values in values_of(run).items():
            sums.setdefault(q, np.zeros((blocks, G)))
            sums[q] += w * np.bincount(cell, weights=values, minlength=blocks * G).reshape(blocks, G)
        run_counts[k] = w * np.bincount(block, minlength=blocks)
    return levels, counts, sums, run_counts, run_groups


def shortest_block(runs: Sequence[RunSamples], blocks: int) -> float:
    """The shortest jackknife block of any run, in units of that run's tau."""
    return float(min((len(r.bond_energy) / blocks) / max((r.inefficiency - 1.0) / 2.0, 0.5) for r in runs))


def group_by_energy(runs: Sequence[RunSamples], blocks: int) -> EnergyGroups:
    """The runs' samples summed per (block, energy); every run must have at least `blocks` samples."""
    if not runs:
        raise ValueError("no runs to reweight")
    L, h, lattice, J = runs[0].L, runs[0].h, runs[0].lattice, runs[0].J
    if any(r.L != L or r.h != h or r.lattice != lattice or r.J != J for r in runs):
        raise ValueError("runs of one L, one field and one lattice are reweighted together")
    short = [r for r in runs if len(r.bond_energy) < blocks]
    if short:
        raise ValueError(f"a run at T = {short[0].T:g} has {len(short[0].bond_energy)} kept measurements, "
                         f"fewer than the {blocks} jackknife blocks")
    energies = [r.energy for r in runs]
    levels, counts, sums, run_counts, run_groups = grouped_sums(runs, energies, blocks,
                                                                lambda run: run.primaries())
    # Runs at one temperature (replicas) have one free energy: they enter the
    # equations as one run of their summed counts, which gives the same
    # solution with a K as small as the temperatures are few.
    betas, which = np.unique(np.array([1.0 / r.T for r in runs]), return_inverse=True)
    merged = np.zeros((len(betas), blocks))
    np.add.at(merged, which, run_counts)
    merged_groups = np.zeros((len(betas), len(levels)))
    np.add.at(merged_groups, which, run_groups)
    means = np.array([e.mean() for e in energies])
    weights = run_counts.sum(axis=1)
    run_energies = np.bincount(which, weights=means * weights) / np.bincount(which, weights=weights)
    return EnergyGroups(L=L, h=h, betas=betas, energy=levels, counts=counts, sums=sums,
                        run_counts=merged, run_groups=merged_groups, block_taus=shortest_block(runs, blocks),
                        run_energies=run_energies, lattice=lattice, J=J)
