"""Exact thermal averages of a small periodic lattice by summing over every configuration.

For L = 4 that is 2^16 states: cheap, and an oracle for |m| and m^2, which
the closed-form torus results of kaufman.py do not give, and for everything
in a magnetic field h (E = -sum_<ij> s_i s_j - h sum_i s_i), where there is
no closed form at all.
"""

from __future__ import annotations

from dataclasses import dataclass
from functools import lru_cache

import numpy as np

__all__ = ["EnumeratedLattice", "enumerate_lattice"]

MAX_SITES = 20
"""2^20 configurations is the most we enumerate (L = 4 has 16 sites)."""


@dataclass(frozen=True)
class EnumeratedLattice:
    """Exact averages per site of the L x L torus at T and h (energy total E, m = M / N)."""

    L: int
    T: float
    energy: float
    """<E> / N, E with the field term."""
    specific_heat: float
    """(<E^2> - <E>^2) / (N T^2)."""
    abs_m: float
    """<|m|>."""
    m2: float
    """<m^2>."""
    m4: float
    """<m^4>."""
    h: float = 0.0
    magnetization: float = 0.0
    """<m>, signed: exactly 0 at h = 0 by symmetry."""
    susceptibility: float = 0.0
    """N / T (<m^2> - <|m|>^2), the finite-lattice estimator (quenlat.analysis.quantities)."""
    thermodynamic_susceptibility: float = 0.0
    """N / T (<m^2> - <m>^2) = d<m>/dh."""


@lru_cache(maxsize=4)
def _energy_and_magnetization(L: int):
    """Total energy and magnetization of every configuration, as two integer arrays."""
    N = L * L
    if N > MAX_SITES:
        raise ValueError(f"L = {L} has too many configurations to enumerate")
    codes = np.arange(2 ** N, dtype=np.int64)
    spins = (((codes[:, None] >> np.arange(N)) & 1) * 2 - 1).astype(np.int8).reshape(-1, L, L)
    bonds = spins * np.roll(spins, 1, axis=1) + spins * np.roll(spins, 1, axis=2)
    energy = -bonds.reshape(len(codes), -1).sum(axis=1, dtype=np.int64)
    magnetization = spins.reshape(len(codes), -1).sum(axis=1, dtype=np.int64)
    return energy, magnetization


def enumerate_lattice(L: int, T: float, h: float = 0.0) -> EnumeratedLattice:
    """Exact energy, specific heat, magnetization moments and both susceptibilities of the
    L x L torus (L*L <= 20) at temperature T in the field h."""
    energy, magnetization = _energy_and_magnetization(int(L))
    N = L * L
    h = float(h)
    if h != 0.0:
        # only here: at h = 0 the integer energies stay as they were, and so do the sums
        energy = energy - h * magnetization
    # weights relative to the lowest energy, so that nothing overflows at low T
    w = np.exp(-(energy - energy.min()) / T)
    z = w.sum()
    e1 = np.dot(w, energy) / z
    e2 = np.dot(w, energy.astype(float) ** 2) / z
    m = magnetization / N
    abs_m = np.dot(w, np.abs(m)) / z
    m2 = np.dot(w, m ** 2) / z
    m1 = np.dot(w, m) / z if h != 0.0 else 0.0
    return EnumeratedLattice(
        L=L, T=T,
        energy=float(e1 / N),
        specific_heat=float((e2 - e1 * e1) / (N * T * T)),
        abs_m=float(abs_m),
        m2=float(m2),
        m4=float(np.dot(w, m ** 4) / z),
        h=h,
        magnetization=float(m1),
        susceptibility=float(N / T * (m2 - abs_m * abs_m)),
        thermodynamic_susceptibility=float(N / T * (m2 - m1 * m1)),
    )
