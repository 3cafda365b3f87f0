"""Error analysis of engine runs from their bins.

A run of quenlat._engine keeps its measurements as a fixed number of bins,
each the mean of bin_size consecutive measurements (bins merge pairwise as
the run grows). This module turns the bins of one or several replicas of the
same (L, T) into estimates with error bars:

* Errors by the Gamma method (U. Wolff, Comput. Phys. Commun. 156 (2004)
  143): the autocorrelation function of the bin series, summed up to a
  window W chosen automatically (the first W where the exponential tail
  exp(-W / tau) falls below the statistical noise tau / sqrt(W n), with
  Wolff's S = 1.5), with his correction for the bias of the summed
  autocorrelation. Summing the bins' own correlations is what makes the
  error honest when a bin is not much longer than tau_int: plain binning
  treats the bins as independent and falls short there (by 5-15% in the
  error for random-site Metropolis near T_C, where tau_int is tens of
  sweeps), which is why the engine is asked for RUN_BINS fine bins. Several
  replicas share one autocorrelation function, each about the pooled mean;
  bins of different sizes are merged to the largest first.
* Derived quantities (energy per site, |m|, Binder cumulant,
  susceptibility, specific heat, correlation length) are functions of the
  primary means; their fluctuation series is the linearisation
  sum_q (df / dq) (bin_q - mean_q), analysed like a primary. Their central
  values come from a delete-one-bin jackknife over the pooled bins, which
  removes the O(1/n) bias of a ratio or variance; bins of different sizes
  are weighted by their measurement counts (the grouped jackknife of Busing
  et al. 1999). A single replica has error bars from its own bins.
* Integrated autocorrelation time of each primary quantity (|m|, m^2, m^4,
  E, E^2, S(k_min)) in measurements: tau_int = n var(mean) / (2 var(x)),
  with var(mean) from the Gamma method and the single-measurement variance
  var(x) from the recorded moments where they close:
  var(|m|) = <m^2> - <|m|>^2, var(m^2) = <m^4> - <m^2>^2,
  var(E) = <E^2> - <E>^2. For the others a moment closure stands in:
  E Gaussian (var(E^2) = 4 <E>^2 var(E) + 2 var(E)^2); m^2 Gamma-distributed
  with its two known moments (exact for a Gaussian m above T_C and for a
  sharp |m| below); S(k_min), the mean of two Fourier modes, Gamma with
  shape 2 (var = S^2 / 2, the Gaussian-field value). Those three taus are
  marked approximate and left out of the flags: where the closure fails
  (S(k_min) deep in the ordered phase is a rare, bursty excitation) they
  overestimate tau several-fold. The error of tau is Wolff's
  2 tau sqrt((W + 1/2 - tau) / n), n bins and tau in bins.
* Flags: a replica with fewer than MIN_TAUS tau_int of measurements (the
  slowest of |m|, m^2 and E), or whose equilibration energy still drifts (the means
  of the last two quarters of equilibration_energy differ by more than
  DRIFT_SIGMAS errors).

pyerrors implements the same Gamma method and is not used: given bin means
it treats them as the samples, so its errors agree with gamma_method here,
but it reports tau_int in units of bins with no way to use the
single-measurement variance that the moments provide, has no jackknife bias
correction of the derived quantities, and would add scipy, autograd,
numdifftools, iminuit, lxml and pandas to the install for some eighty lines
of analysis.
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
    "GAMMA_S",
    "RUN_BINS",
    "GammaEstimate",
    "TauEstimate",
    "PointAnalysis",
    "analyse_runs",
    "gamma_method",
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

GAMMA_S = 1.5
"""Wolff's S: the window is the first W where exp(-W S / tau) falls below the noise."""

RUN_BINS = 1024
"""Bins the package asks of each engine run: a run keeps between half this
many and this many. Fine bins let the Gamma method see the correlations
between them; a thousand doubles per quantity is little next to a lattice."""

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

def grouped_jackknife(sums: np.ndarray, weights: np.ndarray, estimator) -> float:
    """Bias-corrected estimate of estimator(means) by deleting one bin at a time.

    sums[j, q] is bin j's total of quantity q (mean times weight) and
    weights[j, q] its count; estimator maps means of every quantity (the
    last axis) to one number, row by row. Bins of unequal counts follow the
    delete-m_j jackknife (Busing, Meijer and van der Leeden 1999), with m_j
    the bin's share of the first quantity's count; equal counts give the
    ordinary jackknife. (Its error would treat the bins as independent; the
    errors come from gamma_method instead.)
    """
    g = sums.shape[0]
    total_s = sums.sum(axis=0)
    total_w = weights.sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        full = float(estimator(total_s / total_w))
        if g < 2:
            return full
        loo = np.asarray(estimator((total_s - sums) / (total_w - weights)), dtype=float)
    h = total_w[0] / weights[:, 0]          # n / m_j
    return float(g * full - np.sum((1.0 - 1.0 / h) * loo))


# ---------------------------------------------------------------------------
# Derived quantities from the vector of primary means
# ---------------------------------------------------------------------------

def _derived(name: str, L: int, T: float):
    """The estimator of a derived quantity: primary means on the last axis to a value."""
    N = float(L * L)
    i = {q: k for k, q in enumerate(PRIMARY)}

    def energy_per_site(v):
        return v[..., i["energy"]] / N

    def abs_magnetization(v):
        return v[..., i["abs_m"]]

    def binder(v):
        return 1.0 - v[..., i["m4"]] / (3.0 * v[..., i["m2"]] ** 2)

    def susceptibility(v):
        return (N / T) * (v[..., i["m2"]] - v[..., i["abs_m"]] ** 2)

    def specific_heat(v):
        return (v[..., i["energy2"]] - v[..., i["energy"]] ** 2) / (N * T * T)

    def correlation_length(v):
        # the engine's second-moment length: S(0) = N <m^2> against S(k_min)
        s = v[..., i["structure_factor"]]
        with np.errstate(invalid="ignore", divide="ignore"):
            q = np.where(s > 1e-12, N * v[..., i["m2"]] / s - 1.0, 0.0)
            return np.where(q > 0.0, np.sqrt(np.maximum(q, 0.0)), 0.0) / (2.0 * math.sin(math.pi / L))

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


@dataclass
class GammaEstimate:
    """Error of a mean by the Gamma method, from a bin series of one or more replicas."""

    variance: float
    """Variance of the mean over all bins."""
    tau: float
    """Integrated autocorrelation time of the bin series, in bins (1/2 for independent bins)."""
    tau_error: float
    window: int
    """Lags summed; 0 when the series has no spread."""

    @property
    def error(self) -> float:
        """Standard error of the mean (NaN where the variance is unknown)."""
        return math.sqrt(self.variance) if self.variance >= 0 else math.nan


def gamma_method(series: Sequence[np.ndarray], s: float = GAMMA_S) -> GammaEstimate:
    """Wolff's Gamma method on the fluctuation series of one or more replicas.

    Each element of series is one replica's sequence of deviations d_i from
    the mean of all replicas, scaled so that the deviation of that mean is
    sum(d) / n over all n elements. The autocorrelation function
    Gamma(t) = sum_r sum_i d_ri d_r,i+t / pairs is summed to the automatic
    window W, the sum is corrected for the bias that subtracting the mean
    leaves in it (a factor 1 + (2W + 1) / n) and var(mean) = C(W) / n, held
    at no less than half the value of independent bins.
    """
    series = [np.asarray(x, dtype=float) for x in series if len(x) > 0]
    n = sum(len(x) for x in series)
    if n < 2 or not all(np.all(np.isfinite(x)) for x in series):
        return GammaEstimate(math.nan, math.nan, math.nan, 0)

    def gamma(t: int) -> float:
        pairs = sum(len(x) - t for x in series if len(x) > t)
        return sum(float(np.dot(x[:len(x) - t], x[t:])) for x in series if len(x) > t) / pairs

    g0 = gamma(0)
    if not g0 > 0.0:
        return GammaEstimate(0.0, 0.5, 0.0, 0)
    # a window is summed only where there are lags to spare: a handful of bins gives W = 0
    w_max = max(len(x) for x in series) // 4
    c, window = g0, w_max
    for w in range(1, w_max + 1):
        c += 2.0 * gamma(w)
        tau_w = c / (2.0 * g0)
        if tau_w <= 0.5:
            window = w   # no correlation left above the noise
            break
        # the exponential time that tau_w would have, scaled by S
        tau_exp = s / math.log((2.0 * tau_w + 1.0) / (2.0 * tau_w - 1.0))
        if math.exp(-w / tau_exp) - tau_exp / math.sqrt(w * n) < 0.0:
            window = w
            break
    c *= 1.0 + (2.0 * window + 1.0) / n
    # A sum below half of Gamma(0) is the noise of a few dozen bins, not bins of
    # many measurements each that are truly anticorrelated; left alone it could
    # give an error near zero. From about a hundred bins on it never binds.
    c = max(c, 0.5 * g0 * (1.0 + 1.0 / n))
    tau = c / (2.0 * (g0 + c / n))
    tau_error = 2.0 * tau * math.sqrt(max(window + 0.5 - tau, 0.5) / n)
    return GammaEstimate(variance=c / n, tau=tau, tau_error=tau_error, window=window)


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
    # per replica: each bin's totals and counts of every primary quantity
    per_rep = [_bin_totals(b) for b in reps]
    sums = np.vstack([s for s, _ in per_rep])
    weights = np.vstack([w for _, w in per_rep])
    n_meas = int(sum(b.size * len(b.values["energy"]) for b in reps))
    p = PointAnalysis(L=L, T=T, n_replicas=len(reps), n_bins=sums.shape[0], measurements=n_meas)
    if sums.shape[0] == 0:
        p.flags.append("no complete bins")
        return p

    for k, q in enumerate(PRIMARY):
        p.mean[q] = grouped_jackknife(sums[:, [k]], weights[:, [k]], lambda v: v[..., 0])
    for name in DERIVED:
        p.mean[name] = grouped_jackknife(sums, weights, _derived(name, L, T))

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

    var1 = _single_variances(p.mean)
    for k, q in enumerate(PRIMARY):
        if total_w[k] > 0:
            g = gamma_method([d[:, k] for d in deviations])
        else:   # never measured (S(k_min) of a run without correlation steps)
            g = GammaEstimate(math.nan, math.nan, math.nan, 0)
        p.error[q] = g.error
        tau, dtau = _tau_in_measurements(g, n_meas, var1[q], p.mean[q])
        n_eff = n_meas / (2.0 * tau) if tau > 0 else math.nan
        p.tau[q] = TauEstimate(tau=tau, error=dtau, n_eff=n_eff, approximate=q in _APPROXIMATE)
    for name in DERIVED:
        grad = _gradient(_derived(name, L, T), means, deviations)
        p.error[name] = gamma_method([d @ grad for d in deviations]).error

    _flag(p, reps, measure_every)
    return p


def _bin_totals(b: _Bins) -> Tuple[np.ndarray, np.ndarray]:
    """Totals (mean times count) and counts of every primary quantity, one row per bin."""
    w = np.full((len(b.values["energy"]), len(PRIMARY)), float(b.size))
    w[:, PRIMARY.index("structure_factor")] = b.corr_counts
    v = np.column_stack([b.values[q] for q in PRIMARY])
    return v * w, w


def _merge_bins(sums: np.ndarray, weights: np.ndarray, k: int) -> Tuple[np.ndarray, np.ndarray]:
    """Consecutive groups of k bins as one (a last, partial group kept with its own count)."""
    if k <= 1:
        return sums, weights
    starts = np.arange(0, sums.shape[0], k)
    return np.add.reduceat(sums, starts, axis=0), np.add.reduceat(weights, starts, axis=0)


def _gradient(estimator, means: np.ndarray, deviations: List[np.ndarray]) -> np.ndarray:
    """d estimator / d mean_q by central differences, each step a small part of q's spread."""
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
            grad[k] = (float(estimator(up)) - float(estimator(down))) / (2.0 * h)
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
