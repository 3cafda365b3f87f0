"""--algorithm auto: the engine algorithm each task runs, from its L, T and h.

The choice is the algorithm with the least time to a given error, the
seconds per effectively independent measurement (seconds per unit x 2
tau_int of the slowest of E, |m|, m and m^2), as bench/auto_rule.py measures
it on one thread.  Its table, and so these thresholds, read (T_c =
2.269185, h the field):

* h = 0, T <= T_c: Wolff (CLUSTER).  Below T_c a single-spin update
  (metropolis, checkerboard, multispin) does not carry the lattice between
  the two phases: at L = 16 .. 64 and T <= 2.0 (L = 32 and 64 up to 2.2,
  L = 64 at T_c) its signed <m> stays many errors away from the exact 0,
  no run length mends that, and the error bars of the other quantities
  rest on one phase.  Wolff flips the sign freely; at T_c its tau_int is
  1.3, 1.9, 2.7 steps at L = 16, 32, 64, and it is 2.1 and 1.9 times faster
  to a given error than multi-spin coding at L = 16 and 32 (tau_int 10 and
  34 sweeps) and 1.5 to 3.9 times faster than Swendsen-Wang below T_c.

* h = 0, T_c < T: Wolff while T <= T_c + WOLFF_WIDTH / L^WOLFF_POWER,
  multi-spin coding above: above T_c the clusters shrink and the
  single-spin updates decorrelate within a few sweeps, the sooner the
  larger L.  The measured crossings, interpolated on the grid of T, lie
  near T = 2.62 for L = 16, 2.51 for L = 32, 2.41 for L = 64 and 2.36 for
  L = 128; T_c + 1.85 / L^0.6 gives 2.62, 2.50, 2.42 and 2.37.  Near the
  boundary the two are within 15% of each other.

* h != 0: multi-spin coding at every T.  The field breaks the symmetry:
  there is one phase, the single-spin updates relax within a few sweeps,
  and a Wolff cluster in a field is accepted with the field's Boltzmann
  factor, so that its steps are wasted where the clusters are large.  At
  h = 0.1, L = 16 .. 64, T = 1.5 .. 4 multi-spin coding is the best or
  within 1.6 of it; Wolff is 3 to 10^5 times slower, Swendsen-Wang 2.5 to
  90, random-site Metropolis 2 to 60, checkerboard 1 to 5.

* Up to L = PACKED_MAX_L, multi-spin coding with packed tasks (PACKED) in
  place of FAST: the same updates, and the sweep packs its tasks of one
  side into the bits of one lattice.

* Odd L: the multi-spin and checkerboard codings need an even side.  At
  h = 0 Wolff takes their place up to ODD_WOLFF_MAX: at L = 33 it is the
  best up to T = 2.4 and within 1.25 of the best (Swendsen-Wang) up to
  T = 3, while random-site Metropolis is stuck below T_c and 2.2 to 28
  times slower up to T = 3, and the best at T = 4, where Wolff is 1.9 times
  slower.  Random-site Metropolis above ODD_WOLFF_MAX and in a field: at
  L = 33, h = 0.1 the best or within 1.5 of it up to T = 2.8 (2.7 at T = 3,
  1.1 at T = 4), where Wolff is 3 to 1100 times slower.

* Above the largest side of the other algorithms, only multi-spin
  coding (one bit per spin) runs: it is picked there at every T.

Below L = 16 the grid was not measured: there a call's fixed cost weighs
on every algorithm, and a pick may be up to about 2 times slower than the
best (L = 8, T = 3 to 3.6), on runs that take seconds.

* Other lattices and couplings: only the algorithms that run them
  (ALGORITHMS[name]["lattices"] and ["any_couplings"]) are candidates, each
  role taken by the first of its list that runs the task (CLUSTERS, then
  SINGLE_SPIN), and the temperatures above scale with the lattice's own
  exact T_c (they are the square's with J = 1 exactly).  Where no
  multi-spin or checkerboard coding runs, Wolff's competitor is random-site
  Metropolis, as at odd L, and the odd-L bound applies.  Never a cluster
  algorithm where the couplings are frustrated: an antiferromagnetic bond
  on a torus that is not bipartite (the triangular lattice, the square of
  odd side) leaves bonds that no configuration satisfies; the clusters then
  grow across the whole lattice at any temperature and a step flips nearly
  everything (or, in Swendsen-Wang, little that matters), and there is no
  transition (T_c = 0) for them to be fast near.

The rule is a function of (L, T, h, lattice, J) and of nothing else (not of the number
of threads, the machine or the other tasks), so that a resumed or grown
sweep picks what the first session picked.
"""

from __future__ import annotations

from typing import Optional, Tuple

from ..exact.onsager import T_C
from .engine import (DEFAULT_LATTICE, Couplings, algorithm_names, bipartite, couplings_tuple,
                     critical_temperature, runs_lattice, sides_run_by)

__all__ = ["AUTO_ALGORITHM", "CLUSTERS", "ODD_WOLFF_MAX", "PACKED_MAX_L", "SINGLE_SPIN", "WOLFF_POWER",
           "WOLFF_WIDTH", "algorithm_choices", "choose_algorithm", "frustrated", "wolff_limit"]

AUTO_ALGORITHM = "auto"
"""The --algorithm that picks an engine algorithm per task; this module loads
without the compiled engine, so that the summary can name it."""

WOLFF_WIDTH = 1.85
WOLFF_POWER = 0.6
"""At h = 0 and even L, Wolff up to T_c + WOLFF_WIDTH / L^WOLFF_POWER (a fit to
the measured crossings at L = 16 .. 128)."""
ODD_WOLFF_MAX = 3.5
"""At h = 0 and odd L, Wolff up to this temperature: where its cost and random-site
Metropolis's, measured at L = 33 (T = 3: 1.25 and 2.2 times the best; T = 4:
1.9 and 1), cross on a geometric interpolation."""

CLUSTER = "wolff-philox"
"""Near and below T_c at h = 0: Wolff clusters on the counter-based stream,
the same updates as `wolff` (so the same tau) in about half its time; the
thresholds below were measured with `wolff`, so they leave Wolff a little
less room than it would win."""
FAST = "multispin"
"""Where the clusters are small, and in a field; even L only."""
PACKED = "multispin-packed"
PACKED_MAX_L = 32
"""FAST's place up to this L: the same updates, and a sweep packs its tasks
of one side into one lattice. bench/packed_sweep.py, 16 tasks on one thread,
measured every sweep as a command-line sweep measures (every 20th): it is
3.3 (6.2), 2.5 (6.3), 1.7 (2.9), 1.02 (1.26) times as fast as multispin at
L = 4, 8, 16, 32, and 0.90 (0.68), 0.79 (0.47) at L = 64, 128."""
ODD_FALLBACK = "metropolis"
"""FAST's place at odd L."""


CLUSTERS = (CLUSTER, "wolff", "swendsen-wang")
"""The cluster role, in order of preference: the same Wolff updates on the
counter-based stream first, then on the run's own stream, then Swendsen-Wang
(1.5 to 3.9 times slower than Wolff below T_c)."""
CODINGS = (PACKED, FAST, "checkerboard")
"""The single-spin updates that beat random-site Metropolis where they run
(in a field checkerboard is 1 to 5 times slower than multi-spin coding,
Metropolis 2 to 60)."""
SINGLE_SPIN = CODINGS + (ODD_FALLBACK,)
"""The single-spin role, in order of preference (PACKED up to PACKED_MAX_L only)."""


def frustrated(lattice: str, L: int, J: Couplings) -> bool:
    """Whether some bonds of the L x L torus cannot all be satisfied at once:
    an antiferromagnetic coupling on a torus that is not bipartite.  On a
    bipartite one, flipping one sublattice maps J < 0 onto J > 0."""
    return any(j < 0.0 for j in couplings_tuple(J)) and not bipartite(lattice, L)


def choose_algorithm(L: int, T: float, h: float, lattice: str = DEFAULT_LATTICE,
                     J: Couplings = 1.0) -> Optional[str]:
    """The engine algorithm --algorithm auto runs at (L, T, h) on that lattice
    with those couplings; None where no algorithm runs them."""
    able = [a for a in sides_run_by(L) if runs_lattice(a, lattice, J)]
    singles = [a for a in SINGLE_SPIN if a in able and (a != PACKED or L <= PACKED_MAX_L)]
    clusters = [] if frustrated(lattice, L, J) else [a for a in CLUSTERS if a in able]
    coded = any(a in CODINGS for a in singles)
    if clusters and h == 0.0 and T <= wolff_limit(L, not coded, _t_c_ratio(lattice, J)):
        return clusters[0]
    if singles:
        return singles[0]
    return clusters[0] if clusters else None


def _t_c_ratio(lattice: str, J: Couplings) -> float:
    """The lattice's T_c over the square's with J = 1, where the thresholds
    were measured: exactly 1 there, as both come from the engine."""
    return critical_temperature(lattice, J) / critical_temperature(DEFAULT_LATTICE, 1.0)


def wolff_limit(L: int, odd: bool, scale: float = 1.0) -> float:
    """The highest temperature at which auto runs Wolff at h = 0, on a lattice
    whose T_c is scale times the square's; odd: against random-site
    Metropolis (no multi-spin or checkerboard coding runs the task)."""
    return scale * (ODD_WOLFF_MAX if odd else T_C + WOLFF_WIDTH / L ** WOLFF_POWER)


def algorithm_choices() -> Tuple[str, ...]:
    """What --algorithm takes: auto, then the engine's algorithms."""
    return (AUTO_ALGORITHM, *algorithm_names())
