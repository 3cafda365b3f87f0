"""Exact results of the finite L x L periodic lattice (k_B = 1, h = 0), with
a coupling Jx on the horizontal and Jy on the vertical bonds.

Isotropic lattice (Jx = Jy = J, K = J / T): Kaufman 1949, in the form of
Ferdinand and Fisher 1969:

    Z = 1/2 (2 sinh 2K)^(N/2) (Z1 + Z2 + Z3 + Z4),   N = L*L,
    Z1 = prod_{r=0}^{L-1} 2 cosh(L g_{2r+1} / 2)
    Z2 = prod_{r=0}^{L-1} 2 sinh(L g_{2r+1} / 2)
    Z3 = prod_{r=0}^{L-1} 2 cosh(L g_{2r} / 2)
    Z4 = prod_{r=0}^{L-1} 2 sinh(L g_{2r} / 2)

with cosh g_l = cosh 2K coth 2K - cos(pi l / L) for l >= 1 (g_l > 0) and the
signed g_0 = 2K + ln tanh K, which changes sign at T_C.  Above T_C the last
product is therefore negative.

Anisotropic lattice: Kaufman 1949 (Phys. Rev. 76, 1232) keeps the two
couplings apart throughout.  Her row-to-row transfer matrix is
V = V2^(1/2) V1 V2^(1/2), with V1 = (2 sinh 2K2)^(L/2) exp(K2* sum sigma^x)
from the bonds between rows (e^{K s s'} = (2 sinh 2K)^(1/2) e^{K* sigma^x})
and V2 = exp(K1 sum sigma^z sigma^z) from those along a row; its spinor
rotations have the angles g_l below (Onsager 1944 for the infinite lattice):

    Z = 1/2 (2 sinh 2K2)^(N/2) (Z1 + Z2 + Z3 + Z4),  K1 = Jx / T, K2 = Jy / T,
    cosh g_l = cosh 2K1 cosh 2K2* - sinh 2K1 sinh 2K2* cos(pi l / L),
    g_0 = 2 (K1 - K2*),  tanh K2* = e^{-2 K2},

which is the isotropic form at K1 = K2 (sinh 2K sinh 2K* = 1).  The L x L
torus is symmetric under transposition, so the smaller |J| is taken along
the rows (a zero coupling is then K1 = 0: decoupled rings, and K2 > 0).  A
negative coupling becomes positive by flipping the spins of every other
column (row), which leaves Z, E and C as they are; on an odd L that flip
does not close around the torus, and a negative coupling is refused.  The
g_l and their derivatives in beta = 1/T are in quenlat.exact.anisotropic_gammas;
Jx = Jy keeps the isotropic code below, so its numbers do not change.

:func:`finite_lattice` evaluates ln Z and its first two K derivatives
analytically: every factor is kept as exp(|x|) times a bounded number, the
four products are combined with a signed log-sum-exp, and the second
derivative is formed from log-derivatives relative to the dominant term so
that nothing of order N^2 cancels.  The factor 2 sinh(L g_0 / 2), which
vanishes at T_C, is carried through the product rule directly instead of
through its (divergent) log-derivative.

Cold lattices.  sinh 2K and cosh 2K overflow a double once 2K > 710 (T below
about 0.0028), and long before that g_l'' is a small difference of numbers of
size sinh 2K.  For 2K > COLD_2K (T < 0.5) the code therefore works with
ln sinh 2K and w = 1/sinh 2K, which are representable for every T > 0:
divided by sinh 2K, cosh g_l = a_l = 1 - w cos(pi l / L) + w^2, so
g_l = ln sinh 2K + ln(a_l + sqrt(a_l^2 - w^2)), and g_l'' becomes a
polynomial in w whose leading powers of sinh 2K have cancelled analytically.
E/N and C are finite for any T > 0 and tend to -2 and 0 as T -> 0, with an
absolute error of order 1e-14 (a specific heat far below that may come out
as a tiny number of either sign).  Only when 2 N K = 2 N / T overflows is
ln Z not a double; then ln Z = inf and the ground-state values E/N = -2,
C = 0 are returned, which is what they are to double precision.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, replace
from typing import Sequence, Tuple

from .anisotropic_gammas import anisotropic_gammas
from .coupling import COLD_2K, check_temperature, inv_sinh_2k, log_sinh_2k, times_k_squared
from .lattice_geometry import couplings_per_direction

__all__ = [
    "FiniteLattice",
    "finite_lattice",
    "finite_energy",
    "finite_specific_heat",
    "finite_log_z",
]


@dataclass(frozen=True)
class FiniteLattice:
    """Exact thermodynamics of the L x L periodic lattice at one temperature."""

    L: int
    T: float
    log_z: float
    """ln Z."""
    energy: float
    """<E> / N, energy per site."""
    specific_heat: float
    """(<E^2> - <E>^2) / (N T^2), specific heat per site."""
    free_energy: float
    """-T ln Z / N, free energy per site."""
    J: Tuple[float, float] = (1.0, 1.0)
    """(Jx, Jy), the couplings of the horizontal and the vertical bonds."""


def _scaled_cosh(x: float) -> Tuple[float, float]:
    """(exponent, mantissa) with 2 cosh x = exp(exponent) * mantissa."""
    ax = abs(x)
    return ax, 1.0 + math.exp(-2.0 * ax)


def _scaled_sinh(x: float) -> Tuple[float, float]:
    """(exponent, mantissa) with 2 sinh x = exp(exponent) * mantissa (signed)."""
    ax = abs(x)
    return ax, math.copysign(-math.expm1(-2.0 * ax), x)


def _gammas(K: float, L: int):
    """g_l, dg_l/dK and d2g_l/dK2 for l = 0 .. 2L-1, as three lists."""
    if 2.0 * K > COLD_2K:
        return _gammas_cold(K, L)
    s = math.sinh(2.0 * K)
    ch = math.cosh(2.0 * K)
    # c(K) = cosh 2K coth 2K and its K derivatives; c - 2 = (s - 1)^2 / s >= 0.
    cm2 = (s - 1.0) ** 2 / s
    dc = 2.0 * ch * (s * s - 1.0) / (s * s)
    d2c = 4.0 * s - 4.0 / s + 8.0 * ch * ch / s ** 3
    g, dg, d2g = [], [], []
    for l in range(2 * L):
        if l == 0:
            # Signed: positive below T_C, negative above.  |g_0| = arccosh(c - 1).
            eps = cm2
            mag = math.log1p(eps + math.sqrt(eps * (eps + 2.0)))
            g.append(math.copysign(mag, s - 1.0) if s != 1.0 else 0.0)
            dg.append(2.0 + 2.0 / s)
            d2g.append(-4.0 * ch / (s * s))
            continue
        # cosh g - 1 = (c - 2) + (1 - cos(pi l / L)) = (c - 2) + 2 sin^2(pi l / 2L)
        eps = cm2 + 2.0 * math.sin(0.5 * math.pi * l / L) ** 2
        sh = math.sqrt(eps * (eps + 2.0))  # sinh g > 0
        gl = math.log1p(eps + sh)
        d1 = dc / sh
        g.append(gl)
        dg.append(d1)
        d2g.append((d2c - (1.0 + eps) * d1 * d1) / sh)
    return g, dg, d2g


def _gammas_cold(K: float, L: int):
    """_gammas well below T_C, in w = 1/sinh 2K, so that nothing overflows or cancels.

    Divided by sinh 2K, cosh g_l is a_l = 1 - gamma w + w^2 (gamma = cos(pi l / L))
    and sinh g_l is sqrt(D) with D = (a_l - w)(a_l + w).  The second derivative
    (c'' (cosh^2 g - 1) - cosh g c'^2) / sinh^3 g loses its leading powers of
    sinh 2K analytically, leaving 4 p(w) / D^(3/2) with the polynomial p below,
    accurate to rounding relative to itself however small w is.
    """
    log_s = log_sinh_2k(K)
    w = inv_sinh_2k(K)
    coth = math.sqrt(1.0 + w * w)
    dc = 2.0 * coth * (1.0 - w * w)  # c'(K) / sinh 2K
    # g_0 = 2K + ln tanh K, with ln tanh K = ln(1 - e^{-2K}) - ln(1 + e^{-2K})
    q = math.exp(-2.0 * K)
    g = [2.0 * K + math.log1p(-q) - math.log1p(q)]
    dg = [2.0 + 2.0 * w]
    d2g = [-4.0 * coth * w]
    for l in range(1, 2 * L):
        gam = math.cos(math.pi * l / L)
        a = 1.0 - gam * w + w * w
        D = (a - w) * (a + w)
        sh = math.sqrt(D)
        p = w * (-gam + w * ((gam * gam + 2.0) + w * (-5.0 * gam + w * (
            (gam * gam + 6.0) + w * (-7.0 * gam + w * ((2.0 * gam * gam + 3.0) + w * (
                -3.0 * gam + w)))))))
        g.append(log_s + math.log(a + sh))
        dg.append(dc / sh)
        d2g.append(4.0 * p / (D * sh))
    return g, dg, d2g


def _product_term(xs: Sequence[float], dxs: Sequence[float], d2xs: Sequence[float],
                  use_sinh: bool):
    """ln|P|, sign, dlnP, d2lnP for P = prod 2 f(x_r), f = cosh or sinh.

    All x_r here must be bounded away from 0 when f = sinh (the vanishing
    factor is handled by the caller).
    """
    log_abs = 0.0
    sign = 1.0
    d1 = 0.0
    d2 = 0.0
    for x, dx, d2x in zip(xs, dxs, d2xs):
        if use_sinh:
            e, m = _scaled_sinh(x)
            # g = coth x,  g' = -1/sinh^2 x
            th = math.tanh(x)
            g = 1.0 / th
            gp = -(g * g - 1.0)
        else:
            e, m = _scaled_cosh(x)
            g = math.tanh(x)
            gp = 1.0 - g * g
        log_abs += e + math.log(abs(m))
        if m < 0:
            sign = -sign
        d1 += dx * g
        d2 += d2x * g + dx * dx * gp
    return log_abs, sign, d1, d2


def _sum_of_products(L: int, T: float, g, dg, d2g):
    """(top, ln S, d ln S, d2 ln S) with Z1 + Z2 + Z3 + Z4 = e^top S, from the
    g_l and their first two derivatives in one variable (K or beta)."""
    half = 0.5 * L
    # x_l = L g_l / 2 and its derivatives
    x = [half * v for v in g]
    dx = [half * v for v in dg]
    d2x = [half * v for v in d2g]
    odd = slice(1, 2 * L, 2)
    even_rest = slice(2, 2 * L, 2)

    # Each term is described by (log scale, z, z', z'') meaning
    #   Z_i = e^scale * z,  dZ_i/dK = e^scale * z',  d2Z_i/dK2 = e^scale * z''
    # where z' and z'' are taken relative to a common reference slope 'ref'
    # (i.e. they are the derivatives of Z_i e^{-ref K}); set below.
    terms_log = []  # (log|Z_i| or log scale, sign, dlnZ_i, d2lnZ_i) for 1..3
    terms_log.append(_product_term(x[odd], dx[odd], d2x[odd], False))
    terms_log.append(_product_term(x[odd], dx[odd], d2x[odd], True))
    terms_log.append(_product_term(x[0::2], dx[0::2], d2x[0::2], False))
    # Z4 = F0 * R with F0 = 2 sinh(x_0) (may vanish) and R the remaining sinh factors
    if L > 1:
        rest = _product_term(x[even_rest], dx[even_rest], d2x[even_rest], True)
    else:
        rest = (0.0, 1.0, 0.0, 0.0)
    e0, f0 = _scaled_sinh(x[0])
    f0c = _scaled_cosh(x[0])[1]
    # F0 = e^{e0} f0, F0' = e^{e0} f0c dx0, F0'' = e^{e0} (f0 dx0^2 + f0c d2x0)
    F0 = f0
    F0p = f0c * dx[0]
    F0pp = f0 * dx[0] ** 2 + f0c * d2x[0]
    z4_scale = rest[0] + e0
    z4_sign = rest[1]

    ref = terms_log[0][2]  # log-derivative of the dominant Z1
    scales = [t[0] for t in terms_log] + [z4_scale]
    top = max(scales)
    z = []
    zp = []
    zpp = []
    for log_abs, sign, d1, d2 in terms_log:
        w = sign * math.exp(log_abs - top)
        a = d1 - ref
        z.append(w)
        zp.append(w * a)
        zpp.append(w * (a * a + d2))
    w4 = z4_sign * math.exp(z4_scale - top)
    aR = rest[2] - ref
    bR = rest[3]
    z.append(w4 * F0)
    zp.append(w4 * (F0p + F0 * aR))
    zpp.append(w4 * (F0pp + 2.0 * F0p * aR + F0 * (aR * aR + bR)))

    S = math.fsum(z)
    if not S > 0.0:
        raise ArithmeticError(f"partition-function sum not positive for L={L}, T={T}")
    dlnS = ref + math.fsum(zp) / S
    m1 = math.fsum(zp) / S
    d2lnS = math.fsum(zpp) / S - m1 * m1
    return top, math.log(S), dlnS, d2lnS


def _isotropic(L: int, T: float, J: float) -> FiniteLattice:
    """Jx = Jy = J > 0: the form above, in K = J / T."""
    K = J / T
    N = L * L
    if not math.isfinite(2.0 * N * K):
        # ln Z ~ 2NK is beyond a double; E/N and C have reached -2J and 0 exactly
        return FiniteLattice(L=L, T=T, log_z=math.inf, energy=-2.0 * J, specific_heat=0.0,
                             free_energy=-2.0 * J, J=(J, J))
    g, dg, d2g = _gammas(K, L)
    top, log_s, dlnS, d2lnS = _sum_of_products(L, T, g, dg, d2g)
    if 2.0 * K <= COLD_2K:
        s2 = math.sinh(2.0 * K)
        log_2s2, inv_s2 = math.log(2.0 * s2), 1.0 / (s2 * s2)
    else:  # sinh 2K may overflow
        log_2s2, inv_s2 = math.log(2.0) + log_sinh_2k(K), inv_sinh_2k(K) ** 2
    log_z = -math.log(2.0) + 0.5 * N * log_2s2 + top + log_s
    dlogz = N / math.tanh(2.0 * K) + dlnS
    d2logz = -2.0 * N * inv_s2 + d2lnS
    return FiniteLattice(
        L=L,
        T=T,
        log_z=log_z,
        energy=-dlogz / N * J,
        specific_heat=times_k_squared(K, d2logz) / N,
        free_energy=-T * log_z / N,
        J=(J, J),
    )


def _anisotropic(L: int, T: float, J1: float, J2: float, J: Tuple[float, float]) -> FiniteLattice:
    """0 <= J1 < J2 along and between the rows, in beta = 1 / T."""
    beta = 1.0 / T
    N = L * L
    if not math.isfinite(2.0 * N * beta * J2):
        # ln Z ~ N beta (J1 + J2) is beyond a double; E/N and C are the ground state's
        return FiniteLattice(L=L, T=T, log_z=math.inf, energy=-(J1 + J2), specific_heat=0.0,
                             free_energy=-(J1 + J2), J=J)
    g, dg, d2g = anisotropic_gammas(J1, J2, beta, L)
    top, log_s, dlnS, d2lnS = _sum_of_products(L, T, g, dg, d2g)
    K2 = beta * J2
    w = inv_sinh_2k(K2)
    log_z = -math.log(2.0) + 0.5 * N * (math.log(2.0) + log_sinh_2k(K2)) + top + log_s
    # (N/2) ln(2 sinh 2K2): first and second beta derivatives
    dlogz = N * J2 * math.sqrt(1.0 + w * w) + dlnS
    d2logz = -2.0 * N * J2 * J2 * w * w + d2lnS
    return FiniteLattice(L=L, T=T, log_z=log_z, energy=-dlogz / N,
                         specific_heat=times_k_squared(beta, d2logz) / N,
                         free_energy=-T * log_z / N, J=J)


def finite_lattice(L: int, T: float, J=1.0) -> FiniteLattice:
    """Exact ln Z, energy and specific heat per site of the L x L torus at T.
    J: one coupling for both bond directions, or (Jx, Jy); a negative one
    needs an even L."""
    if isinstance(L, bool) or not isinstance(L, int) or L < 1:
        raise ValueError(f"L must be a positive integer, got {L!r}")
    T = check_temperature(T)
    Jx, Jy = couplings_per_direction("square", J)
    if min(Jx, Jy) < 0.0 and L % 2:
        raise ValueError(f"a negative coupling J = {(Jx, Jy)} needs an even L (the sublattices "
                         f"of an odd torus frustrate it), got L = {L}: use an even L")
    # flipping every other column (row) turns Jx (Jy) into -Jx (-Jy) and leaves Z, E and C
    J1, J2 = sorted((abs(Jx), abs(Jy)))
    if J2 == 0.0:
        return FiniteLattice(L=L, T=T, log_z=L * L * math.log(2.0), energy=0.0, specific_heat=0.0,
                             free_energy=-T * math.log(2.0), J=(Jx, Jy))
    if J1 == J2:
        lattice = _isotropic(L, T, J1)
        return lattice if (Jx, Jy) == (J1, J2) else replace(lattice, J=(Jx, Jy))
    # transposing the square torus swaps Jx and Jy: the smaller runs along the rows
    return _anisotropic(L, T, J1, J2, (Jx, Jy))


def finite_energy(L: int, T: float, J=1.0) -> float:
    """Exact energy per site of the L x L torus."""
    return finite_lattice(L, T, J).energy


def finite_specific_heat(L: int, T: float, J=1.0) -> float:
    """Exact specific heat per site of the L x L torus."""
    return finite_lattice(L, T, J).specific_heat


def finite_log_z(L: int, T: float, J=1.0) -> float:
    """Exact ln Z of the L x L torus."""
    return finite_lattice(L, T, J).log_z
