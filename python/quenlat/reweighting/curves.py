"""Continuous curves of every quantity of one lattice size, from all of its
runs reweighted together, with jackknife errors.

At each temperature the primary quantities are averaged with the
multi-histogram weights (multihistogram.py), and every derived quantity
follows from them by its formula in quenlat.analysis.quantities, so that a
curve at a run's own temperature is that run's estimate.  Two more: ``xi_L``,
the correlation length over L, and ``dU_dbeta``, the derivative of the
Binder cumulant U = 1 - <m^4> / (3 <m^2>^2) from the covariances of m^2 and
m^4 with E, as d<O>/dbeta = -cov(O, E):

    dU/dbeta = (cov(m^4, E) - 2 <m^4> cov(m^2, E) / <m^2>) / (3 <m^2>^2).

Errors: the jackknife over `blocks` consecutive blocks of every run (block b
of every run left out at once, the free energies solved again); the means are
bias-corrected.  The blocks must be much longer than the runs' tau, which
the caller checks (``Curves.block_taus``).

The curve is drawn only where the runs say something: at a temperature
whose reweighted mean energy lies inside the sampled energies (between the
OVERLAP_QUANTILE and 1 - OVERLAP_QUANTILE quantiles of all samples), with at
least MIN_WINDOW samples within one reweighted standard deviation of it and
MIN_EFFECTIVE effective samples (Kish) in the weights.  Elsewhere the values
are NaN and ``valid`` is False: the curve stops, it is not extrapolated.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Dict, Sequence, Tuple

import numpy as np

from ..analysis.quantities import DERIVED
from .multihistogram import free_energies, log_weights
from .samples import GROUP_SUMS, EnergyGroups

__all__ = ["CURVE_QUANTITIES", "MIN_BLOCK_TAUS", "OVERLAP_QUANTILE", "MIN_WINDOW", "MIN_EFFECTIVE", "Curves",
           "reweighted_curves"]

CURVE_QUANTITIES: Tuple[str, ...] = tuple(d.name for d in DERIVED) + ("xi_L", "dU_dbeta")
MIN_BLOCK_TAUS = 10.0
"""Jackknife blocks shorter than this many tau underestimate the errors."""
OVERLAP_QUANTILE = 0.01
MIN_WINDOW = 50
MIN_EFFECTIVE = 50.0


@dataclass
class Curves:
    """The curves of one lattice size: ``mean[q]`` and ``error[q]`` at each
    temperature of ``temps`` for q in CURVE_QUANTITIES, ``valid`` where the
    runs cover it; ``run_temps`` the temperatures of the runs behind it."""

    L: int
    h: float
    temps: np.ndarray
    mean: Dict[str, np.ndarray]
    error: Dict[str, np.ndarray]
    valid: np.ndarray
    run_temps: np.ndarray
    blocks: int
    effective: np.ndarray = field(repr=False, default=None)
    """Kish's effective number of samples in the weights at each temperature."""
    block_taus: float = float("nan")
    """The shortest jackknife block of any run, in that run's tau (2 tau + 1 =
    its statistical inefficiency): the errors hold where this is large
    (MIN_BLOCK_TAUS)."""


def _values(groups: EnergyGroups, counts: np.ndarray, sums: Dict[str, np.ndarray], run_counts: np.ndarray,
            temps: np.ndarray, start=None):
    """(every curve quantity at temps, weights, free energies) from one data set."""
    E = groups.energy
    f = free_energies(groups.betas, run_counts, E, counts, start)
    a = np.exp(log_weights(1.0 / temps, groups.betas, run_counts, f, E))  # (T, G)
    with np.errstate(invalid="ignore", divide="ignore"):
        Z = a @ counts
        mean = {q: (a @ sums[q]) / Z for q in GROUP_SUMS}
        e_mean = (a @ (counts * E)) / Z
        dE = E[None, :] - e_mean[:, None]
        e_var = np.sum(a * counts[None, :] * dE * dE, axis=1) / Z
        mean["energy"] = e_mean
        mean["energy2"] = e_var + e_mean * e_mean
        cov_m2 = np.sum(a * sums["m2"][None, :] * dE, axis=1) / Z
        cov_m4 = np.sum(a * sums["m4"][None, :] * dE, axis=1) / Z
        out = {d.name: np.asarray(d.formula(mean.__getitem__, groups.L, temps, groups.h), dtype=float)
               for d in DERIVED}
        out["xi_L"] = out["correlation_length"] / groups.L
        m2, m4 = mean["m2"], mean["m4"]
        out["dU_dbeta"] = (cov_m4 - 2.0 * m4 * cov_m2 / m2) / (3.0 * m2 * m2)
    return out, a, f, e_mean, np.sqrt(np.maximum(e_var, 0.0))


def reweighted_curves(groups: EnergyGroups, temps: Sequence[float]) -> Curves:
    """The curves at `temps` from the grouped samples of one L's runs."""
    temps = np.asarray(temps, dtype=float)
    if temps.ndim != 1 or not len(temps) or not np.all(temps > 0) or not np.all(np.isfinite(temps)):
        raise ValueError("the temperatures of a curve must be finite and positive")
    B = groups.blocks
    counts, run_counts = groups.counts.sum(axis=0), groups.run_counts.sum(axis=1)
    sums = {q: s.sum(axis=0) for q, s in groups.sums.items()}
    full, a, f, e_mean, e_sd = _values(groups, counts, sums, run_counts, temps)

    # where the runs cover the temperature
    raw = groups.raw
    cumulative = np.cumsum(raw) / raw.sum()
    lo = groups.energy[np.searchsorted(cumulative, OVERLAP_QUANTILE)]
    hi = groups.energy[min(np.searchsorted(cumulative, 1.0 - OVERLAP_QUANTILE), len(raw) - 1)]
    with np.errstate(invalid="ignore", divide="ignore"):
        effective = (a @ raw) ** 2 / ((a * a) @ raw)
    near = np.abs(groups.energy[None, :] - e_mean[:, None]) <= np.maximum(e_sd, 1e-12)[:, None]
    window = near.astype(float) @ raw
    valid = (e_mean >= lo) & (e_mean <= hi) & (window >= MIN_WINDOW) & (effective >= MIN_EFFECTIVE)

    leave_out = []
    for b in range(B):
        values, *_ = _values(groups, counts - groups.counts[b], {q: sums[q] - groups.sums[q][b] for q in sums},
                             run_counts - groups.run_counts[:, b], temps, start=f)
        leave_out.append(values)
    mean, error = {}, {}
    for q in CURVE_QUANTITIES:
        jk = np.array([v[q] for v in leave_out])
        jk_mean = jk.mean(axis=0)
        mean[q] = np.where(valid, B * full[q] - (B - 1) * jk_mean, np.nan)
        error[q] = np.where(valid, np.sqrt((B - 1) / B * np.sum((jk - jk_mean) ** 2, axis=0)), np.nan)
    return Curves(L=groups.L, h=groups.h, temps=temps, mean=mean, error=error, valid=valid,
                  run_temps=np.sort(1.0 / groups.betas), blocks=B, effective=effective,
                  block_taus=groups.block_taus)
