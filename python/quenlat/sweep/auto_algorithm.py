"""--algorithm auto: the engine algorithm each task runs, from its L, T and h.

The choice is the algorithm with the least time to a given error, the
seconds per effectively independent measurement (seconds per unit x 2
tau_int of the slowest of E, |m|, m and m^2), as bench/auto_rule.py measures
it on one thread.  Its table, and so these thresholds, read (T_c =
2.269185, h the field):

* h = 0, T <= T_c: Wolff (CLUSTER).  Below T_c a single-spin update (metropolis,
  checkerboard, multispin) does not carry the lattice between the two
  phases: for L >= 16 at T <= 2.0 (L = 32 up to 2.2) its signed <m> stays
  many errors away from the exact 0, no run length mends that, and its
  error bars of the other quantities rest on one phase.  Wolff flips the
  sign freely and at T_c is 1.5 to 2 times faster to a given error than
  multi-spin coding at L = 16 .. 64 (its tau_int about 1 to 2 steps against
  10 to 60 sweeps), and Swendsen-Wang, the other cluster update, is 1.7 to
  2.3 times slower than Wolff everywhere.

* h = 0, T_c < T: Wolff while T <= T_c + WOLFF_WIDTH / sqrt(L), multi-spin
  coding above: above T_c the clusters shrink and the single-spin updates
  decorrelate within a few sweeps, the sooner the larger L (their cost per
  site falls with L, Wolff's does not).  The measured crossings lie at
  T = 2.6 to 2.8 for L = 16, 2.5 to 2.6 for L = 32 and 2.4 to 2.5 for
  L = 64; T_c + 1.7 / sqrt(L) gives 2.69, 2.57 and 2.48, and 2.42 at
  L = 128, where Wolff and multi-spin coding were measured within 10% of
  each other at 2.42.

* h != 0: multi-spin coding at every T.  The field breaks the symmetry:
  there is one phase, the single-spin updates relax within a few sweeps,
  and a Wolff cluster in a field is accepted with the field's Boltzmann
  factor, so that its steps are wasted where the clusters are large
  (h = 0.1: Wolff 20 to 10^4 times slower, Swendsen-Wang 2.5 to 25 times,
  checkerboard 1.3 to 2 times, random-site Metropolis 2 to 12 times).

* Odd L: the multi-spin and checkerboard codings need an even side.  At
  h = 0 Wolff takes their place up to ODD_WOLFF_MAX (at L = 33 it is within
  a factor 1.25 of the best up to T = 3, Swendsen-Wang being the best by
  that much above T_c + 1.7 / sqrt(L), while random-site Metropolis is 2.2
  to 28 times slower up to T = 3 and the best at T = 4); random-site
  Metropolis above it and in a field (within a factor 2.5 to 6 of
  multi-spin coding at even L, 2 to 25 times faster than the cluster
  updates there).

The rule is a function of (L, T, h) and of nothing else (not of the number
of threads, the machine or the other tasks), so that a resumed or grown
sweep picks what the first session picked.
"""

from __future__ import annotations

import math
from typing import Tuple

from ..exact.onsager import T_C

__all__ = ["AUTO_ALGORITHM", "ODD_WOLFF_MAX", "WOLFF_WIDTH", "algorithm_choices", "choose_algorithm",
           "wolff_limit"]

AUTO_ALGORITHM = "auto"
"""The --algorithm that picks an engine algorithm per task; this module loads
without the compiled engine, so that the summary can name it."""

WOLFF_WIDTH = 1.7
"""At h = 0 and even L, Wolff up to T_c + WOLFF_WIDTH / sqrt(L)."""
ODD_WOLFF_MAX = 3.5
"""At h = 0 and odd L, Wolff up to this temperature: where its cost and random-site
Metropolis's, measured at L = 33 (T = 3: 1.25 and 2.2 times the best; T = 4:
1.9 and 1), cross on a geometric interpolation."""

CLUSTER = "wolff"
"""Near and below T_c at h = 0."""
FAST = "multispin"
"""Where the clusters are small, and in a field; even L only."""
ODD_FALLBACK = "metropolis"
"""FAST's place at odd L."""


def choose_algorithm(L: int, T: float, h: float) -> str:
    """The engine algorithm --algorithm auto runs at (L, T, h)."""
    from .engine import even_sides_only  # the compiled engine's registry

    odd = even_sides_only(FAST) and L % 2 == 1
    if h == 0.0 and T <= wolff_limit(L, odd):
        return CLUSTER
    return ODD_FALLBACK if odd else FAST


def wolff_limit(L: int, odd: bool) -> float:
    """The highest temperature at which auto runs Wolff at h = 0."""
    return ODD_WOLFF_MAX if odd else T_C + WOLFF_WIDTH / math.sqrt(L)


def algorithm_choices() -> Tuple[str, ...]:
    """What --algorithm takes: auto, then the engine's algorithms."""
    from .engine import algorithm_names

    return (AUTO_ALGORITHM, *algorithm_names())
