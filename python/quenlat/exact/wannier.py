"""The ground-state entropy of the triangular antiferromagnet (Wannier 1950,
the integral as corrected in 1973):

    S0 / N = (2 / pi) int_0^{pi/3} ln(2 cos w) dw = 0.3230659...
"""

from __future__ import annotations

import math

from scipy.integrate import quad

__all__ = ["triangular_ground_state_entropy"]


def triangular_ground_state_entropy() -> float:
    """S0 / N of the isotropic triangular antiferromagnet, k_B = 1."""
    value, _ = quad(lambda w: math.log(2.0 * math.cos(w)), 0.0, math.pi / 3, epsabs=1e-13, epsrel=1e-13)
    return 2.0 / math.pi * value
