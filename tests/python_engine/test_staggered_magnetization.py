"""The staggered magnetization m_s = sum_i e_i s_i / N of bipartite
antiferromagnets (e = +1 and -1 on the two sublattices): against the exact
averages of the same small tori summed over all 2^N configurations
(quenlat.exact.torus_enumeration, whose sublattices come from the geometry in
the plane, not from the engine); NaN, never a zero that looks measured, where
a run has no staggered order; the same bits however a run is cut."""

import math
import os
import sys

import numpy as np
import pytest

from conftest import engine, same_results
from quenlat.exact.torus_enumeration import enumerate_torus

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import fuzz_states  # noqa: E402

STAGGERED_KEYS = ("mean_staggered_mag", "mean_staggered_mag2", "mean_staggered_mag4", "staggered_binder",
                  "staggered_susceptibility")
STAGGERED_BINS = ("bin_staggered_abs_m", "bin_staggered_m2", "bin_staggered_m4")
GENERAL = ["metropolis", "wolff", "swendsen-wang"]
KERNELS = ["checkerboard", "multispin", "multispin-packed"]
MEASUREMENTS = 65536
BINS = 64
MOST_Z = 4.0

# (kind, L, J, h, T): T where m_s fluctuates most on each torus
CASES = [
    ("square", 4, -1.0, 0.0, 2.0),
    ("square", 4, (-1.0, 0.5), 0.0, 1.5),  # Jy > 0: m_s is measured, though stripes order it
    ("square", 4, -1.0, 0.5, 2.0),
    ("honeycomb", 3, -1.0, 0.0, 1.5),
    ("honeycomb", 3, -1.0, 0.5, 1.5),
]


def jackknife(bins, f):
    """f of the bin means, with its delete-one-bin jackknife error."""
    n = len(bins[0])
    total = [b.sum() for b in bins]
    loo = np.array([f(*[(t - b[i]) / (n - 1) for t, b in zip(total, bins)]) for i in range(n)])
    return f(*[b.mean() for b in bins]), math.sqrt((n - 1) / n * ((loo - loo.mean()) ** 2).sum())


CASES_BY_ALGORITHM = [pytest.param(kind, L, J, h, T, algorithm, id=f"{kind}-{J}-h{h}-{algorithm}")
                      for kind, L, J, h, T in CASES
                      for algorithm in GENERAL + (KERNELS if kind == "square" else [])]


@pytest.mark.parametrize("kind, L, J, h, T, algorithm", CASES_BY_ALGORITHM)
def test_staggered_moments_match_exact_enumeration(kind, L, J, h, T, algorithm):
    exact = enumerate_torus(kind, L, T, J=J, h=h)
    run = engine.Run(algorithm, L, T, 2027, MEASUREMENTS, lattice=kind, J=J, h=h, equilibration=500, bins=BINS,
                     correlation_every=1000)
    run.advance()
    r = run.results()
    z = {}
    for key, truth in (("bin_staggered_abs_m", exact.staggered_abs_m), ("bin_staggered_m2", exact.staggered_m2)):
        value, error = jackknife([np.asarray(r[key])], lambda x: x)
        assert error > 0, key
        z[key] = (value - truth) / error
    assert all(abs(v) < MOST_Z for v in z.values()), z
    # the run's own means and formulas are those of its bins
    N = exact.sites
    ms, ms2, ms4 = (np.mean(r[k]) for k in STAGGERED_BINS)
    assert r["mean_staggered_mag"] == pytest.approx(ms, rel=1e-9)
    assert r["staggered_binder"] == pytest.approx(1 - ms4 / (3 * ms2 ** 2), rel=1e-9)
    assert r["staggered_susceptibility"] == pytest.approx(N / T * (ms2 - ms ** 2), rel=1e-9)


@pytest.mark.parametrize("algorithm, kind, L, J", [
    ("metropolis", "square", 4, 1.0),             # a ferromagnet
    ("checkerboard", "square", 4, (1.0, 0.5)),
    ("metropolis", "square", 5, -1.0),            # an odd torus: the sublattices do not close
    ("wolff", "triangular", 3, -1.0),              # not bipartite
    ("swendsen-wang", "triangular", 6, (-1.0, 1.0, 1.0)),
    ("metropolis", "honeycomb", 3, (1.0, 2.0, 0.5)),
])
def test_runs_without_staggered_order_report_none(algorithm, kind, L, J):
    run = engine.Run(algorithm, L, 2.0, 3, 64, lattice=kind, J=J, bins=8)
    run.advance()
    r = run.results()
    assert all(math.isnan(r[k]) for k in STAGGERED_KEYS), {k: r[k] for k in STAGGERED_KEYS}
    assert all(len(r[k]) == 8 and np.isnan(r[k]).all() for k in STAGGERED_BINS)
    assert np.isfinite(r["bin_abs_m"]).all() and math.isfinite(r["mean_mag"])


@pytest.mark.parametrize("kind", ["square", "triangular", "honeycomb"])
@pytest.mark.parametrize("L", [2, 3, 4, 5, 6, 7])
def test_a_run_measures_m_s_where_its_torus_is_bipartite_and_a_coupling_negative(kind, L):
    bipartite = engine.Lattice(kind, L, 1.0).bipartite
    directions = engine.LATTICES[kind]["directions"]
    for J in (1.0, -1.0, (1.0,) * (directions - 1) + (-0.5,), (2.0,) * directions):
        assert engine.measures_staggered(kind, L, J) == (bipartite and min(np.atleast_1d(J)) < 0), (kind, L, J)


def test_a_state_of_the_format_before_m_s_reads_and_reports_none():
    """A square J = 1 run saved in format 7 (without the staggered sums and
    bin entries) resumes with none, and ends with the bits of a run made in
    one go."""
    settings = dict(fuzz_states.BASE, algorithm="checkerboard")
    whole = engine.Run(**settings)
    whole.advance()
    half = engine.Run(**settings)
    half.advance(30)
    old = fuzz_states.before_lattices(half.to_bytes())
    assert len(old) < len(half.to_bytes())  # the staggered sums and entries are gone
    resumed = engine.Run.from_bytes(old)
    r = resumed.results()
    assert all(math.isnan(r[k]) for k in STAGGERED_KEYS)
    resumed.advance()
    assert same_results(resumed.results(), whole.results())
    assert engine.Run.from_bytes(resumed.to_bytes()).to_bytes() == resumed.to_bytes()


@pytest.mark.parametrize("algorithm", ["checkerboard", "multispin", "wolff"])
def test_an_antiferromagnet_saved_before_m_s_goes_on_without_it(algorithm):
    """A J = -1 run saved in format 8, which kept no staggered sums: it resumes
    with none and measures none, everything else the bits of a run made in
    one go, and says so again when saved in today's format."""
    settings = dict(fuzz_states.BASE, algorithm=algorithm, J=-1.0)
    whole = engine.Run(**settings)
    whole.advance()
    half = engine.Run(**settings)
    half.advance(30)
    resumed = engine.Run.from_bytes(fuzz_states.before_staggered(half.to_bytes()))
    resumed.advance()
    resumed = engine.Run.from_bytes(resumed.to_bytes())
    a, b = resumed.results(), whole.results()
    assert all(math.isnan(a[k]) for k in STAGGERED_KEYS) and all(np.isnan(a[k]).all() for k in STAGGERED_BINS)
    assert all(math.isfinite(b[k]) for k in STAGGERED_KEYS)
    for k in STAGGERED_KEYS + STAGGERED_BINS:
        a[k] = b[k]
    assert same_results(a, b)


@pytest.mark.parametrize("algorithm, kind, J", [
    ("metropolis", "honeycomb", -1.0),
    ("wolff", "square", (-1.0, -0.5)),
    ("swendsen-wang", "honeycomb", (-1.0, 0.5, -1.0)),
    ("checkerboard", "square", -1.0),
    ("multispin", "square", (-1.0, 0.5)),
    ("multispin-packed", "square", -1.0),
])
def test_a_run_cut_and_resumed_keeps_its_bits(algorithm, kind, J):
    settings = dict(algorithm=algorithm, L=4, T=1.8, seed=5, measurements=600, lattice=kind, J=J,
                    equilibration=37, bins=16, correlation_every=7, series=True)
    whole = engine.Run(**settings)
    whole.advance()
    cut = engine.Run(**settings)
    while cut.advance(53):
        cut = engine.Run.from_bytes(cut.to_bytes())
    assert math.isfinite(whole.results()["mean_staggered_mag"])
    assert same_results(cut.results(), whole.results())
    assert cut.to_bytes() == whole.to_bytes()


def test_a_neel_state_reaches_the_bounds():
    """All up at T = 0.05 with J = -1: the first sweep flips one sublattice
    whole and the lattice stays in the Neel state, |m_s| = m_s^2 = m_s^4 = 1."""
    run = engine.Run("checkerboard", 6, 0.05, 1, 64, J=-1.0, start="up", equilibration=4, bins=4)
    run.advance()
    r = run.results()
    for key in STAGGERED_BINS:
        assert np.all(r[key] == 1.0), key
    assert r["staggered_susceptibility"] == 0.0 and r["staggered_binder"] == pytest.approx(2 / 3)
