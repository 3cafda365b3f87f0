"""The ground-state entropy of the triangular antiferromagnet (Wannier 1950,
the integral as corrected in 1973):

    S0 / N = (2 / pi) int_0^{pi/3} ln(2 cos w) dw = 0.3230659...
"""

from __future__ import annotations

import math

import numpy as np

__all__ = ["triangular_ground_state_entropy"]


def triangular_ground_state_entropy() -> float:
    """S0 / N of the isotropic triangular antiferromagnet, k_B = 1."""
    # The integrand is analytic on the closed interval (2 cos w >= 1 there), so
    # Gauss-Legendre with 40 nodes is exact to rounding.
    x, w = np.polynomial.legendre.leggauss(40)
    half = math.pi / 6
    value = half * float(np.dot(w, np.log(2.0 * np.cos(half * (x + 1.0)))))
    return 2.0 / math.pi * value
