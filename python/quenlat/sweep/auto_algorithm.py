"""--algorithm auto: the engine algorithm each task runs, from its L, T and h.

The choice is the algorithm with the least time to a given error, the
seconds per effectively independent measurement (seconds per unit x 2
tau_int of the slowest of E, |m|, m and m^2), as bench/auto_rule.py measures
it on one thread.  Its table, and so these thresholds, read (T_c =
2.269185, h the field):

* h = 0, T <= T_c: Wolff.  Below T_c a single-spin update (metropolis,
  checkerboard, multispin) does not carry the lattice between the two
  phases: for L >= 16 at T <= 2.0 (L = 32 up to 2.2) its signed <m> stays
  many errors away from the exact 0, no run length mends that, and its
  error bars of the other quantities rest on one phase.  Wolff flips the
  sign freely and at T_c is 1.5 to 2 times faster to a given error than
  multi-spin coding at L = 16 .. 64 (its tau_int about 1 to 2 steps against
  10 to 60 sweeps), and Swendsen-Wang, the other cluster update, is 1.7 to
  2.3 times slower than Wolff everywhere.

* h = 0, T_c < T: Wolff while T <= WOLFF_ABOVE_T_C, multi-spin coding
  above: above T_c the clusters shrink and the single-spin updates
  decorrelate within a few sweeps.  The crossing lies at T = 2.6 to 2.8 for
  L = 16, 2.5 to 2.6 for L = 32 and 64, and stays there for larger L, as
  the correlation length (not L) sets it once L is large.

* h != 0: multi-spin coding at every T.  The field breaks the symmetry:
  there is one phase, the single-spin updates relax within a few sweeps,
  and a Wolff cluster in a field is accepted with the field's Boltzmann
  factor, so that its steps are wasted where the clusters are large.

* Odd L: the multi-spin and checkerboard codings need an even side; random-
  site Metropolis takes their place above WOLFF_ABOVE_T_C and in a field,
  where at odd L it is within ODD_L_NOTE of the best.

The rule is a function of (L, T, h) and of nothing else (not of the number
of threads, the machine or the other tasks), so that a resumed or grown
sweep picks what the first session picked.
"""

from __future__ import annotations

from typing import Tuple

__all__ = ["AUTO_ALGORITHM", "WOLFF_ABOVE_T_C", "algorithm_choices", "choose_algorithm"]

AUTO_ALGORITHM = "auto"
"""The --algorithm that picks an engine algorithm per task; this module loads
without the compiled engine, so that the summary can name it."""

WOLFF_ABOVE_T_C = 2.6
"""At h = 0, Wolff up to this temperature (T_c = 2.269), single-spin multi-spin coding above."""

CLUSTER = "wolff"
"""Near and below T_c at h = 0."""
FAST = "multispin"
"""Where the clusters are small, and in a field; even L only."""
ODD_FALLBACK = "metropolis"
"""FAST's place at odd L."""

ODD_L_NOTE = "a factor 1.5"


def choose_algorithm(L: int, T: float, h: float) -> str:
    """The engine algorithm --algorithm auto runs at (L, T, h)."""
    from .engine import even_sides_only  # the compiled engine's registry

    if h == 0.0 and T <= WOLFF_ABOVE_T_C:
        return CLUSTER
    if even_sides_only(FAST) and L % 2:
        return ODD_FALLBACK
    return FAST


def algorithm_choices() -> Tuple[str, ...]:
    """What --algorithm takes: auto, then the engine's algorithms."""
    from .engine import algorithm_names

    return (AUTO_ALGORITHM, *algorithm_names())
