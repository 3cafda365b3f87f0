"""The lattices' geometry from points in the plane, independently of the
engine's tables: the bonds of a torus are found as the pairs of points one
bond length apart in the infinite lattice, folded onto the torus, and their
direction from the bond's orientation. The engine's neighbour tables are
checked against this, and the exact enumeration sums over these bonds.

A site is numbered (r * L + c) * b + s: basis point s of cell (c, r), b
points a cell, as in the engine. Every bond of the infinite lattice is kept
on the torus, so on a 2 x 2 torus a pair of sites may be joined by two bonds
(the square's right and left neighbour are one site): each adds its coupling
to the energy. L = 1 would bond a site to itself and is refused.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from functools import lru_cache

import numpy as np

__all__ = ["Geometry", "GEOMETRIES", "TorusBond", "torus_sites", "torus_bonds", "site_positions",
           "two_colouring", "couplings_per_direction"]

_R3 = math.sqrt(3.0)


@dataclass(frozen=True)
class Geometry:
    """A lattice of bond length 1: primitive vectors, basis points, bond directions."""

    a1: tuple[float, float]
    a2: tuple[float, float]
    basis: tuple[tuple[float, float], ...]
    directions: tuple[tuple[float, float], ...]
    """Unit vectors of the bond directions, in the order of the couplings; a
    bond counts once, from the end where it points along its direction."""


GEOMETRIES = {
    "square": Geometry((1.0, 0.0), (0.0, 1.0), ((0.0, 0.0),), ((1.0, 0.0), (0.0, 1.0))),
    "triangular": Geometry((1.0, 0.0), (0.5, _R3 / 2), ((0.0, 0.0),),
                           ((1.0, 0.0), (0.5, _R3 / 2), (-0.5, _R3 / 2))),
    # A at the cell's origin, B one bond above it; the directions point from A to B
    "honeycomb": Geometry((_R3, 0.0), (_R3 / 2, 1.5), ((0.0, 0.0), (0.0, 1.0)),
                          ((0.0, 1.0), (-_R3 / 2, -0.5), (_R3 / 2, -0.5))),
}


@dataclass(frozen=True)
class TorusBond:
    i: int
    j: int
    direction: int


def _geometry(kind: str, L: int) -> Geometry:
    if kind not in GEOMETRIES:
        raise ValueError(f"unknown lattice {kind!r}: choose one of {', '.join(GEOMETRIES)}")
    if isinstance(L, bool) or not isinstance(L, int) or L < 2:
        raise ValueError(f"L must be an integer >= 2 (L = 1 bonds a site to itself), got {L!r}")
    return GEOMETRIES[kind]


def torus_sites(kind: str, L: int) -> int:
    return L * L * len(_geometry(kind, L).basis)


def _point(g: Geometry, c: int, r: int, s: int) -> np.ndarray:
    return c * np.array(g.a1) + r * np.array(g.a2) + np.array(g.basis[s])


def site_positions(kind: str, L: int) -> np.ndarray:
    """Positions of the sites in their numbering, N x 2."""
    g = _geometry(kind, L)
    b = len(g.basis)
    return np.array([_point(g, c, r, s) for r in range(L) for c in range(L) for s in range(b)])


@lru_cache(maxsize=32)
def torus_bonds(kind: str, L: int) -> tuple[TorusBond, ...]:
    """Every bond of the torus once, from the end it points away from."""
    g = _geometry(kind, L)
    b = len(g.basis)
    bonds = []
    for r in range(L):
        for c in range(L):
            for s in range(b):
                here = _point(g, c, r, s)
                # the nearest neighbours lie in the cells around (bond length 1 <= |a|)
                for dr in (-1, 0, 1):
                    for dc in (-1, 0, 1):
                        for t in range(b):
                            v = _point(g, c + dc, r + dr, t) - here
                            if not math.isclose(math.hypot(*v), 1.0, rel_tol=1e-9):
                                continue
                            for d, u in enumerate(g.directions):
                                if math.isclose(float(np.dot(v, u)), 1.0, rel_tol=1e-9):
                                    j = (((r + dr) % L) * L + (c + dc) % L) * b + t
                                    bonds.append(TorusBond((r * L + c) * b + s, j, d))
    return tuple(bonds)


def two_colouring(kind: str, L: int) -> np.ndarray | None:
    """+-1 per site with every bond joining opposite signs, or None when the
    torus has none (not bipartite): the sign of the staggered magnetisation."""
    n = torus_sites(kind, L)
    adjacent = [[] for _ in range(n)]
    for bond in torus_bonds(kind, L):
        adjacent[bond.i].append(bond.j)
        adjacent[bond.j].append(bond.i)
    sign = np.zeros(n, dtype=np.int64)
    for start in range(n):
        if sign[start]:
            continue
        sign[start] = 1
        stack = [start]
        while stack:
            i = stack.pop()
            for j in adjacent[i]:
                if sign[j] == sign[i]:
                    return None
                if not sign[j]:
                    sign[j] = -sign[i]
                    stack.append(j)
    return sign


def couplings_per_direction(kind: str, J) -> tuple[float, ...]:
    """J as one float per bond direction: a number for all, or one each."""
    count = len(GEOMETRIES[kind].directions)
    values = tuple(float(j) for j in np.atleast_1d(J))
    if len(values) == 1:
        values *= count
    if len(values) != count:
        raise ValueError(f"the {kind} lattice takes one coupling or {count} (one per bond direction), "
                         f"got {len(values)}")
    return values
