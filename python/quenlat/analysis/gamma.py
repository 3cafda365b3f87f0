"""Errors of means from correlated bin series: Wolff's Gamma method and the
grouped jackknife.

* The Gamma method (U. Wolff, Comput. Phys. Commun. 156 (2004) 143): the
  autocorrelation function of the bin series, summed up to a window W chosen
  automatically (the first W where the exponential tail exp(-W / tau) falls
  below the statistical noise tau / sqrt(W n), with Wolff's S = 1.5), with
  his correction for the bias of the summed autocorrelation. Summing the
  bins' own correlations is what makes the error honest when a bin is not
  much longer than tau_int: plain binning treats the bins as independent and
  falls short there (by 5-15% in the error for random-site Metropolis near
  T_C, where tau_int is tens of sweeps), which is why the engine is asked for
  RUN_BINS fine bins (quenlat.sweep.engine). Several replicas share one
  autocorrelation function, each about the pooled mean.
* The delete-one-bin jackknife removes the O(1/n) bias of a ratio or
  variance; bins of different sizes are weighted by their measurement counts
  (the grouped jackknife of Busing et al. 1999).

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
from dataclasses import dataclass
from typing import Sequence

import numpy as np

__all__ = ["GAMMA_S", "GammaEstimate", "gamma_method", "grouped_jackknife"]

GAMMA_S = 1.5
"""Wolff's S: the window is the first W where exp(-W S / tau) falls below the noise."""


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
    # In units of a power of two near the largest |d|: exact, and the products
    # of very large or very small deviations neither overflow nor vanish.
    top = max(float(np.max(np.abs(x))) for x in series)
    if top == 0.0:
        return GammaEstimate(0.0, 0.5, 0.0, 0)
    scale = math.ldexp(1.0, math.frexp(top)[1])
    series = [x / scale for x in series]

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
    return GammaEstimate(variance=c / n * scale * scale, tau=tau, tau_error=tau_error, window=window)


def grouped_jackknife(sums: np.ndarray, weights: np.ndarray, estimator) -> float:
    """Bias-corrected estimate of estimator(means) by deleting one bin at a time.

    sums[j, q] is bin j's total of quantity q (mean times weight) and
    weights[j, q] its count; estimator maps means of every quantity (the
    last axis) to one number, row by row. Bins of unequal counts follow the
    delete-m_j jackknife (Busing, Meijer and van der Leeden 1999), with m_j
    the bin's share of the first quantity's count; equal counts give the
    ordinary jackknife. (Its error would treat the bins as independent; the
    errors come from gamma_method instead.)  A quantity in a single bin, or
    in none, is NaN: deleting that bin leaves nothing to estimate from.
    """
    g = sums.shape[0]
    total_s = sums.sum(axis=0)
    total_w = weights.sum(axis=0)
    with np.errstate(invalid="ignore", divide="ignore"):
        full = float(estimator(total_s / total_w))
        if g < 2:
            return full
        loo = np.asarray(estimator((total_s - sums) / (total_w - weights)), dtype=float)
        h = total_w[0] / weights[:, 0]          # n / m_j: inf for a bin without the quantity
    return float(g * full - np.sum((1.0 - 1.0 / h) * loo))
