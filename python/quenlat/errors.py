"""Error analysis of engine runs from their bins.

A run of quenlat._engine keeps its measurements as a fixed number of bins,
each the mean of bin_size consecutive measurements (bins merge pairwise as
the run grows). This module turns the bins of one or several replicas of the
same (L, T) into estimates with error bars:

* Integrated autocorrelation time of each primary quantity (|m|, m^2, m^4,
  E, E^2, S(k_min)), by binning: for bins much longer than tau_int,
  var(bin mean) = 2 tau_int var(x) / bin_size, so
  tau_int = bin_size var(bin means) / (2 var(x)). The single-measurement
  variance var(x) comes from the recorded moments where they close:
  var(|m|) = <m^2> - <|m|>^2, var(m^2) = <m^4> - <m^2>^2,
  var(E) = <E^2> - <E>^2. For the others a moment closure stands in:
  E Gaussian (var(E^2) = 4 <E>^2 var(E) + 2 var(E)^2); m^2 Gamma-distributed
  with its two known moments (exact for a Gaussian m above T_C and for a
  sharp |m| below); S(k_min), the mean of two Fourier modes, Gamma with
  shape 2 (var = S^2 / 2, the Gaussian-field value). Those three taus are
  marked approximate and left out of the flags: where the closure fails
  (S(k_min) deep in the ordered phase is a rare, bursty excitation) they
  overestimate tau several-fold. The error of tau is that of the sample variance of
  the bins, tau sqrt(2 / dof). Bins no longer than tau bias tau low.
* Means and errors of the primary moments and of the derived quantities
  (energy per site, |m|, Binder cumulant, susceptibility, specific heat,
  correlation length) by a delete-one-bin jackknife over the pooled bins of
  every replica, bias-corrected; bins of different sizes are weighted by
  their measurement counts (the grouped jackknife of Busing et al. 1999).
  A single replica has error bars from its own bins.
* Flags: a replica with fewer than MIN_TAUS tau_int of measurements (the
  slowest of |m|, m^2 and E), or whose equilibration energy still drifts (the means
  of the last two quarters of equilibration_energy differ by more than
  DRIFT_SIGMAS errors).

pyerrors was tried on the engine's bins and is not used: its Gamma method
wants the full time series; given bin means it treats them as the samples,
so it gives correct errors of the means but tau_int in units of bins
(about 0.5 once the bins are long), with no way to use the
single-measurement variance that the moments provide; its derived errors
are linear propagation without bias correction; and it would add scipy,
autograd, numdifftools, iminuit, h5py, lxml and pandas to the install.
On a synthetic AR(1) series cut into 64 bins it agreed with the plain
binning error of the mean to 2%, which is what this module computes.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Mapping, Sequence, Tuple

import numpy as np

__all__ = [
    "PRIMARY",
    "DERIVED",
    "MIN_TAUS",
    "DRIFT_SIGMAS",
    "TauEstimate",
    "PointAnalysis",
    "analyse_runs",
    "binning_tau",
    "grouped_jackknife",
    "equilibration_drift",
]

PRIMARY: Tuple[str, ...] = ("abs_m", "m2", "m4", "energy", "energy2", "structure_factor")
"""Primary quantities, named after their bin arrays bin_<name>."""

DERIVED: Tuple[str, ...] = ("energy_per_site", "abs_magnetization", "binder",
                            "susceptibility", "specific_heat", "correlation_length")
"""Derived quantities, per site as in the engine's results."""

MIN_TAUS = 50.0
"""A replica shorter than this many tau_int (slowest quantity) is flagged."""

DRIFT_SIGMAS = 4.0
"""Last two quarters of the equilibration energy further apart than this many errors: flagged."""

_APPROXIMATE = frozenset({"m4", "energy2", "structure_factor"})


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
    mean: Dict[str, float] = field(default_factory=dict)
    """Primary moments and derived quantities (jackknife bias-corrected for the derived)."""
    error: Dict[str, float] = field(default_factory=dict)
    tau: Dict[str, TauEstimate] = field(default_factory=dict)
    flags: List[str] = field(default_factory=list)

    @property
    def tau_max(self) -> float:
        """The largest tau_int of |m|, m^2 and E, whose variances are exact (NaN if none is known)."""
        known = [t.tau for t in self.tau.values() if math.isfinite(t.tau) and not t.approximate]
        return max(known) if known else math.nan

    @property
    def n_eff(self) -> float:
        """Effective measurements of the slowest quantity."""
        return self.measurements / (2.0 * self.tau_max) if self.tau_max > 0 else math.nan

    @property
    def ok(self) -> bool:
        return not self.flags


# ---------------------------------------------------------------------------
# Bins of one replica
# ---------------------------------------------------------------------------

@dataclass
class _Bins:
    size: int
    values: Dict[str, np.ndarray]
    """Bin means per primary quantity."""
    corr_counts: np.ndarray
    """Correlation measurements per bin (the weights of S(k_min))."""
    equilibration_energy: np.ndarray
    equilibration_units: np.ndarray


def _bins_of(result: Mapping) -> _Bins:
    values = {q: np.asarray(result["bin_" + q], dtype=float) for q in PRIMARY}
    size = int(result["bin_size"])
    nb = len(values["energy"])
    counts = result.get("bin_correlation_measurements")
    counts = np.full(nb, float(size)) if counts is None else np.asarray(counts, dtype=float)
    s = values["structure_factor"]
    values["structure_factor"] = np.where(counts > 0, np.nan_to_num(s), 0.0)
    return _Bins(size=size, values=values, corr_counts=counts,
                 equilibration_energy=np.asarray(result.get("equilibration_energy", []), dtype=float),
                 equilibration_units=np.asarray(result.get("equilibration_units", []), dtype=float))


# ---------------------------------------------------------------------------
# Jackknife
# ---------------------------------------------------------------------------

def grouped_jackknife(sums: np.ndarray, weights: np.ndarray, estimator) -> Tuple[float, float]:
    """Bias-corrected estimate and error of estimator(means) by deleting one bin at a time.

    sums[j, q] is bin j's total of quantity q (mean times weight) and
    weights[j, q] its count; estimator maps the vector of means of every
    quantity to one number. Bins of unequal counts follow the delete-m_j
    jackknife (Busing, Meijer and van der Leeden 1999), with m_j the bin's
    share of the first quantity's count; equal counts give the ordinary
    jackknife.
    """
    g = sums.shape[0]
    total_s = sums.sum(axis=0)
    total_w = weights.sum(axis=0)
    full = estimator(total_s / total_w)
    if g < 2:
        return full, math.nan
    with np.errstate(invalid="ignore", divide="ignore"):
        loo = np.array([estimator((total_s - sums[j]) / (total_w - weights[j])) for j in range(g)])
    h = total_w[0] / weights[:, 0]          # n / m_j
    estimate = g * full - np.sum((1.0 - 1.0 / h) * loo)
    pseudo = h * full - (h - 1.0) * loo
    variance = np.sum((pseudo - estimate) ** 2 / (h - 1.0)) / g
    return float(estimate), float(math.sqrt(variance))


# ---------------------------------------------------------------------------
# Derived quantities from the vector of primary means
# ---------------------------------------------------------------------------

def _derived(name: str, L: int, T: float):
    N = float(L * L)
    i = {q: k for k, q in enumerate(PRIMARY)}

    def energy_per_site(v):
        return v[i["energy"]] / N

    def abs_magnetization(v):
        return v[i["abs_m"]]

    def binder(v):
        return 1.0 - v[i["m4"]] / (3.0 * v[i["m2"]] ** 2)

    def susceptibility(v):
        return (N / T) * (v[i["m2"]] - v[i["abs_m"]] ** 2)

    def specific_heat(v):
        return (v[i["energy2"]] - v[i["energy"]] ** 2) / (N * T * T)

    def correlation_length(v):
        # the engine's second-moment length: S(0) = N <m^2> against S(k_min)
        s = v[i["structure_factor"]]
        q = N * v[i["m2"]] / s - 1.0 if s > 1e-12 else 0.0
        return math.sqrt(q) / (2.0 * math.sin(math.pi / L)) if q > 0.0 else 0.0

    return locals()[name]


# ---------------------------------------------------------------------------
# Autocorrelation times
# ---------------------------------------------------------------------------

def _single_variances(m: Mapping[str, float]) -> Dict[str, float]:
    """Variance of one measurement of each primary quantity, from the pooled means."""
    var_e = m["energy2"] - m["energy"] ** 2
    var_m2 = m["m4"] - m["m2"] ** 2
    out = {
        "abs_m": m["m2"] - m["abs_m"] ** 2,
        "m2": var_m2,
        "energy": var_e,
        "energy2": 4.0 * m["energy"] ** 2 * var_e + 2.0 * var_e ** 2,
        "structure_factor": 0.5 * m["structure_factor"] ** 2,
    }
    # m^2 ~ Gamma(k, theta) with mean k theta = <m^2>, variance k theta^2:
    # <m^8> = k (k+1) (k+2) (k+3) theta^4.
    if var_m2 > 0.0 and m["m2"] > 0.0:
        theta = var_m2 / m["m2"]
        k = m["m2"] / theta
        m8 = k * (k + 1.0) * (k + 2.0) * (k + 3.0) * theta ** 4
        out["m4"] = m8 - m["m4"] ** 2
    else:
        out["m4"] = 0.0
    return out


def binning_tau(bin_means: Sequence[np.ndarray], bin_size: Sequence[int], var_single: float,
                ) -> Tuple[float, float, int]:
    """tau_int, its error and the degrees of freedom from the bins of several replicas.

    Each replica's bins vary about their own mean; the pooled bin variance,
    scaled to a common bin size (b var(bin mean) estimates 2 tau var(x)),
    gives tau = b var(bin means) / (2 var(x)). Bins shorter than tau are
    correlated with their neighbours and that estimate falls short; when
    the lag-1 correlation r of the bins is significant (above
    2 / sqrt(bins)) it is multiplied by (1 + r) / (1 - r), the
    integrated correlation of an exponentially correlated bin series. That
    keeps a run much shorter than tau from looking long enough.
    """
    scaled, dof, lag0, lag1, count = 0.0, 0, 0.0, 0.0, 0
    for means, b in zip(bin_means, bin_size):
        means = np.asarray(means, dtype=float)
        if means.size < 2:
            continue
        d = means - means.mean()
        scaled += b * float(np.dot(d, d))
        lag0 += float(np.dot(d, d))
        lag1 += float(np.dot(d[:-1], d[1:]))
        dof += means.size - 1
        count += means.size
    scale = max(abs(var_single), 1e-300)
    if dof == 0 or not var_single > 1e-12 * scale or not math.isfinite(var_single):
        return math.nan, math.nan, dof
    tau = scaled / dof / (2.0 * var_single)
    rel = math.sqrt(2.0 / dof)
    r = lag1 / lag0 if lag0 > 0 else 0.0
    if r > 2.0 / math.sqrt(count):
        r = min(r, 0.95)
        tau *= (1.0 + r) / (1.0 - r)
        # the factor's own noise: var(r) ~ (1 - r^2) / bins
        rel = math.sqrt(rel * rel + 4.0 / (count * (1.0 - r * r)))
    return tau, tau * rel, dof


# ---------------------------------------------------------------------------
# Equilibration drift
# ---------------------------------------------------------------------------

def equilibration_drift(series: np.ndarray, units: np.ndarray, tau_units: float = 0.0) -> float:
    """Difference of the means of the last two quarters of an equilibration series, in errors.

    The points are spaced by du units; with tau_units the autocorrelation
    time in the same units, each quarter's variance of the mean is
    inflated by 1 + 2 tau / du. NaN when there are too few points or no
    spread.
    """
    series = np.asarray(series, dtype=float)
    n = series.size
    q = n // 4
    if q < 2:
        return math.nan
    third, fourth = series[n - 2 * q:n - q], series[n - q:]
    du = float(units[1] - units[0]) if len(units) > 1 else 1.0
    inflate = 1.0 + 2.0 * max(tau_units, 0.0) / max(du, 1e-300)
    var = (third.var(ddof=1) + fourth.var(ddof=1)) / q * inflate
    if not var > 0.0:
        return 0.0 if third.mean() == fourth.mean() else math.inf
    return float((fourth.mean() - third.mean()) / math.sqrt(var))


# ---------------------------------------------------------------------------
# One (L, T) point
# ---------------------------------------------------------------------------

def analyse_runs(results: Sequence[Mapping], L: int, T: float,
                 measure_every: Sequence[int] | int = 1) -> PointAnalysis:
    """Analyse the result dicts (Run.results()) of every replica of one (L, T) point.

    measure_every (one value or one per replica) converts tau from
    measurements to the units of the equilibration series for its drift test.
    """
    if not results:
        raise ValueError("no results to analyse")
    reps = [_bins_of(r) for r in results]
    if isinstance(measure_every, int):
        measure_every = [measure_every] * len(reps)
    # pooled bins: sums and counts per quantity
    rows_s, rows_w = [], []
    for b in reps:
        w = np.full((len(b.values["energy"]), len(PRIMARY)), float(b.size))
        w[:, PRIMARY.index("structure_factor")] = b.corr_counts
        v = np.column_stack([b.values[q] for q in PRIMARY])
        rows_s.append(v * w)
        rows_w.append(w)
    sums, weights = np.vstack(rows_s), np.vstack(rows_w)
    n_meas = int(sum(b.size * len(b.values["energy"]) for b in reps))
    p = PointAnalysis(L=L, T=T, n_replicas=len(reps), n_bins=sums.shape[0], measurements=n_meas)
    if sums.shape[0] == 0:
        p.flags.append("no complete bins")
        return p

    for k, q in enumerate(PRIMARY):
        est, err = grouped_jackknife(sums[:, [k]], weights[:, [k]], lambda v: v[0])
        p.mean[q], p.error[q] = est, err
    for name in DERIVED:
        p.mean[name], p.error[name] = grouped_jackknife(sums, weights, _derived(name, L, T))

    var1 = _single_variances(p.mean)
    for q in PRIMARY:
        if q == "structure_factor":
            # S(k_min) is measured every size/count-th measurement: bin it in those
            # measurements, then express tau in measurements
            use = [b for b in reps if np.all(b.corr_counts == b.corr_counts[0]) and b.corr_counts[0] > 0]
            sizes = [int(b.corr_counts[0]) for b in use]
            stride = [b.size / b.corr_counts[0] for b in use]
        else:
            use, sizes, stride = reps, [b.size for b in reps], [1.0] * len(reps)
        tau, dtau, _ = binning_tau([b.values[q] for b in use], sizes, var1[q])
        if use:
            tau, dtau = tau * float(np.mean(stride)), dtau * float(np.mean(stride))
        n_eff = n_meas / (2.0 * tau) if tau > 0 else math.nan
        p.tau[q] = TauEstimate(tau=tau, error=dtau, n_eff=n_eff, approximate=q in _APPROXIMATE)

    _flag(p, reps, measure_every)
    return p


def _flag(p: PointAnalysis, reps: List[_Bins], measure_every: Sequence[int]) -> None:
    tau_max = p.tau_max
    slowest = max((q for q in p.tau if math.isfinite(p.tau[q].tau) and not p.tau[q].approximate),
                  key=lambda q: p.tau[q].tau, default=None)
    for r, (b, every) in enumerate(zip(reps, measure_every)):
        tag = f"replica {r}: " if len(reps) > 1 else ""
        n = b.size * len(b.values["energy"])
        if slowest is not None and n < MIN_TAUS * tau_max:
            p.flags.append(f"{tag}too short: {n} measurements = {n / tau_max:.1f} tau_int "
                           f"of {slowest} (tau_int = {tau_max:.3g}), fewer than {MIN_TAUS:g}")
        tau_e = p.tau["energy"].tau if "energy" in p.tau else math.nan
        z = equilibration_drift(b.equilibration_energy, b.equilibration_units,
                                tau_e * every if math.isfinite(tau_e) else 0.0)
        if math.isfinite(z) and abs(z) > DRIFT_SIGMAS or z == math.inf:
            p.flags.append(f"{tag}equilibration energy still drifting: its last two quarters "
                           f"differ by {z:+.1f} errors")
