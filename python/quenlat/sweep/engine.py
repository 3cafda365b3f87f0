"""The compiled engine quenlat._engine, and the names, units and limits the
package takes from it.

Everything else in the package reads the algorithm names, the lattice-size
limit, the seed range, the Wolff warm-up, the temperature label of the
snapshot directories and the OpenMP team size from here, so that they are
stated once, by the engine.

Units: --steps counts measurements; between two measurements run
measure_every units, what a unit is being the algorithm's own
(_engine.ALGORITHMS[name]["unit"]).  Equilibration is counted in the same
units.
"""

from __future__ import annotations

import functools
import math
from typing import List, Tuple, Union

__all__ = [
    "AUTO",
    "COUNT_MAX",
    "FinalState",
    "MAX_L",
    "RUN_BINS",
    "SEED_SPACE",
    "WOLFF_WARMUP",
    "algorithm_help",
    "algorithm_names",
    "algorithm_parameters",
    "bipartite",
    "bond_count",
    "bond_sums_per_direction",
    "coupling_count",
    "couplings_tuple",
    "critical_temperature",
    "DEFAULT_LATTICE",
    "even_sides_only",
    "k_min_length",
    "lattice_kinds",
    "max_side",
    "most_energy",
    "runs_lattice",
    "sides_run_by",
    "sites",
    "unit_couplings",
    "openmp_threads",
    "run_sweep",
    "temperature_label",
]

AUTO = "auto"
"""clusters_per_step chosen from the Wolff warm-up: about N spins flipped per step."""

_LIMITS = {
    # MAX_L: the largest side of an engine lattice with bytes per spin and the
    # Fourier transform; an algorithm may go further (max_side), without it.
    "MAX_L": lambda e: int(e.MAX_L),
    "SEED_SPACE": lambda e: int(e.SEED_SPACE),
    "WOLFF_WARMUP": lambda e: int(e.WOLFF_WARMUP_DEFAULT),
    # RUN_BINS: bins of every run the package makes, the engine's default, so
    # that a Run made by hand analyses like a sweep's.
    "RUN_BINS": lambda e: int(e.SETTINGS["bins"]["default"]),
}
"""The engine's limits, read as engine.NAME when first used."""


def _compiled():
    """The compiled engine, loaded on first use, so that the package and its
    command line load without it (and the command says so in one line)."""
    from .. import _engine

    return _engine


def __getattr__(name: str):
    if name == "_engine":
        return _compiled()
    if name in _LIMITS:
        value = _LIMITS[name](_compiled())
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


Couplings = Union[float, Tuple[float, ...]]
"""J: one coupling for every bond, or a tuple of one per bond direction."""

DEFAULT_LATTICE = "square"
"""The lattice of a run that names none: every run made before there were others."""

COUNT_MAX = 2 ** 31 - 1
"""Largest count a command-line option takes (steps, sweeps, intervals): the
engine counts units in 64 bits, and products of two such counts stay inside."""

class FinalState:
    """A finished task as the engine's run_sweep returns it: its state's bytes.

    results() rebuilds the run for as long as the call takes, so that rank 0
    holds one lattice at a time, however many tasks the sweep has."""

    __slots__ = ("state",)

    def __init__(self, state: bytes):
        self.state = state

    def results(self):
        """The run's results(), with its lattice kind and couplings, which they do not name."""
        run = _compiled().Run.from_bytes(self.state)
        out = run.results()
        out.setdefault("lattice", str(run.lattice))
        out.setdefault("J", run.J)
        return out


def run_sweep(tasks, progress="bar", **options) -> List[FinalState]:
    """The engine's run_sweep, its final states wrapped (FinalState) on rank 0."""
    return [FinalState(s) for s in _compiled().run_sweep(tasks, progress, **options)]


def algorithm_names() -> Tuple[str, ...]:
    """The update algorithms the engine runs, in its order; every list of
    algorithms in the package (command-line choices, the validation) is this."""
    return tuple(str(name) for name in _compiled().ALGORITHMS)


def algorithm_parameters(name: str) -> Tuple[str, ...]:
    """The settings only this algorithm reads."""
    return tuple(_compiled().ALGORITHMS[name]["parameters"])


def even_sides_only(name: str) -> bool:
    """Whether the algorithm needs an even lattice side."""
    return bool(_compiled().ALGORITHMS[name]["even_L_only"])


def max_side(name: str) -> int:
    """The largest lattice side the algorithm runs."""
    return int(_compiled().ALGORITHMS[name]["max_L"])


def sides_run_by(L: int) -> Tuple[str, ...]:
    """The algorithms that run a lattice of side L."""
    return tuple(name for name in algorithm_names()
                 if 2 <= L <= max_side(name) and not (L % 2 and even_sides_only(name)))


def lattice_kinds() -> Tuple[str, ...]:
    """The lattice kinds the engine knows, in its order."""
    return tuple(str(kind) for kind in _compiled().LATTICES)


def coupling_count(lattice: str) -> int:
    """Bond directions of the lattice kind: how many couplings J gives one each."""
    return int(_compiled().LATTICES[lattice]["directions"])


def sites(L: int, lattice: str = DEFAULT_LATTICE) -> int:
    """N, the spins of a lattice of L x L cells of that kind (L*L on the square,
    2*L*L on the honeycomb): what every per-site quantity is divided by."""
    return int(L) * int(L) * int(_compiled().LATTICES[lattice]["basis_sites"])


def unit_couplings(J: Couplings) -> bool:
    """Whether every bond has J = 1, the couplings every algorithm runs."""
    return all(j == 1.0 for j in couplings_tuple(J))


def runs_lattice(name: str, lattice: str, J: Couplings) -> bool:
    """Whether the algorithm runs that lattice with those couplings: a kind it
    lists, and any couplings, or J = 1 on the square only (as the engine checks)."""
    info = _compiled().ALGORITHMS[name]
    return lattice in tuple(info["lattices"]) and (
        bool(info["any_couplings"]) or (lattice == DEFAULT_LATTICE and unit_couplings(J)))


def couplings_tuple(J: Couplings) -> Tuple[float, ...]:
    """J as a tuple: one value for every bond, or one per bond direction (also
    from a NumPy array, as a run's results keep it)."""
    values = J.tolist() if hasattr(J, "tolist") else J
    return tuple(float(j) for j in values) if isinstance(values, (tuple, list)) else (float(values),)


@functools.lru_cache(maxsize=None)
def _small_lattice(lattice: str, odd: bool, J: Tuple[float, ...]):
    # Bipartiteness of a torus and the critical temperature depend on the kind,
    # the couplings and the parity of the side only: a small lattice tells both
    # without building a large one's tables.
    return _compiled().Lattice(lattice, 3 if odd else 4, J if len(J) > 1 else J[0])


def bipartite(lattice: str, L: int) -> bool:
    """Whether the L x L torus of that kind splits into two sublattices whose
    bonds all join one to the other (the square for even L, the honeycomb)."""
    return bool(_small_lattice(lattice, L % 2 == 1, (1.0,)).bipartite)


def measures_staggered(lattice: str, L: int, J: Couplings) -> bool:
    """Whether a run of that lattice, side and couplings measures the staggered
    magnetization (its torus bipartite, some coupling antiferromagnetic); the
    others' staggered quantities are NaN."""
    values = couplings_tuple(J)
    return bool(_compiled().measures_staggered(lattice, int(L), values if len(values) > 1 else values[0]))


def k_min_length(L: int, lattice: str = DEFAULT_LATTICE) -> float:
    """|k_min|, the length of the shortest nonzero wave vectors of the L x L
    torus of that kind (Lattice.k_min): those of every torus are the
    reciprocal basis over L, so the small lattice's, scaled by its side over
    L (a power of two, which scales exactly: 2 pi / L on the square)."""
    small = _small_lattice(lattice, False, (1.0,))
    k = math.hypot(*(float(x) for x in small.k_min[0]))
    return k * small.L / int(L)


def bond_count(L: int, lattice: str = DEFAULT_LATTICE) -> int:
    """The bonds of the L x L torus of that kind, N z / 2: the most a series'
    bond sum -sum s_i s_j reaches, and the most of each direction's, over
    the directions, where the couplings differ."""
    return sites(L, lattice) * int(_compiled().LATTICES[lattice]["coordination"]) // 2


def bond_sums_per_direction(J: Couplings) -> bool:
    """Whether a run's series keeps its bond sums per bond direction, shape
    (n, directions), as the engine does where the couplings differ; (n,) over
    every bond where they are one."""
    return len(set(couplings_tuple(J))) > 1


def critical_temperature(lattice: str, J: Couplings) -> float:
    """The infinite lattice's exact T_c with these couplings (0 where none)."""
    return float(_small_lattice(lattice, False, couplings_tuple(J)).critical_temperature)


def algorithm_help() -> str:
    """One line per algorithm: its name and description, for the command's help."""
    return "; ".join(f"{name}: {info['description']}" for name, info in _compiled().ALGORITHMS.items())


def temperature_label(T: float) -> str:
    """Three decimals, as the snapshot directories T_<label> are named."""
    return str(_compiled().temperature_label(float(T)))


def most_energy(L: int, h: float = 0.0, lattice: str = DEFAULT_LATTICE, J: Couplings = 1.0) -> float:
    """The largest |E| of any configuration of that lattice, couplings and field."""
    return float(_compiled().most_energy(int(L), float(h), lattice, J))


def openmp_threads() -> int:
    """OpenMP threads the engine runs on in this process."""
    return int(_compiled().openmp_threads())
