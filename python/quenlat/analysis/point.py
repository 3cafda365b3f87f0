"""One (L, T) point analysed from the bins of its replicas.

A run of quenlat._engine keeps its measurements as a fixed number of bins,
each the mean of bin_size consecutive measurements (bins merge pairwise as
the run grows).  analyse_runs turns the bins of one or several replicas of
the same (L, T) into estimates with error bars:

* Primary means, and derived quantities (quenlat.analysis.quantities) as
  functions of them: central values from the grouped jackknife over the
  pooled bins; errors by the Gamma method (quenlat.analysis.gamma) on bins
  of one common size (bins of different sizes are merged to the largest
  first).  A derived quantity's fluctuation series is the linearisation
  sum_q (df / dq) (bin_q - mean_q), analysed like a primary.  A single
  replica has error bars from its own bins.
* Integrated autocorrelation time of each primary quantity in measurements:
  tau_int = n var(mean) / (2 var(x)), with var(mean) from the Gamma method
  and the single-measurement variance var(x) from the recorded moments
  (each quantity's variance in the table).  Where that variance is a moment
  closure (m^4, E^2, S(k_min)) the tau is marked approximate and left out
  of the flags: where the closure fails (S(k_min) deep in the ordered phase
  is a rare, bursty excitation) it overestimates tau several-fold.  The
  error of tau is Wolff's 2 tau sqrt((W + 1/2 - tau) / n), n bins and tau in
  bins.
* Flags (quenlat.analysis.flags), among them the test of the replicas
  against each other, by each replica's own mean of e and |m| and its
  Gamma-method error from its own bins alone.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Mapping, Optional, Sequence, Tuple

import numpy as np

from .flags import NO_BINS, REPLICA_QUANTITIES, ReplicaRun, point_flags
from .gamma import GammaEstimate, gamma_method, grouped_jackknife
from . import quantities
from ..sweep.engine import DEFAULT_LATTICE, Couplings
from .quantities import DERIVED, derived, estimator, run_couplings, run_lattice

__all__ = ["TauEstimate", "PointAnalysis", "analyse_runs", "replica_estimates"]


@dataclass
class TauEstimate:
    """Integrated autocorrelation time of one primary quantity, in measurements."""

    tau: float
    error: float
    n_eff: float
    """Effective independent measurements, n / (2 tau), over all replicas."""
    approximate: bool
    """True where the single-measurement variance came from a moment closure."""


@dataclass
class PointAnalysis:
    """All replicas of one (L, T) point, analysed from their bins."""

    L: int
    T: float
    n_replicas: int
    n_bins: int
    measurements: int
    """Measurements inside complete bins, over all replicas."""
    h: float = 0.0
    """The magnetic field of the runs."""
    lattice: str = DEFAULT_LATTICE
    """The lattice kind of the runs."""
    J: Couplings = 1.0
    """The couplings of the runs."""
    mean: Dict[str, float] = field(default_factory=dict)
    """Primary moments and derived quantities (jackknife bias-corrected for the derived)."""
    error: Dict[str, float] = field(default_factory=dict)
    tau: Dict[str, TauEstimate] = field(default_factory=dict)
    flags: List[str] = field(default_factory=list)
    phase_changes: Optional[int] = None
    """Passages of m between the two phases, over all replicas; None where a run did not count them."""

    @property
    def tau_max(self) -> float:
        """The largest tau_int of the quantities whose variances are exact (NaN if none is known)."""
        known = [t.tau for t in self.tau.values() if math.isfinite(t.tau) and not t.approximate]
        return max(known) if known else math.nan

    @property
    def n_eff(self) -> float:
        """Effective measurements of the slowest quantity."""
        return self.measurements / (2.0 * self.tau_max) if self.tau_max > 0 else math.nan

    @property
    def ok(self) -> bool:
        return not self.flags


@dataclass
class _Bins:
    """The bins of one replica."""

    size: int
    values: Dict[str, np.ndarray]
    """Bin means per primary quantity."""
    counts: Dict[str, np.ndarray]
    """Measurements per bin of each primary quantity (its weight)."""
    run: ReplicaRun


def _own_estimates(values: Dict[str, np.ndarray], L: int, T: float,
                   h: float, lattice: str) -> Tuple[Dict[str, float], Dict[str, float]]:
    """One replica's mean and Gamma-method error of each of REPLICA_QUANTITIES, from its own
    bins (all of one size).  Each is the mean of one primary quantity, so its value bin by
    bin is the formula on the bin's means."""
    nb = len(values[quantities.PRIMARY[0].name])
    if nb == 0:
        return ({name: math.nan for name in REPLICA_QUANTITIES},
                {name: math.nan for name in REPLICA_QUANTITIES})
    rows = np.column_stack([values[q.name] for q in quantities.PRIMARY])
    mean: Dict[str, float] = {}
    error: Dict[str, float] = {}
    for name in REPLICA_QUANTITIES:
        series = np.asarray(estimator(derived(name), L, T, h, lattice)(rows), dtype=float)
        mean[name] = float(series.mean())
        error[name] = gamma_method([series - mean[name]]).error
    return mean, error


def _bins_of(result: Mapping, measure_every: int, L: int, T: float, h: float) -> _Bins:
    size = int(result["bin_size"])
    nb = len(result[quantities.PRIMARY[0].bin_key])
    # A quantity an older engine did not bin (the signed m) weighs nothing:
    # its mean, and what is derived from it, is NaN, and the rest stands.
    values = {q.name: np.asarray(result.get(q.bin_key, np.zeros(nb)), dtype=float)
              for q in quantities.PRIMARY}
    every = np.full(nb, float(size))
    corr = result.get("bin_correlation_measurements")
    corr = every if corr is None else np.asarray(corr, dtype=float)
    counts = {}
    for q in quantities.PRIMARY:
        counts[q.name] = np.zeros(nb) if q.bin_key not in result else corr if q.per_correlation_step else every
        if q.per_correlation_step:  # a bin without correlation steps holds no value
            values[q.name] = np.where(corr > 0, np.nan_to_num(values[q.name]), 0.0)
        if q.staggered:  # NaN: a run without staggered order, whose bins hold no measurement of it
            measured = ~np.isnan(values[q.name])
            counts[q.name] = np.where(measured, counts[q.name], 0.0)
            values[q.name] = np.where(measured, values[q.name], 0.0)
    series = {key: np.asarray(result.get(key, []), dtype=float)
              for key in ("equilibration_energy", "equilibration_units")}
    mean, error = _own_estimates(values, L, T, h, run_lattice(result))
    # absent from the results of an engine that did not count: unknown, not 0
    changes = result.get("phase_changes")
    run = ReplicaRun(measurements=size * nb, measure_every=measure_every, mean=mean, error=error,
                     phase_changes=None if changes is None else int(changes), **series)
    return _Bins(size=size, values=values, counts=counts, run=run)


def replica_estimates(result: Mapping, L: int,
                      T: float) -> Tuple[Dict[str, float], Dict[str, float]]:
    """One run's own means and Gamma-method errors of the quantities that its point's
    replicas are compared by (quenlat.analysis.flags.REPLICA_QUANTITIES), from its
    bins alone: NaN without bins, an error of 0 where every bin is the same."""
    run = _bins_of(result, 1, L, T, float(result.get("h", 0.0))).run
    return dict(run.mean), dict(run.error)


def _bin_totals(b: _Bins) -> Tuple[np.ndarray, np.ndarray]:
    """Totals (mean times count) and counts of every primary quantity, one row per bin."""
    w = np.column_stack([b.counts[q.name] for q in quantities.PRIMARY])
    v = np.column_stack([b.values[q.name] for q in quantities.PRIMARY])
    return v * w, w


def _merge_bins(sums: np.ndarray, weights: np.ndarray, k: int) -> Tuple[np.ndarray, np.ndarray]:
    """Consecutive groups of k bins as one (a last, partial group kept with its own count)."""
    if k <= 1:
        return sums, weights
    starts = np.arange(0, sums.shape[0], k)
    return np.add.reduceat(sums, starts, axis=0), np.add.reduceat(weights, starts, axis=0)


def _gradient(f, means: np.ndarray, deviations: List[np.ndarray]) -> np.ndarray:
    """d f / d mean_q by central differences, each step a small part of q's spread."""
    spread = np.sqrt(np.mean(np.vstack(deviations) ** 2, axis=0))
    grad = np.zeros_like(means)
    for k in range(len(means)):
        h = 1e-6 * (abs(means[k]) + spread[k])
        if not (h > 0.0 and math.isfinite(h)):
            continue
        up, down = means.copy(), means.copy()
        up[k] += h
        down[k] -= h
        with np.errstate(invalid="ignore", divide="ignore"):
            grad[k] = (float(f(up)) - float(f(down))) / (2.0 * h)
    return grad


def _tau_in_measurements(g: GammaEstimate, n_meas: int, var_single: float,
                         mean: float) -> Tuple[float, float]:
    """tau_int = n var(mean) / (2 var(x)) and its error.

    NaN where var(x) is unknown, or no larger than the rounding left by
    <x^2> - <x>^2 (a frozen lattice).
    """
    rounding = 1e-12 * max(mean * mean, 1e-300)
    if not (math.isfinite(var_single) and var_single > rounding and math.isfinite(g.variance)):
        return math.nan, math.nan
    tau = n_meas * g.variance / (2.0 * var_single)
    rel = g.tau_error / g.tau if g.tau > 0 else 0.0
    return tau, tau * rel


def analyse_runs(results: Sequence[Mapping], L: int, T: float,
                 measure_every: Sequence[int] | int = 1) -> PointAnalysis:
    """Analyse the result dicts (Run.results()) of every replica of one (L, T) point.

    measure_every (one value or one per replica) converts tau from
    measurements to the units of the equilibration series for its drift test.
    """
    if not results:
        raise ValueError("no results to analyse")
    fields = {float(r.get("h", 0.0)) for r in results}
    if len(fields) != 1:
        raise ValueError(f"the replicas of one point ran in different fields: {sorted(fields)}")
    h = fields.pop()
    lattices = {run_lattice(r) for r in results}
    if len(lattices) != 1:
        raise ValueError(f"the replicas of one point ran on different lattices: {sorted(lattices)}")
    lattice = lattices.pop()
    if isinstance(measure_every, int):
        measure_every = [measure_every] * len(results)
    reps = [_bins_of(r, every, L, T, h) for r, every in zip(results, measure_every)]
    # per replica: each bin's totals and counts of every primary quantity
    per_rep = [_bin_totals(b) for b in reps]
    # A quantity held by one bin of many (S(k_min) of a run whose correlation
    # steps are further apart than its measurements) has no estimate: the
    # jackknife deletes that bin, and one bin has no error.  It counts as
    # never measured, and what is derived from it is NaN.  (A run of one bin
    # keeps its plain means, without errors.)
    held = sum((w > 0).sum(axis=0) for _, w in per_rep)
    sparse = held < min(2, sum(len(w) for _, w in per_rep))
    per_rep = [(np.where(sparse, 0.0, s), np.where(sparse, 0.0, w)) for s, w in per_rep]
    sums = np.vstack([s for s, _ in per_rep])
    weights = np.vstack([w for _, w in per_rep])
    n_meas = int(sum(b.run.measurements for b in reps))
    changes = [b.run.phase_changes for b in reps]
    p = PointAnalysis(L=L, T=T, n_replicas=len(reps), n_bins=sums.shape[0], measurements=n_meas, h=h, lattice=lattice,
                      J=run_couplings(results[0]), phase_changes=None if None in changes else sum(changes))
    if sums.shape[0] == 0:
        p.flags.append(NO_BINS)
        return p

    for k, q in enumerate(quantities.PRIMARY):
        p.mean[q.name] = grouped_jackknife(sums[:, [k]], weights[:, [k]], lambda v: v[..., 0])
    for d in DERIVED:
        p.mean[d.name] = grouped_jackknife(sums, weights, estimator(d, L, T, h, lattice))

    # errors: the Gamma method on bins of one common size (merging keeps the totals)
    size = max(b.size for b in reps)
    merged = [_merge_bins(s, w, size // b.size) for (s, w), b in zip(per_rep, reps)]
    total_w = weights.sum(axis=0)
    n_merged = sum(s.shape[0] for s, _ in merged)
    with np.errstate(invalid="ignore", divide="ignore"):
        means = sums.sum(axis=0) / total_w
        # the deviation of the pooled mean is the mean of these, bin by bin
        deviations = [(s - w * means) / (total_w / n_merged) for s, w in merged]
    deviations = [np.where(w > 0, d, 0.0) for d, (_, w) in zip(deviations, merged)]

    for k, q in enumerate(quantities.PRIMARY):
        # never measured (S(k_min) of a run without correlation steps, m from an
        # older engine), or of no interest without a field
        if total_w[k] > 0 and not (q.with_field_only and h == 0.0):
            g = gamma_method([d[:, k] for d in deviations])
        else:
            g = GammaEstimate(math.nan, math.nan, math.nan, 0)
        p.error[q.name] = g.error
        tau, dtau = _tau_in_measurements(g, n_meas, q.variance(p.mean), p.mean[q.name])
        n_eff = n_meas / (2.0 * tau) if tau > 0 else math.nan
        p.tau[q.name] = TauEstimate(tau=tau, error=dtau, n_eff=n_eff, approximate=q.closure)
    summed = np.array([not (q.staggered and total_w[k] == 0) for k, q in enumerate(quantities.PRIMARY)])
    for d in DERIVED:
        if math.isnan(p.mean[d.name]):  # from a quantity without an estimate
            p.error[d.name] = math.nan
            continue
        grad = _gradient(estimator(d, L, T, h, lattice), means, deviations)
        # a quantity it does not read adds nothing, not even a damaged bin's NaN;
        # the staggered ones of a run without them are left out of the sum, whose
        # rounding then is that of the table before them
        p.error[d.name] = gamma_method([np.where(grad != 0.0, dev, 0.0)[:, summed] @ grad[summed]
                                        for dev in deviations]).error

    p.flags.extend(point_flags(p, [b.run for b in reps]))
    return p
