"""Exact results of the infinite lattice (J = 1, k_B = 1, h = 0): Onsager and Yang.

* ``T_C``: critical temperature 2 / ln(1 + sqrt 2).
* :func:`spontaneous_magnetization`: (1 - sinh(2/T)^-4)^(1/8) below T_C, 0 above.
* :func:`onsager_energy`, :func:`onsager_specific_heat`: per site, through the
  complete elliptic integrals K(k) and E(k), computed here with the
  arithmetic-geometric mean.
"""

from __future__ import annotations

import math
from typing import Tuple

from .coupling import COLD_2K, check_temperature, inv_sinh_2k, times_k_squared

__all__ = [
    "T_C",
    "K_C",
    "agm",
    "ellipk",
    "ellipe",
    "spontaneous_magnetization",
    "onsager_energy",
    "onsager_specific_heat",
]

K_C = 0.5 * math.log1p(math.sqrt(2.0))
"""Critical coupling J/T_C = ln(1 + sqrt 2) / 2."""

T_C = 2.0 / math.log1p(math.sqrt(2.0))
"""Critical temperature, about 2.269185314213022."""


# ---------------------------------------------------------------------------
# Complete elliptic integrals
# ---------------------------------------------------------------------------

def agm(a: float, b: float) -> float:
    """Arithmetic-geometric mean of two non-negative numbers."""
    if a < 0 or b < 0:
        raise ValueError("agm needs non-negative arguments")
    for _ in range(60):
        if abs(a - b) <= 4e-16 * max(a, b):
            break
        a, b = 0.5 * (a + b), math.sqrt(a * b)
    return 0.5 * (a + b)


def ellipk(k: float) -> float:
    """Complete elliptic integral of the first kind K(k), modulus k, |k| <= 1.

    K(k) = int_0^{pi/2} dt / sqrt(1 - k^2 sin^2 t) = pi / (2 agm(1, k')).
    Returns +inf at |k| = 1.
    """
    kp2 = (1.0 - k) * (1.0 + k)
    if kp2 < 0:
        raise ValueError("ellipk needs |k| <= 1")
    return _ellipk_from_kprime(math.sqrt(kp2))


def _ellipk_from_kprime(kp: float) -> float:
    if kp == 0.0:
        return math.inf
    return math.pi / (2.0 * agm(1.0, kp))


def ellipe(k: float) -> float:
    """Complete elliptic integral of the second kind E(k), modulus k, |k| <= 1.

    E(k) = int_0^{pi/2} sqrt(1 - k^2 sin^2 t) dt, by the AGM recursion
    E = K (1 - sum_n 2^(n-1) c_n^2) with c_0 = k.
    """
    kp2 = (1.0 - k) * (1.0 + k)
    if kp2 < 0:
        raise ValueError("ellipe needs |k| <= 1")
    if kp2 == 0.0:
        return 1.0
    a, b = 1.0, math.sqrt(kp2)
    total = 0.5 * k * k
    power = 0.5
    # Quadratic convergence: a few steps suffice.  Stop as soon as a and b agree
    # to rounding, since 2^n c_n^2 must not pick up rounding noise times 2^n.
    for _ in range(60):
        if abs(a - b) <= 4e-16 * a:
            break
        c = 0.5 * (a - b)
        a, b = 0.5 * (a + b), math.sqrt(a * b)
        power *= 2.0
        total += power * c * c
    return math.pi / (2.0 * a) * (1.0 - total)


# ---------------------------------------------------------------------------
# Infinite lattice
# ---------------------------------------------------------------------------

def spontaneous_magnetization(T: float) -> float:
    """Spontaneous magnetization per site of the infinite lattice (Yang 1952)."""
    T = check_temperature(T)
    if T >= T_C:
        return 0.0
    K = 1.0 / T
    w = 1.0 / math.sinh(2.0 * K) if 2.0 * K <= COLD_2K else inv_sinh_2k(K)
    return (1.0 - w ** 4) ** 0.125


def _modulus_terms(K: float) -> Tuple[float, float, float, float]:
    """kappa = 2 sinh 2K / cosh^2 2K, its complement kappa' >= 0, tanh 2K, 1/sinh^2 2K."""
    if 2.0 * K <= COLD_2K:
        s = math.sinh(2.0 * K)
        c2 = 1.0 + s * s
        kappa = 2.0 * s / c2
        # 1 - kappa^2 = (1 - s^2)^2 / (1 + s^2)^2, without cancellation.
        kprime = abs(1.0 - s * s) / c2
        return kappa, kprime, math.tanh(2.0 * K), 1.0 / (s * s)
    # cold: the same in w = 1/sinh 2K, since sinh 2K may overflow
    w = inv_sinh_2k(K)
    c2 = 1.0 + w * w
    return 2.0 * w / c2, (1.0 - w * w) / c2, math.tanh(2.0 * K), w * w


def onsager_energy(T: float) -> float:
    """Internal energy per site of the infinite lattice.

    u = -coth 2K [1 + (2/pi) (2 tanh^2 2K - 1) K(kappa)]; u(T_C) = -sqrt 2.
    """
    K = 1.0 / check_temperature(T)
    kappa, kprime, t, _ = _modulus_terms(K)
    coth = 1.0 / t
    pre = 2.0 * t * t - 1.0
    if kprime == 0.0 or pre == 0.0:
        return -coth
    return -coth * (1.0 + (2.0 / math.pi) * pre * _ellipk_from_kprime(kprime))


def onsager_specific_heat(T: float) -> float:
    """Specific heat per site of the infinite lattice (log-divergent at T_C).

    c = -K^2 du/dK with u from :func:`onsager_energy`.  Writing t = tanh 2K,
    s = sinh 2K, q = 2 t^2 - 1 (so that kappa'^2 = q^2) and using
    dK/dk = E/(k k'^2) - K/k:

        du/dK = 2/s^2 + (2/pi) [2 q K1 / s^2 - 8 (1 - t^2) K1 + 2 (E1 - q^2 K1) / t^2]
    """
    K = 1.0 / check_temperature(T)
    kappa, kprime, t, inv_s2 = _modulus_terms(K)
    if kprime == 0.0:
        return math.inf
    k1 = _ellipk_from_kprime(kprime)
    e1 = ellipe(kappa)
    q = 2.0 * t * t - 1.0
    du_dk = 2.0 * inv_s2 + (2.0 / math.pi) * (
        2.0 * q * k1 * inv_s2 - 8.0 * (1.0 - t * t) * k1 + 2.0 * (e1 - q * q * k1) / (t * t)
    )
    return 0.0 - times_k_squared(K, du_dk)  # 0.0 - x: no -0.0
