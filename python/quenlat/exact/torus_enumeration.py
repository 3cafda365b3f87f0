"""Exact thermal averages of small tori of every lattice, by summing over all
2^N configurations, with a coupling per bond direction and a field h:

    E = -sum_d J_d sum_{<ij> in d} s_i s_j - h sum_i s_i.

The bonds come from quenlat.exact.lattice_geometry (points in the plane), not
from the engine. Every configuration is a bit pattern (bit i up = spin i
+1); the sums run as numpy operations on all of them at once, a few
milliseconds per bond for the 2^18 states of the 18-site honeycomb torus.
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import lru_cache
from typing import Optional

import numpy as np

from .coupling import check_temperature
from .lattice_geometry import couplings_per_direction, torus_bonds, torus_sites, two_colouring

__all__ = ["EnumeratedTorus", "enumerate_torus", "ground_states", "MAX_SITES"]

MAX_SITES = 20
"""2^20 configurations is the most we enumerate."""


@dataclass(frozen=True)
class EnumeratedTorus:
    """Exact averages per site of one torus at T, J and h (m = M / N)."""

    kind: str
    L: int
    T: float
    J: tuple[float, ...]
    h: float
    sites: int
    energy: float
    """<E> / N."""
    specific_heat: float
    """(<E^2> - <E>^2) / (N T^2)."""
    magnetization: float
    """<m>."""
    abs_m: float
    """<|m|>."""
    m2: float
    """<m^2>."""
    susceptibility: float
    """N / T (<m^2> - <|m|>^2), the finite-lattice estimator."""
    thermodynamic_susceptibility: float
    """N / T (<m^2> - <m>^2) = d<m>/dh."""
    staggered_abs_m: Optional[float]
    """<|m_s|>, m_s = sum_i e_i s_i / N with e = +-1 on the two sublattices; None if not bipartite."""
    staggered_m2: Optional[float]
    """<m_s^2>; None if not bipartite."""


@lru_cache(maxsize=4)
def _sums(kind: str, L: int):
    """Per configuration: the bond sum of each direction, M and the staggered M (or None)."""
    n = torus_sites(kind, L)
    if n > MAX_SITES:
        raise ValueError(f"the {kind} torus of L = {L} has {n} sites: at most {MAX_SITES} can be enumerated")
    codes = np.arange(1 << n, dtype=np.int64)
    bonds = torus_bonds(kind, L)
    directions = 1 + max(bond.direction for bond in bonds)
    # s_i s_j = 1 - 2 (bit_i xor bit_j), summed bond by bond
    unlike = np.zeros((directions, codes.size), dtype=np.int64)
    for bond in bonds:
        unlike[bond.direction] += ((codes >> bond.i) ^ (codes >> bond.j)) & 1
    counts = np.bincount([bond.direction for bond in bonds], minlength=directions)
    bond_sums = counts[:, None] - 2 * unlike
    M = 2 * np.bitwise_count(codes).astype(np.int64) - n
    sign = two_colouring(kind, L)
    staggered = None
    if sign is not None:
        up_mask = int(sum(1 << i for i in range(n) if sign[i] > 0))
        up_sites = int((sign > 0).sum())
        # spins +1 on the + sublattice count +1, on the - sublattice -1
        staggered = (2 * np.bitwise_count(codes & up_mask).astype(np.int64) - up_sites) \
            - (2 * np.bitwise_count(codes & ~up_mask).astype(np.int64) - (n - up_sites))
    return bond_sums, M, staggered


def enumerate_torus(kind: str, L: int, T: float, J=1.0, h: float = 0.0) -> EnumeratedTorus:
    """Exact energy, specific heat, magnetisation moments, susceptibilities and
    (on bipartite tori) staggered magnetisation of a torus with at most
    MAX_SITES sites. J: one coupling, or one per bond direction."""
    T = check_temperature(T)
    Js = couplings_per_direction(kind, J)
    bond_sums, M, staggered = _sums(kind, L)
    n = torus_sites(kind, L)
    h = float(h)
    energy = -(np.asarray(Js) @ bond_sums) - h * M
    # weights relative to the lowest energy, so that nothing overflows at low T
    w = np.exp(-(energy - energy.min()) / T)
    w /= w.sum()
    e1 = w @ energy
    e2 = w @ (energy - e1) ** 2  # variances centred: no cancellation of <E^2> - <E>^2
    m = M / n
    m1, abs_m, m2 = w @ m, w @ np.abs(m), w @ m ** 2
    stag_abs = stag_m2 = None
    if staggered is not None:
        ms = staggered / n
        stag_abs, stag_m2 = float(w @ np.abs(ms)), float(w @ ms ** 2)
    return EnumeratedTorus(
        kind=kind, L=L, T=T, J=Js, h=h, sites=n,
        energy=float(e1 / n),
        specific_heat=float(e2 / (n * T * T)),
        magnetization=float(m1),
        abs_m=float(abs_m),
        m2=float(m2),
        susceptibility=float(n / T * (w @ (np.abs(m) - abs_m) ** 2)),
        thermodynamic_susceptibility=float(n / T * w @ (m - m1) ** 2),
        staggered_abs_m=stag_abs,
        staggered_m2=stag_m2,
    )


def ground_states(kind: str, L: int, J=1.0, h: float = 0.0) -> tuple[float, int]:
    """The lowest energy per site and the number of configurations that have it."""
    Js = couplings_per_direction(kind, J)
    bond_sums, M, _ = _sums(kind, L)
    energy = -(np.asarray(Js) @ bond_sums) - float(h) * M
    lowest = energy.min()
    # integer couplings give integer energies; otherwise equal up to rounding
    count = int(np.count_nonzero(np.isclose(energy, lowest, rtol=0.0, atol=1e-9 * max(1.0, abs(lowest)))))
    return float(lowest / torus_sites(kind, L)), count
