"""Multi-histogram reweighting (Ferrenberg-Swendsen), in log-sum-exp form.

K runs at inverse temperatures beta_k, with N_k (weighted) samples, sampled
energy groups g of energy E_g with c_g (weighted) samples over all runs.  The
density of states is

    ln Omega_g = ln c_g - LSE_k(ln N_k + f_k - beta_k E_g),

with the free energies f_k fixed by f_k = -LSE_g(ln Omega_g - beta_k E_g).
These equations are the stationary point of the convex function

    F(f) = sum_g c_g LSE_k(ln N_k + f_k - beta_k E_g) - sum_k N_k f_k,

which is minimised here by Newton's method (its gradient is the mismatch of
the two equations, its Hessian a K x K matrix), with f_0 = 0 fixing the
free additive constant: a few iterations where the plain self-consistent
iteration takes thousands when the runs overlap little.  With every sample
kept per group, not rounded into energy bins, this is also what MBAR gives.
"""

from __future__ import annotations

from typing import Optional

import numpy as np

__all__ = ["logsumexp", "free_energies", "log_weights", "trapezoid_start"]

TOLERANCE = 1e-10
"""Largest gradient component (in samples) at which the free energies are final."""
MAX_ITERATIONS = 200
MAX_STEP = 50.0
"""Largest change of a free energy in one Newton step."""


def logsumexp(a: np.ndarray, axis: int = 0) -> np.ndarray:
    """ln sum exp(a) along axis, without overflow; -inf where every term is -inf."""
    top = np.max(a, axis=axis, keepdims=True)
    top = np.where(np.isfinite(top), top, 0.0)
    with np.errstate(divide="ignore"):
        return np.squeeze(top, axis=axis) + np.log(np.sum(np.exp(a - top), axis=axis))


def _terms(f: np.ndarray, log_n: np.ndarray, betas: np.ndarray, energy: np.ndarray) -> np.ndarray:
    """ln N_k + f_k - beta_k E_g, shape (K, G)."""
    return (log_n + f)[:, None] - betas[:, None] * energy[None, :]


def free_energies(betas: np.ndarray, run_counts: np.ndarray, energy: np.ndarray, counts: np.ndarray,
                  start: Optional[np.ndarray] = None) -> np.ndarray:
    """The free energies f_k (f_0 = 0) of runs at `betas` with `run_counts`
    weighted samples, from the weighted `counts` of the energy groups."""
    K = len(betas)
    f = np.zeros(K) if start is None else np.array(start, dtype=float) - start[0]
    if K == 1:
        return f
    with np.errstate(divide="ignore"):
        log_n = np.log(run_counts)
    used = counts > 0
    energy, counts = energy[used], counts[used]

    def objective(f):
        return float(counts @ logsumexp(_terms(f, log_n, betas, energy), axis=0) - run_counts @ f)

    value = objective(f)
    for _ in range(MAX_ITERATIONS):
        t = _terms(f, log_n, betas, energy)
        p = np.exp(t - logsumexp(t, axis=0)[None, :])  # (K, G): the share of run k at each energy
        cp = p * counts[None, :]
        gradient = cp.sum(axis=1) - run_counts
        if np.max(np.abs(gradient[1:])) < TOLERANCE * max(1.0, counts.sum()):
            break
        hessian = np.diag(cp.sum(axis=1)) - cp @ p.T
        step = np.zeros(K)
        try:
            step[1:] = np.linalg.solve(hessian[1:, 1:], -gradient[1:])
        except np.linalg.LinAlgError:  # runs that barely overlap: the least-squares step
            step[1:] = np.linalg.lstsq(hessian[1:, 1:], -gradient[1:], rcond=None)[0]
        descent = np.zeros(K)
        descent[1:] = -gradient[1:]
        moved = False
        # Newton's step, else steepest descent (far from the minimum, where the
        # Hessian is nearly singular); at most MAX_STEP in any free energy,
        # then halved until F falls
        for direction, slack in ((step, 1e-12 * abs(value)), (descent, 0.0)):
            scale = min(1.0, MAX_STEP / max(np.max(np.abs(direction)), 1e-300))
            while scale > 1e-12:
                trial = f + scale * direction
                trial_value = objective(trial)
                # Newton's step near the minimum may change F by its rounding only
                if np.isfinite(trial_value) and trial_value < value + slack:
                    f, value, moved = trial, trial_value, True
                    break
                scale /= 2.0
            if moved:
                break
        if not moved:
            break  # no step lowers F any further: its minimum, to rounding
    return f - f[0]


def trapezoid_start(betas: np.ndarray, mean_energies: np.ndarray) -> np.ndarray:
    """Free energies f_k = -ln Z_k from d ln Z / d beta = -<E>, by the
    trapezoid rule between the runs in the order of beta: a start close
    enough to the solution that Newton's method converges in a few steps."""
    order = np.argsort(betas)
    f = np.zeros(len(betas))
    b, e = betas[order], mean_energies[order]
    f[order] = np.concatenate([[0.0], np.cumsum(np.diff(b) * (e[1:] + e[:-1]) / 2.0)])
    return f - f[0]


def log_weights(targets: np.ndarray, betas: np.ndarray, run_counts: np.ndarray, f: np.ndarray,
                energy: np.ndarray) -> np.ndarray:
    """ln of the weight at each target inverse temperature of one weighted
    sample of each energy group, shape (targets, G):
    -beta E_g - LSE_k(ln N_k + f_k - beta_k E_g).  The average of a quantity
    is then sum_g w_g S_g / sum_g w_g c_g, with S_g the group's weighted sum
    of it; the weights are shifted so that the largest of each row is 1."""
    with np.errstate(divide="ignore"):
        log_n = np.log(run_counts)
    w = -np.asarray(targets, dtype=float)[:, None] * energy[None, :] \
        - logsumexp(_terms(f, log_n, betas, energy), axis=0)[None, :]
    return w - np.max(w, axis=1, keepdims=True)
