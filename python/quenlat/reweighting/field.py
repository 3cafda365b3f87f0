"""Reweighting in the field h at a fixed temperature.

At one temperature the Boltzmann weight exp(-beta (E_bond - h M)), E_bond =
-sum J_ij s_i s_j with the runs' couplings, changes with h only through
exp(beta h M): the magnetisation M plays the part the energy plays in
temperature reweighting, and lambda = beta h the part of beta.  So the runs
at T (at one field or several) are grouped by their exact M, combined by
the same multi-histogram equations (multihistogram.py, with E -> -M and
beta -> beta h), and evaluated at any field.  Within a group the bond
energy varies, so its sums (and those of its square) are kept per group,
and the energy at the target field follows as E = E_bond - h M.  Errors:
the jackknife over blocks of every run;
coverage: as for temperature (curves.py), on M and the field.
"""

from __future__ import annotations

from typing import Dict, Sequence

import numpy as np

from ..analysis.quantities import DERIVED
from ..sweep.engine import sites
from .curves import Curves, covered, jackknife, within_reach
from .multihistogram import free_energies, log_weights
from . import samples
from .samples import RunSamples, grouped_sums, shortest_block

__all__ = ["field_curves"]

def _values(run: RunSamples) -> Dict[str, np.ndarray]:
    values = run.primaries()
    bond = run.bond_part
    values.update(bond=bond, bond2=bond * bond)
    return values


def field_curves(runs: Sequence[RunSamples], fields: Sequence[float], blocks: int = 20) -> Curves:
    """The curves at `fields` of the runs of one L at one temperature (any fields of their own)."""
    runs = list(runs)
    if not runs:
        raise ValueError("no runs to reweight")
    L, T, lattice = runs[0].L, runs[0].T, runs[0].lattice
    if any(r.L != L or r.T != T or r.lattice != lattice or r.J != runs[0].J for r in runs):
        raise ValueError("reweighting in the field takes the runs of one L and lattice at one temperature")
    fields = np.asarray(fields, dtype=float)
    if fields.ndim != 1 or not len(fields) or not np.all(np.isfinite(fields)):
        raise ValueError("the fields of a curve must be finite numbers")
    M, counts, sums, run_counts, run_groups = grouped_sums(runs, [r.spin_sum for r in runs], blocks, _values)
    M = M.astype(float)
    beta = 1.0 / T
    lambdas = np.array([beta * r.h for r in runs])
    targets = beta * fields

    def evaluate(c, s, n, start=None):
        f = free_energies(lambdas, n, -M, c, start)
        a = np.exp(log_weights(targets, lambdas, n, f, -M))
        with np.errstate(invalid="ignore", divide="ignore"):
            Z = a @ c
            mean = {q: (a @ s[q]) / Z for q in samples.GROUP_SUMS}
            m_total = (a @ (c * M)) / Z
            bond, bond2 = (a @ s["bond"]) / Z, (a @ s["bond2"]) / Z
            bond_m = (a @ (s["bond"] * M)) / Z
            m2_total = (a @ (c * M * M)) / Z
            mean["energy"] = bond - fields * m_total
            mean["energy2"] = bond2 - 2 * fields * bond_m + fields ** 2 * m2_total
            out = {}
            for d in DERIVED:
                out[d.name] = np.array([float(d.formula(lambda q, j=j: mean[q][j], L, T, h, lattice))
                                        for j, h in enumerate(fields)])
            out["xi_L"] = out["correlation_length"] / L
            out["dU_dbeta"] = np.full(len(fields), np.nan)  # a derivative in T, not in h
        return out, a, f

    c, s, n = counts.sum(axis=0), {q: v.sum(axis=0) for q, v in sums.items()}, run_counts.sum(axis=1)
    full, a, f = evaluate(c, s, n)
    jk = [evaluate(c - counts[b], {q: s[q] - sums[q][b] for q in s}, n - run_counts[:, b], f)[0]
          for b in range(blocks)]
    run_a = np.exp(log_weights(lambdas, lambdas, n, f, -M))  # each run's own distribution of M
    valid, effective = covered(M, a, c, run_a, run_groups, sites(L, lattice))
    valid &= within_reach(fields, [r.h for r in runs])
    mean: Dict[str, np.ndarray] = {}
    error: Dict[str, np.ndarray] = {}
    for q in full:
        m, e = jackknife(full[q], np.array([v[q] for v in jk]))
        mean[q] = np.where(valid, m, np.nan)
        error[q] = np.where(valid, e, np.nan)
    return Curves(L=L, h=float(runs[0].h), temps=np.full(len(fields), T), mean=mean, error=error, valid=valid,
                  run_temps=np.array([T]), blocks=blocks, effective=effective, block_taus=shortest_block(runs, blocks),
                  fields=fields)
