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

from typing import List, Tuple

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
    "even_sides_only",
    "max_side",
    "most_energy",
    "sides_run_by",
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
        return _compiled().Run.from_bytes(self.state).results()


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


def algorithm_help() -> str:
    """One line per algorithm: its name and description, for the command's help."""
    return "; ".join(f"{name}: {info['description']}" for name, info in _compiled().ALGORITHMS.items())


def temperature_label(T: float) -> str:
    """Three decimals, as the snapshot directories T_<label> are named."""
    return str(_compiled().temperature_label(float(T)))


def most_energy(L: int, h: float = 0.0, lattice: str = "square", J=1.0) -> float:
    """The largest |E| of any configuration of that lattice, couplings and field."""
    return float(_compiled().most_energy(int(L), float(h), lattice, J))


def openmp_threads() -> int:
    """OpenMP threads the engine runs on in this process."""
    return int(_compiled().openmp_threads())
