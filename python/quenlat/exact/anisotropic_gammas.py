"""Kaufman's gamma_l of the square torus with a coupling J1 along the rows and
J2 between them (J1, J2 >= 0, J2 > 0), and their first two derivatives in
beta = 1/T, for quenlat.exact.kaufman.

With K1 = beta J1, K2 = beta J2 and the dual K2* (tanh K2* = e^{-2 K2}),
the row-to-row transfer matrix has, for l = 0 .. 2L-1 and theta = pi l / L,

    cosh g_l = cosh 2K1 cosh 2K2* - sinh 2K1 sinh 2K2* cos theta
             = 1 + 2 sinh^2(delta) + 2 P sin^2(theta / 2),

delta = K1 - K2*, P = sinh 2K1 sinh 2K2* = sinh 2K1 / sinh 2K2; g_0 is the
signed 2 delta, positive below T_c (sinh 2K1 sinh 2K2 > 1).

Two forms, each free of overflow and of cancellation where it is used:

* warm (2 delta <= COLD_2DELTA): eps = cosh g - 1 is a sum of non-negative
  terms, so g = ln(1 + eps + sinh g) is exact to rounding near g = 0 (the
  long waves at T_c), and g'' = (A'' - A g'^2) / sinh g with A = cosh g loses
  only about rounding times (beta J)^2, which stays below 10 here;
* cold (2 delta > COLD_2DELTA, so cosh g > cosh 4): with u = 2K1, v = 2K2*,
  cosh g = e^u F / 2, F = Q- + e^{-2u} Q+, Q-+ = cosh v -+ sinh v cos theta,
  so g = u - ln 2 + ln F + ln(1 + sqrt(1 - z)), z = cosh^-2 g. F, its
  derivatives and z are bounded and the terms of (ln F)'' are both small, so
  E and C keep an absolute error near rounding down to T -> 0, where
  sinh 2K1 itself would overflow.
"""

from __future__ import annotations

import math

from .coupling import inv_sinh_2k

__all__ = ["COLD_2DELTA", "anisotropic_gammas"]

COLD_2DELTA = 4.0
"""Above this 2 delta = 2 (K1 - K2*) the cold form is used; cosh g_l > cosh 4 there."""


def _dual(beta: float, J2: float):
    """v = 2 K2*, dv/dbeta, d2v/dbeta2, w = 1 / sinh 2K2 and coth 2K2."""
    K2 = beta * J2
    q = math.exp(-2.0 * K2)
    v = math.log1p(q) - math.log(-math.expm1(-2.0 * K2))  # 2 artanh e^{-2 K2}
    w = inv_sinh_2k(K2)
    coth = math.sqrt(1.0 + w * w)
    # dK2*/dK2 = -1 / sinh 2K2, so v' = -2 J2 / sinh 2K2, v'' = 4 J2^2 cosh 2K2 / sinh^2 2K2
    return v, -2.0 * J2 * w, 4.0 * J2 * J2 * coth * w, w, coth


def anisotropic_gammas(J1: float, J2: float, beta: float, L: int):
    """g_l, dg_l/dbeta and d2g_l/dbeta2 for l = 0 .. 2L-1, as three lists."""
    K1 = beta * J1
    v, dv, d2v, w, coth = _dual(beta, J2)
    two_delta = 2.0 * K1 - v
    g = [two_delta]
    dg = [2.0 * J1 - dv]
    d2g = [-d2v]
    if two_delta > COLD_2DELTA:
        _cold(J1, K1, v, dv, d2v, L, g, dg, d2g)
    else:
        _warm(J1, J2, K1, two_delta, dv, d2v, w, coth, L, g, dg, d2g)
    return g, dg, d2g


def _warm(J1, J2, K1, two_delta, dv, d2v, w, coth, L, g, dg, d2g):
    s1, c1 = math.sinh(2.0 * K1), math.cosh(2.0 * K1)
    sh2d, ch2d = math.sinh(two_delta), math.cosh(two_delta)
    base = 2.0 * math.sinh(0.5 * two_delta) ** 2  # cosh 2 delta - 1
    # delta' = J1 - v'/2, delta'' = -v''/2
    d1 = J1 - 0.5 * dv
    d2 = -0.5 * d2v
    # P = sinh 2K1 / sinh 2K2, written with w and coth 2K2 (sinh 2K2 may overflow)
    P = s1 * w
    dP = 2.0 * J1 * c1 * w - 2.0 * J2 * P * coth
    d2P = (4.0 * J1 * J1 * P - 4.0 * J1 * J2 * c1 * coth * w
           - 2.0 * J2 * dP * coth + 4.0 * J2 * J2 * P * w * w)
    for l in range(1, 2 * L):
        s2 = 2.0 * math.sin(0.5 * math.pi * l / L) ** 2  # 1 - cos theta
        eps = base + P * s2
        dA = 2.0 * d1 * sh2d + dP * s2
        d2A = 2.0 * d2 * sh2d + 4.0 * d1 * d1 * ch2d + d2P * s2
        sh = math.sqrt(eps * (eps + 2.0))  # sinh g > 0
        g1 = dA / sh
        g.append(math.log1p(eps + sh))
        dg.append(g1)
        d2g.append((d2A - (1.0 + eps) * g1 * g1) / sh)


def _cold(J1, K1, v, dv, d2v, L, g, dg, d2g):
    u = 2.0 * K1
    du = 2.0 * J1
    x2 = math.exp(-2.0 * u)
    ev, shv, chv = math.exp(-v), math.sinh(v), math.cosh(v)
    for l in range(1, 2 * L):
        half = 0.5 * math.pi * l / L
        sin2, cos2 = math.sin(half) ** 2, math.cos(half) ** 2
        # cosh v -+ sinh v cos theta and sinh v -+ cosh v cos theta, without cancellation
        qm, qp = ev + 2.0 * shv * sin2, ev + 2.0 * shv * cos2
        rm, rp = -ev + 2.0 * chv * sin2, -ev + 2.0 * chv * cos2
        dqm, dqp = dv * rm, dv * rp
        d2qm, d2qp = d2v * rm + dv * dv * qm, d2v * rp + dv * dv * qp
        F = qm + x2 * qp
        dF = dqm + x2 * (dqp - 2.0 * du * qp)
        d2F = d2qm + x2 * (d2qp - 4.0 * du * dqp + 4.0 * du * du * qp)
        a = dF / F
        log_a = u - math.log(2.0) + math.log(F)  # ln cosh g
        dlog_a = du + a
        d2log_a = d2F / F - a * a
        # g = ln cosh g + h(z), h(z) = ln(1 + sqrt(1 - z)), z = cosh^-2 g
        z = math.exp(-2.0 * log_a)
        r = math.sqrt(1.0 - z)
        h1 = -1.0 / (2.0 * r * (1.0 + r))
        h2 = -(1.0 + 2.0 * r) / (4.0 * r ** 3 * (1.0 + r) ** 2)
        dz = -2.0 * z * dlog_a
        d2z = 4.0 * z * dlog_a * dlog_a - 2.0 * z * d2log_a
        g.append(log_a + math.log1p(r))
        dg.append(dlog_a + h1 * dz)
        d2g.append(d2log_a + h2 * dz * dz + h1 * d2z)
