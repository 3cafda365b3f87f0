"""Metropolis, Wolff and Swendsen-Wang on every lattice, ferro- and
antiferromagnetic, with and without a field, against the exact averages of
the same small tori summed over all 2^N configurations
(quenlat.exact.torus_enumeration, whose bonds come from the lattice geometry
in the plane, not from the engine). Errors: jackknife over the run's bins,
each bin hundreds of units long, far beyond the autocorrelation of 16 to 18
spins."""

import numpy as np
import pytest

from conftest import engine
from quenlat.exact.torus_enumeration import enumerate_torus

# (kind, L, J, h, T): T near each torus's largest fluctuations, where the
# averages depend most on getting the weights right.
CASES = [
    ("triangular", 4, 1.0, 0.0, 3.6),
    ("triangular", 4, -1.0, 0.0, 1.0),  # frustrated: clusters with unsatisfied bonds inside
    ("triangular", 4, (1.0, 0.5, -0.7), 0.3, 1.5),
    ("honeycomb", 3, 1.0, 0.0, 1.6),
    ("honeycomb", 3, (-1.0, 0.5, -1.5), 0.4, 1.2),
    ("square", 4, (1.0, 0.5), 0.0, 1.8),
    ("square", 4, (-1.0, 0.6), 0.25, 1.5),
]
ALGORITHMS = ["metropolis", "wolff", "swendsen-wang"]
MEASUREMENTS = 32768
BINS = 64
MOST_Z = 4.5


def jackknife(bins, f):
    """f of the bin means and its jackknife error, the bins taken as independent."""
    n = len(bins["energy"])
    whole = f({k: v.mean() for k, v in bins.items()})
    leave_one = np.array([f({k: (v.sum() - v[i]) / (n - 1) for k, v in bins.items()}) for i in range(n)])
    return whole, np.sqrt((n - 1) / n * ((leave_one - leave_one.mean()) ** 2).sum())


def z_scores(kind, L, J, h, T, algorithm, seed=11):
    exact = enumerate_torus(kind, L, T, J=J, h=h)
    N = exact.sites
    run = engine.Run(algorithm, L, T, seed, MEASUREMENTS, lattice=kind, J=J if np.isscalar(J) else list(J), h=h,
                     equilibration=200, bins=BINS)
    run.advance()
    r = run.results()
    bins = {k: np.asarray(r["bin_" + k]) for k in ("energy", "energy2", "abs_m", "m2")}
    estimates = {
        "E": (lambda b: b["energy"] / N, exact.energy),
        "|m|": (lambda b: b["abs_m"], exact.abs_m),
        "m^2": (lambda b: b["m2"], exact.m2),
        "C": (lambda b: (b["energy2"] - b["energy"] ** 2) / (N * T * T), exact.specific_heat),
        "chi": (lambda b: N / T * (b["m2"] - b["abs_m"] ** 2), exact.susceptibility),
    }
    z = {}
    for name, (f, truth) in estimates.items():
        value, error = jackknife(bins, f)
        z[name] = (value - truth) / error
    # the run's own totals are the same quantities
    assert r["mean_ene"] / N == pytest.approx(bins["energy"].mean() / N, rel=1e-9, abs=1e-12)
    return z


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("kind, L, J, h, T", CASES)
def test_averages_match_exact_enumeration(kind, L, J, h, T, algorithm):
    z = z_scores(kind, L, J, h, T, algorithm)
    assert all(abs(v) < MOST_Z for v in z.values()), z
