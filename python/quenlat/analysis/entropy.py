"""The entropy per site from the measured energy, by thermodynamic integration.

For N spins of two states, beta F = -N ln 2 at beta = 0 and d(beta F)/d beta
= <E>, so with e = <E> / N

    S(beta) / N = ln 2 + beta e(beta) - int_0^beta e(b) db.

The energy vanishes at beta = 0 (every configuration equally likely, every
bond and spin averaging to zero), which closes the grid there. The integral
runs over the measured temperatures, each interval integrated exactly for the
parabola through its two ends and a neighbour (the mean of the two choices
where both neighbours exist): third order in the spacing, where trapezoids
are second, so that a grid of a few dozen temperatures leaves a
discretisation error far below the statistical one. Every step is linear in
the energies, so independent errors propagate exactly through the weights.

Run down to a temperature where the excitations above the ground states are
frozen out (exp(-gap / T) negligible), the entropy there is the ground-state
entropy: Wannier's S0 / N = 0.3230659... for the triangular antiferromagnet
(quenlat.exact.wannier).
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional, Sequence

import numpy as np

__all__ = ["EntropyCurve", "entropy_by_integration"]


@dataclass(frozen=True)
class EntropyCurve:
    """S / N at each temperature given, in their order, with its error."""

    temps: np.ndarray
    entropy: np.ndarray
    error: np.ndarray
    """One standard error, from the energies' errors (zero where none were given)."""


def _interval_weights(x: np.ndarray) -> np.ndarray:
    """W[k] @ y = int_{x_0}^{x_{k+1}} of the piecewise parabola through y: k = 0..n-2."""
    n = x.size
    weights = np.zeros((n - 1, n))
    for i in range(n - 1):
        options = [p for p in (i - 1, i + 2) if 0 <= p < n]
        if not options:  # two points: the straight line
            weights[i, i] = weights[i, i + 1] = (x[i + 1] - x[i]) / 2
        for p in options:
            nodes = [i, i + 1, p]
            weights[i, nodes] += _parabola_weights(x[nodes], x[i], x[i + 1]) / len(options)
    return np.cumsum(weights, axis=0)


_GAUSS = np.array([-1.0, 1.0]) / math.sqrt(3.0)
"""Two Gauss-Legendre nodes on [-1, 1]: exact for the integral of a parabola."""


def _parabola_weights(nodes: np.ndarray, a: float, b: float) -> np.ndarray:
    """Weights on the values at `nodes` of the integral from a to b of their parabola."""
    t = (a + b) / 2 + (b - a) / 2 * _GAUSS
    out = np.empty(3)
    for j in range(3):
        others = np.delete(nodes, j)
        basis = np.prod((t[:, None] - others) / (nodes[j] - others), axis=1)  # Lagrange's, at the Gauss nodes
        out[j] = (b - a) / 2 * basis.sum()
    return out


def entropy_by_integration(temps: Sequence[float], energy: Sequence[float],
                           errors: Optional[Sequence[float]] = None) -> EntropyCurve:
    """S / N at `temps` from the energy per site e = <E> / N measured there.

    The temperatures must be positive, finite and distinct, and dense enough
    from high T (where e is near 0) down to the lowest one for the integral to
    hold: the curve is as good as the grid. `errors` are the energies'
    independent standard errors. ValueError names what is wrong."""
    T = np.asarray(temps, dtype=float)
    e = np.asarray(energy, dtype=float)
    if T.ndim != 1 or T.shape != e.shape or T.size < 1:
        raise ValueError(f"temps and energy must be two lists of one length; got {T.shape} and {e.shape}")
    if not (np.all(np.isfinite(T)) and np.all(T > 0)):
        raise ValueError("every temperature must be positive and finite")
    if np.unique(T).size != T.size:
        raise ValueError("the temperatures must be distinct: merge the runs at a repeated temperature first")
    if not np.all(np.isfinite(e)):
        raise ValueError("every energy must be finite: a NaN or inf leaves the integral undefined")
    sigma = np.zeros_like(e) if errors is None else np.asarray(errors, dtype=float)
    if sigma.shape != e.shape or not (np.all(np.isfinite(sigma)) and np.all(sigma >= 0)):
        raise ValueError("errors must be one finite, non-negative value per energy")
    order = np.argsort(1.0 / T)  # ascending beta, from beta = 0
    beta = np.concatenate(([0.0], 1.0 / T[order]))
    # Cumulative integrals to each measured beta, as weights on (0, e_1, ..., e_n)
    cumulative = _interval_weights(beta)[:, 1:]  # e(0) = 0 contributes nothing
    n = T.size
    coefficients = -cumulative
    coefficients[np.arange(n), np.arange(n)] += beta[1:]  # + beta_k e_k
    s_sorted = math.log(2.0) + coefficients @ e[order]
    err_sorted = np.sqrt((coefficients ** 2) @ (sigma[order] ** 2))
    entropy = np.empty(n)
    error = np.empty(n)
    entropy[order] = s_sorted
    error[order] = err_sorted
    return EntropyCurve(temps=T, entropy=entropy, error=error)
