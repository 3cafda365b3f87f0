"""Synthetic finite-size curves whose crossing and noise are known, for the
tests of the finite-size analysis and of its files."""

import numpy as np

import pkg_support  # noqa: F401  (puts the sources first on sys.path)
from quenlat.analysis import fss

T_STAR = 2.2713  # off the grid on purpose
GRID = np.round(np.arange(2.20, 2.3401, 0.01), 6)


def scaling_points(sizes=(16, 32), a=0.61, b=-0.02, nu=1.0, curve=0.0, sigma=0.0, seed=0,
                   ts=GRID, t_star=T_STAR, xi_shift=0.3):
    """U_L = a + b x L^(1/nu) + curve (x L^(1/nu))^2 with x = T - T*, plus Gaussian noise sigma;
    xi/L the same shape shifted by xi_shift, with independent noise."""
    rng = np.random.default_rng(seed)
    pts = []
    for L in sizes:
        for t in ts:
            s = (t - t_star) * L ** (1.0 / nu)
            u = a + b * s + curve * s * s
            pts.append(fss.FssPoint(L=L, T=float(t),
                                    binder=u + sigma * rng.standard_normal(), binder_err=sigma,
                                    xi_over_L=u + xi_shift + sigma * rng.standard_normal(),
                                    xi_over_L_err=sigma))
    return pts
