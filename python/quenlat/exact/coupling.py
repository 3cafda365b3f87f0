"""The coupling K = 1/T and the functions of 2K that the exact results share,
written so that they stay finite on a cold lattice, where sinh 2K overflows."""

from __future__ import annotations

import math

__all__ = ["COLD_2K", "check_temperature", "log_sinh_2k", "inv_sinh_2k", "times_k_squared"]


def check_temperature(T: float) -> float:
    T = float(T)
    if not (T > 0.0) or math.isinf(T):
        raise ValueError(f"temperature must be positive and finite, got {T!r}")
    return T


COLD_2K = 4.0
"""Above this 2K (T < 0.5) the scaled variables are used; sinh 2K overflows past 710."""


def log_sinh_2k(K: float) -> float:
    """ln sinh 2K = 2K - ln 2 + ln(1 - e^{-4K}), finite for every K > 0."""
    return 2.0 * K - math.log(2.0) + math.log(-math.expm1(-4.0 * K))


def inv_sinh_2k(K: float) -> float:
    """w = 1 / sinh 2K = 2 e^{-2K} / (1 - e^{-4K}); underflows to 0 instead of overflowing."""
    return 2.0 * math.exp(-2.0 * K) / -math.expm1(-4.0 * K)


def times_k_squared(K: float, value: float) -> float:
    """K^2 * value, 0 for value 0 even where K^2 overflows (T -> 0)."""
    return 0.0 if value == 0.0 else K * (K * value)
