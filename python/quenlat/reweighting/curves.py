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

The curve is drawn only where the runs sampled what it needs (`covered`).
At a temperature T, with P_T the reweighted distribution of the energy (the
share of the weight on each energy sampled), the curve needs

1. a run that overlaps it: sum_E min(P_T, P_k) >= MIN_OVERLAP for some run
   k, P_k the distribution at the run's own temperature.  Two Gaussian
   distributions d standard deviations apart overlap by 2 Phi(-d/2): 0.2
   is d = 2.6, as far as one run's samples reach at all; the third test
   below stops a large lattice sooner, while a small one, whose few
   energies a run samples all, goes on (L = 4 from T = 4 to T = 2, an
   overlap of 0.23, is exact).  P_k is taken
   reweighted, not as the run's histogram: both are then the same counts
   with smooth weights, and the sum of minima has no bias from the noise of
   the few samples each energy holds on a large lattice;
2. enough samples of the runs that overlap it (those alone): Kish's
   effective number of independent samples in the weights, each sample
   counting 1 / g_k, at least MIN_EFFECTIVE.  The tails of runs that do not
   overlap T would add samples that no error can be trusted from: a handful
   of configurations with large weights;
3. no weight piled up on an edge of the energies sampled, the outermost
   energies that hold EDGE_SAMPLES independent samples (unless no
   configuration lies beyond them): more than MAX_EDGE_SHARE of the weight
   there beyond the runs' own share there is a distribution cut off by the
   sampled range, its mean too close to the edge (of a Gaussian run of
   10^4 independent samples, the edge begins 3.1 standard deviations out,
   and this refuses a mean beyond 1.8 of them).  This is the room a mean
   needs inside the sampled range, in a form that holds for distributions
   of any shape (the two peaks of M in the field, the few energies of a
   small lattice), where a room of so many standard deviations would refuse
   points the runs sample well;
4. to lie within reach of the runs: no further beyond the outermost run's
   temperature than half the spacing of the runs at that end, as far as the
   temperatures between runs lie from them (runs at one temperature set no
   reach).  On a lattice of L = 16 one run's energies span a range of 0.2 in
   T, and the first three let a curve reach a few spacings of a coarse grid
   past its runs, on one side of one run's histogram: the runs were placed
   where the curve was wanted.

Elsewhere the values are NaN and ``valid`` is False: the curve stops, it is
not extrapolated.  Measured on sweeps at L = 8 .. 64
(bench/reweighting_targets.py --coverage), every point these keep agrees
with Kaufman's energy and specific heat within 4 errors on grids of
spacing 0.1 and 0.02 and at one temperature; the tests they replace (50 samples within a standard
deviation of the mean, 50 samples by Kish's count over every run, the
weight on the one outermost energy) kept points past the runs off by up to
12 errors in C.  Where the third test stops a curve inside a wide gap
between runs, the curve leans on one run's tail: on a grid of spacing 0.4
at L = 64 a run 2 errors low in C gave 5 errors there.  The cut-off tail
leaves C a few per cent low at that edge, and longer runs shrink the
errors, not that share; a stricter edge would also cut one Wolff run at
L = 32 short of +-0.08 around its temperature.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from types import SimpleNamespace
from typing import Dict, Optional, Sequence, Tuple

import numpy as np

from ..analysis.quantities import DERIVED, primary
from ..sweep.engine import most_energy, sites
from .multihistogram import free_energies, log_weights, trapezoid_start
from . import samples
from .samples import EnergyGroups, group_by_energy

__all__ = ["CURVE_QUANTITIES", "MIN_BLOCK_TAUS", "MIN_OVERLAP", "MIN_EFFECTIVE", "EDGE_SAMPLES",
           "MAX_EDGE_SHARE", "Curves", "Reweighter", "Pieces", "reweighter", "covered", "within_reach",
           "checked_temps", "jackknife", "curves_of", "reweighted_curves"]

CURVE_QUANTITIES: Tuple[str, ...] = tuple(d.name for d in DERIVED) + ("xi_L", "dU_dbeta")
MIN_BLOCK_TAUS = 10.0
"""Jackknife blocks shorter than this many tau underestimate the errors."""
MIN_OVERLAP = 0.2
"""The least overlap of the reweighted distribution with a run's own."""
MIN_EFFECTIVE = 50.0
"""The fewest effective independent samples of the overlapping runs."""
EDGE_SAMPLES = 10.0
"""The independent samples on each edge of the energies sampled."""
MAX_EDGE_SHARE = 0.1
"""The most weight on an edge beyond the runs' own share there."""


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
    """Kish's effective number of independent samples in the weights at each
    temperature, of the runs that overlap it."""
    block_taus: float = float("nan")
    """The shortest jackknife block of any run, in that run's tau (2 tau + 1 =
    its statistical inefficiency): the errors hold where this is large
    (MIN_BLOCK_TAUS)."""
    fields: Optional[np.ndarray] = None
    """For curves in the field at one temperature (field.py): the field of
    each point; temps then repeats that temperature."""


class Reweighter:
    """The runs of one L solved once, for the full data and each jackknife
    sample (block b of every run left out), then evaluated at any temperature."""

    def __init__(self, groups: EnergyGroups):
        self.groups = groups
        self.blocks = B = groups.blocks
        self._counts = groups.counts.sum(axis=0)
        self._sums = {q: s.sum(axis=0) for q, s in groups.sums.items()}
        self._run_counts = groups.run_counts.sum(axis=1)
        start = None if groups.run_energies is None else trapezoid_start(groups.betas, groups.run_energies)
        self._f = free_energies(groups.betas, self._run_counts, groups.energy, self._counts, start)
        # each run's own distribution, reweighted: what the coverage compares with
        self._run_weights = np.exp(log_weights(groups.betas, groups.betas, self._run_counts, self._f,
                                               groups.energy))
        self._data = [(self._counts, self._sums, self._run_counts, self._f)]
        for b in range(B):
            counts = self._counts - groups.counts[b]
            run_counts = self._run_counts - groups.run_counts[:, b]
            f = free_energies(groups.betas, run_counts, groups.energy, counts, start=self._f)
            self._data.append((counts, {q: self._sums[q] - groups.sums[q][b] for q in self._sums},
                               run_counts, f))

    def values(self, temps: np.ndarray, sample: int = -1) -> Dict[str, np.ndarray]:
        """Every curve quantity at temps: of the full data (sample -1) or of
        jackknife sample b (block b left out)."""
        return self._evaluate(np.asarray(temps, dtype=float), sample + 1)[0]

    def samples(self, temps: np.ndarray) -> Tuple[Dict[str, np.ndarray], Dict[str, np.ndarray]]:
        """(full values, jackknife values stacked on a first axis of length blocks)."""
        temps = np.asarray(temps, dtype=float)
        full = self.values(temps)
        jk = [self.values(temps, b) for b in range(self.blocks)]
        return full, {q: np.array([v[q] for v in jk]) for q in full}

    def coverage(self, temps: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """(valid, Kish's effective samples) at temps: see the module's docstring."""
        g = self.groups
        temps = np.asarray(temps, dtype=float)
        a = self._evaluate(temps, 0)[1]
        valid, effective = covered(g.energy, a, self._counts, self._run_weights, g.run_groups,
                                   primary("energy").bounds(sites(g.L, g.lattice),
                                                             most_energy(g.L, g.h, g.lattice, g.J))[1])
        return valid & within_reach(temps, 1.0 / g.betas), effective

    def _evaluate(self, temps: np.ndarray, index: int):
        counts, sums, run_counts, f = self._data[index]
        g = self.groups
        E = g.energy
        a = np.exp(log_weights(1.0 / temps, g.betas, run_counts, f, E))  # (T, G)
        with np.errstate(invalid="ignore", divide="ignore"):
            Z = a @ counts
            mean = {q: (a @ sums[q]) / Z for q in samples.GROUP_SUMS}
            e_mean = (a @ (counts * E)) / Z
            dE = E[None, :] - e_mean[:, None]
            e_var = np.sum(a * counts[None, :] * dE * dE, axis=1) / Z
            mean["energy"] = e_mean
            mean["energy2"] = e_var + e_mean * e_mean
            cov_m2 = np.sum(a * sums["m2"][None, :] * dE, axis=1) / Z
            cov_m4 = np.sum(a * sums["m4"][None, :] * dE, axis=1) / Z
            out = {d.name: np.asarray(d.formula(mean.__getitem__, g.L, temps, g.h, g.lattice), dtype=float)
                   for d in DERIVED}
            out["xi_L"] = out["correlation_length"] / g.L
            m2, m4 = mean["m2"], mean["m4"]
            out["dU_dbeta"] = (cov_m4 - 2.0 * m4 * cov_m2 / m2) / (3.0 * m2 * m2)
        return out, a


class Pieces:
    """Runs of one L whose energies fall apart into pieces that share no
    energy (temperatures too far apart for the size): their free energies
    cannot be related, so each piece is reweighted alone, and a temperature
    takes its values from the piece that covers it best (Kish's effective
    samples); NaN where none covers it.  Same interface as Reweighter."""

    def __init__(self, parts: Sequence[Reweighter]):
        self.parts = list(parts)
        self.blocks = min(p.blocks for p in self.parts)
        first = self.parts[0].groups
        self.groups = SimpleNamespace(L=first.L, h=first.h, lattice=first.lattice, J=first.J, blocks=self.blocks,
                                      betas=np.concatenate([p.groups.betas for p in self.parts]),
                                      block_taus=min(p.groups.block_taus for p in self.parts))

    def _choice(self, temps: np.ndarray) -> np.ndarray:
        covered = [p.coverage(temps) for p in self.parts]
        score = np.array([np.where(v, e, -np.inf) for v, e in covered])
        best = np.argmax(score, axis=0)
        return np.where(np.isfinite(score.max(axis=0)), best, -1)

    def values(self, temps: np.ndarray, sample: int = -1) -> Dict[str, np.ndarray]:
        temps = np.asarray(temps, dtype=float)
        pick = self._choice(temps)
        each = [p.values(temps, sample) for p in self.parts]
        return {q: np.array([each[k][q][j] if k >= 0 else np.nan for j, k in enumerate(pick)])
                for q in each[0]}

    def samples(self, temps: np.ndarray):
        temps = np.asarray(temps, dtype=float)
        full = self.values(temps)
        jk = [self.values(temps, b) for b in range(self.blocks)]
        return full, {q: np.array([v[q] for v in jk]) for q in full}

    def coverage(self, temps: np.ndarray):
        temps = np.asarray(temps, dtype=float)
        covered = [p.coverage(temps) for p in self.parts]
        # a piece of one temperature sets no reach of its own: the runs of every piece do
        valid = np.any([v for v, _ in covered], axis=0) & within_reach(temps, 1.0 / self.groups.betas)
        effective = np.max([np.where(v, e, 0.0) for v, e in covered], axis=0)
        return valid, effective


def reweighter(runs: Sequence, blocks: int):
    """A Reweighter of the runs of one L, or Pieces where their energies do
    not overlap (runs linked through any shared energy are one piece)."""
    runs = list(runs)
    levels = [set(np.unique(r.energy).tolist()) for r in runs]
    piece = list(range(len(runs)))

    def find(k):
        while piece[k] != k:
            piece[k] = piece[piece[k]]
            k = piece[k]
        return k

    for a in range(len(runs)):
        for b in range(a + 1, len(runs)):
            if find(a) != find(b) and not levels[a].isdisjoint(levels[b]):
                piece[find(a)] = find(b)
    members: Dict[int, list] = {}
    for k in range(len(runs)):
        members.setdefault(find(k), []).append(runs[k])
    parts = [Reweighter(group_by_energy(m, blocks)) for m in members.values()]
    return parts[0] if len(parts) == 1 else Pieces(parts)


def covered(key: np.ndarray, a: np.ndarray, counts: np.ndarray, run_a: np.ndarray, run_groups: np.ndarray,
            extreme: float) -> Tuple[np.ndarray, np.ndarray]:
    """(valid, effective) at each row of weights a (targets x groups) of
    groups of the reweighted variable `key` (E, or M in a field), whose
    values lie within +-extreme: see the module's docstring.  counts: the
    groups' weighted samples; run_a: the weights at each run's own
    temperature (or field), run_groups: each run's weighted samples per
    group (runs x groups); effective: Kish's effective independent samples
    of the runs that overlap the target."""
    with np.errstate(invalid="ignore", divide="ignore"):
        share = a * counts[None, :] / (a @ counts)[:, None]
        run_share = run_a * counts[None, :] / (run_a @ counts)[:, None]
    overlap = np.array([np.minimum(share, own[None, :]).sum(axis=1) for own in run_share]).T  # (targets, runs)
    overlapping = (overlap >= MIN_OVERLAP).astype(float) @ run_groups  # their samples, (targets, groups)
    with np.errstate(invalid="ignore", divide="ignore"):
        effective = np.nan_to_num(np.sum(a * overlapping, axis=1) ** 2 / np.sum(a * a * overlapping, axis=1))
    # the weight piled up on the edges of the values sampled: the outermost
    # groups that hold EDGE_SAMPLES, unless no configuration lies beyond them
    # (all spins alike)
    sampled = np.flatnonzero(counts > 0)
    total = counts.sum()
    piled = np.zeros(a.shape[0], dtype=bool)
    for side in (sampled, sampled[::-1]):
        if abs(key[side[0]]) >= extreme * (1.0 - 1e-12):
            continue
        edge = side[:np.searchsorted(np.cumsum(counts[side]), EDGE_SAMPLES) + 1]
        own = counts[edge].sum() / total  # allowed: the runs' own share there, and MAX_EDGE_SHARE of the rest
        piled |= share[:, edge].sum(axis=1) > own + MAX_EDGE_SHARE * (1.0 - own)
    return (effective >= MIN_EFFECTIVE) & ~piled, effective


def within_reach(targets: np.ndarray, runs_at: np.ndarray) -> np.ndarray:
    """Whether each target (a temperature, or a field) lies no further beyond
    the outermost runs than half the spacing of the runs at that end; every
    target where the runs are at one value."""
    at = np.unique(np.asarray(runs_at, dtype=float))
    targets = np.asarray(targets, dtype=float)
    if len(at) < 2:
        return np.ones(targets.shape, dtype=bool)
    lo, hi = at[0] - (at[1] - at[0]) / 2.0, at[-1] + (at[-1] - at[-2]) / 2.0
    slack = 1e-9 * (hi - lo)  # a curve's grid point on the limit, as written
    return (targets >= lo - slack) & (targets <= hi + slack)


def checked_temps(temps) -> np.ndarray:
    """The temperatures of a curve as an array; ValueError unless finite and positive."""
    temps = np.asarray(temps, dtype=float)
    if temps.ndim != 1 or not len(temps) or not np.all(temps > 0) or not np.all(np.isfinite(temps)):
        raise ValueError("the temperatures of a curve must be finite and positive")
    return temps


def jackknife(full: np.ndarray, samples: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """(bias-corrected mean, error) from the full-data value and the
    leave-one-block-out values on the first axis."""
    B = samples.shape[0]
    jk_mean = samples.mean(axis=0)
    return B * full - (B - 1) * jk_mean, np.sqrt((B - 1) / B * np.sum((samples - jk_mean) ** 2, axis=0))


def reweighted_curves(groups: EnergyGroups, temps: Sequence[float]) -> Curves:
    """The curves at `temps` from the grouped samples of one L's runs."""
    return curves_of(Reweighter(groups), checked_temps(temps))


def curves_of(solved, temps: np.ndarray) -> Curves:
    """The curves at temps of a solved Reweighter (or Pieces)."""
    groups = solved.groups
    valid, effective = solved.coverage(temps)
    full, jk = solved.samples(temps)
    mean, error = {}, {}
    for q in CURVE_QUANTITIES:
        m, e = jackknife(full[q], jk[q])
        mean[q] = np.where(valid, m, np.nan)
        error[q] = np.where(valid, e, np.nan)
    return Curves(L=groups.L, h=groups.h, temps=temps, mean=mean, error=error, valid=valid,
                  run_temps=np.sort(1.0 / groups.betas), blocks=groups.blocks, effective=effective,
                  block_taus=groups.block_taus)
