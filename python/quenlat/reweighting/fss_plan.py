"""How `quenlat fss` places its runs: temperatures, lengths and algorithm for
a time budget, from a short coarse pass around the lattice's T_c.

1. The coarse pass: the two smallest sizes on a wide grid (COARSE_WINDOW
   times the lattice's exact T_c, spaced so that the larger one's
   histograms overlap), a tenth of the budget; its reweighted U crossing T*
   is where the main pass looks, and its energy fluctuations say how wide
   each run's histogram will be.  Nothing else uses the exact T_c.
2. One run's energy histogram reaches about one standard deviation of E,
   a shift of beta by 1 / sigma_E = 1 / (T sqrt(N C)).  Each size's runs are
   spaced by SPACING of that width in T, dT(L) = SPACING T^2 / (T sqrt(N C)),
   which shrinks like L^-1 (= L^(-1/nu)), from T* - BELOW dT to
   T* + ABOVE dT: the peaks of C and chi of the small sizes lie above T_c.
   C at L is estimated from the coarse pass as C(L) = C(L0) + ln(L / L0) / 2,
   its logarithmic growth near T_c (Ferdinand and Fisher's 0.49 ln L): a
   guess of the width only, which no result depends on.
3. The rest of the budget is shared equally in time between the sizes not
   yet run; the steps of a size are planned from the time per site update
   last measured, and `quenlat fss` runs a part of them first and grows the
   sweep to fill the size's share at the speed that part took.  The runs
   are Wolff clusters (quenlat.cli.fss_study.STUDY_ALGORITHMS), which flip
   about N spins a step near T_c; a step costs N site updates (N = L^2, or
   2 L^2 on the honeycomb).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Dict, List, Sequence

import numpy as np

from ..sweep.engine import DEFAULT_LATTICE, sites

__all__ = ["COARSE_WINDOW", "coarse_temperatures", "COARSE_SHARE", "SPACING", "BELOW", "ABOVE", "SizePlan",
           "plan_sizes", "temperatures_for"]

COARSE_WINDOW = (0.88, 1.15)
"""Where the coarse pass looks for the crossing, in units of the lattice's
exact T_c: about 2.0 .. 2.6 on the square, wide enough for the crossings of
small sizes, which lie off T_c by corrections to scaling, and for the
specific heat around them."""
COARSE_SHARE = 0.1
SPACING = 1.0
BELOW = 2
ABOVE = 3
MIN_STEPS = 200


@dataclass(frozen=True)
class SizePlan:
    L: int
    temps: List[float]
    steps: int


def coarse_temperatures(L: int, T_c: float, lattice: str = DEFAULT_LATTICE) -> List[float]:
    """The coarse pass's grid over COARSE_WINDOW around T_c, spaced by
    SPACING histogram widths of size L (C taken as 1 for the guess), so that
    its runs overlap."""
    lo, hi = (f * T_c for f in COARSE_WINDOW)
    width = SPACING * lo / math.sqrt(sites(L, lattice))
    n = max(3, int(math.ceil((hi - lo) / width)) + 1)
    return [round(float(t), 6) for t in np.linspace(lo, hi, n)]


def temperatures_for(L: int, T_star: float, C: float, lattice: str = DEFAULT_LATTICE) -> List[float]:
    """The temperatures of size L around T*: BELOW + ABOVE + 1 of them, dT(L) apart."""
    width = SPACING * T_star / (math.sqrt(sites(L, lattice)) * math.sqrt(max(C, 0.1)))
    return [round(T_star + k * width, 6) for k in range(-BELOW, ABOVE + 1)]


def plan_sizes(sizes: Sequence[int], T_star: float, C_coarse: Dict[int, float], seconds: float,
               seconds_per_update: float, replicas: int, workers: int,
               lattice: str = DEFAULT_LATTICE) -> List[SizePlan]:
    """Every size's temperatures and steps for `seconds` of wall time over
    `workers` processes and threads, one step costing N site updates."""
    L0, C0 = max(C_coarse.items())  # the largest coarse size's C
    plans = []
    per_size = seconds / len(sizes)
    for L in sizes:
        C = C0 + 0.5 * math.log(L / L0)
        temps = temperatures_for(L, T_star, C, lattice)
        tasks = len(temps) * replicas
        steps = per_size * workers / (tasks * sites(L, lattice) * seconds_per_update)
        plans.append(SizePlan(L=L, temps=temps, steps=max(MIN_STEPS, int(steps))))
    return plans


def coarse_specific_heat(curves, T_star: float) -> Dict[int, float]:
    """C of each coarse size at T*, from its reweighted curve (the nearest covered point)."""
    out = {}
    for L, c in curves.items():
        ok = np.flatnonzero(c.valid)
        if len(ok):
            k = ok[np.argmin(np.abs(c.temps[ok] - T_star))]
            out[L] = float(c.mean["specific_heat"][k])
    return out
