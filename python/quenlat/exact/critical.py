"""Exact critical temperatures of the infinite lattices (k_B = 1), couplings
per bond direction, written apart from the engine's (which the tests check
against these):

* square: sinh(2|Jx|/T) sinh(2|Jy|/T) = 1 (Onsager); 2 / ln(1 + sqrt 2) at J = 1.
* triangular: sum over pairs sinh(2|Ji|/T) sinh(2|Jj|/T) = 1 (Houtappel) when
  J1 J2 J3 >= 0; 4 / ln 3 at J = 1. The isotropic antiferromagnet stays
  disordered down to T = 0 (Wannier); other frustrated couplings: NaN.
* honeycomb: sum over pairs tanh(|Ji|/T) tanh(|Jj|/T) = 1; 2 / ln(2 + sqrt 3) at J = 1.

A lattice without frustrated plaquettes (square, honeycomb, the triangular
with J1 J2 J3 > 0) maps onto the ferromagnet of couplings |J| by flipping
the spins of a set of rows or a sublattice, which leaves Z unchanged: the
antiferromagnets' T_c is the ferromagnet's. A zero coupling that leaves
only chains gives T_c = 0.
"""

from __future__ import annotations

import math

from .lattice_geometry import couplings_per_direction

__all__ = ["critical_temperature"]


def _solve(criterion, couplings) -> float:
    """The T where criterion(|J| / T) changes sign: negative at high T, positive below T_c."""
    K = lambda T: [abs(j) / T for j in couplings]  # noqa: E731
    hi = 10.0 * sum(abs(j) for j in couplings)  # every |J| / T <= 0.1: far above T_c
    lo = hi
    while criterion(K(lo)) <= 0.0:
        lo *= 0.5
    # bisection to the last bit: the criterion is monotonic in T, and a
    # root finder of a library would be a dependency for this one line
    while True:
        mid = 0.5 * (lo + hi)
        if not lo < mid < hi:
            return mid
        if criterion(K(mid)) > 0.0:
            lo = mid
        else:
            hi = mid


def _log_sinh(x: float) -> float:
    """ln sinh x for x > 0, finite where sinh x overflows."""
    return x - math.log(2.0) + math.log(-math.expm1(-2.0 * x))


def _pairs(values):
    return [(values[i], values[j]) for i in range(len(values)) for j in range(i + 1, len(values))]


def _square(J) -> float:
    if 0.0 in J:
        return 0.0
    # ln of sinh 2Kx sinh 2Ky, which is 1 at T_c
    return _solve(lambda K: _log_sinh(2 * K[0]) + _log_sinh(2 * K[1]), J)


def _triangular(J) -> float:
    if J[0] * J[1] * J[2] < 0.0:
        return 0.0 if abs(J[0]) == abs(J[1]) == abs(J[2]) else math.nan
    nonzero = [j for j in J if j != 0.0]
    if len(nonzero) < 2:
        return 0.0
    # each product capped at e^700, which cannot overflow; far below T_c only the sign counts
    return _solve(lambda K: sum(math.exp(min(700.0, _log_sinh(2 * a) + _log_sinh(2 * b)))
                                for a, b in _pairs(K)) - 1.0, nonzero)


def _honeycomb(J) -> float:
    if 0.0 in J:
        return 0.0
    return _solve(lambda K: sum(math.tanh(a) * math.tanh(b) for a, b in _pairs(K)) - 1.0, J)


_CRITERIA = {"square": _square, "triangular": _triangular, "honeycomb": _honeycomb}


def critical_temperature(kind: str, J=1.0) -> float:
    """Exact T_c of the infinite lattice for J (one coupling or one per bond
    direction): 0 where it stays disordered at every T > 0, NaN where not known."""
    if kind not in _CRITERIA:
        raise ValueError(f"unknown lattice {kind!r}: choose one of {', '.join(_CRITERIA)}")
    return _CRITERIA[kind](couplings_per_direction(kind, J))
