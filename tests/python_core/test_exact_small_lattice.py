"""Sampled averages against exact enumeration of every configuration.

For L <= 4 all 2^N configurations are summed with Boltzmann weights, which
gives the exact <|m|>, <E>, <m^2>, <m^4>, <E^2>, the exact mean structure
factor at the smallest wave number and the exact shell-averaged spin
correlation. Both update algorithms are run through the sweep function with
many independent seeds (one per position in the temperature list); the
spread over the seeds gives the statistical error of each average.

The energy is the neighbour-table energy (-1/2 sum_i s_i sum_nb s_nb), which
for L = 2 counts every bond twice; the update rules see the same energy, so
the exact weights follow it.

A wrong acceptance rule, a wrong bond probability or a factor two in the
energy moves these averages by many tens of standard errors (see
``test_check_resolves_small_temperature_shifts``); the tolerance of six
standard errors leaves room for the heavy tails of an error estimated from
sixteen seeds.
"""

import math

from mpi4py import MPI  # noqa: F401
import numpy as np
import pytest

import _quenlat
from oracle_pcg32 import correlation_per_config, neighbor_table, structure_factor_min

TEMPS = [1.8, 2.3, 3.0]
Z_MAX = 6.0
SEED_BASES = [20240, 77000]   # several independent blocks of seeds
REPLICAS_PER_BASE = 8

RUNS = {
    # algorithm: (use_wolff, N_steps, equ_N in sweeps)
    "metropolis": (False, 50000, 500),
    "wolff": (True, 40000, 0),
}


class Enumeration:
    """Every configuration of an L x L lattice with its energy and measured quantities."""

    def __init__(self, L):
        N = L * L
        codes = np.arange(1 << N, dtype=np.int64)
        spins = (2 * ((codes[:, None] >> np.arange(N)) & 1) - 1).astype(np.int8)
        nb = np.array(neighbor_table(L))
        self.L, self.N = L, N
        self.E = -0.5 * (spins * spins[:, nb].sum(axis=2)).sum(axis=1).astype(np.float64)
        self.m = spins.sum(axis=1) / N
        configs = spins.reshape(-1, L, L)
        self.S = structure_factor_min(configs)
        self.corr = correlation_per_config(configs)

    def exact(self, T):
        w = np.exp(-(self.E - self.E.min()) / T)
        w /= w.sum()
        N, m, E = self.N, self.m, self.E
        am = w @ np.abs(m)
        m2 = w @ (m * m)
        m4 = w @ m ** 4
        e = w @ E
        e2 = w @ (E * E)
        s_bar = w @ self.S
        q = N * m2 / s_bar - 1.0
        return {
            "mean_mag": am,
            "mean_ene": e,
            "binder": 1.0 - m4 / (3.0 * m2 * m2),
            "susceptibility": N / T * (m2 - am * am),
            "specific_heat": (e2 - e * e) / (N * T * T),
            "correlation_length": math.sqrt(q) / (2.0 * math.sin(math.pi / self.L)) if q > 0 else 0.0,
            "correlation_function": w @ self.corr - am * am,
        }


_ENUMERATIONS = {}


def enumeration(L):
    if L not in _ENUMERATIONS:
        _ENUMERATIONS[L] = Enumeration(L)
    return _ENUMERATIONS[L]


def test_enumeration_energies():
    # sanity of the reference itself: ground states, the level structure,
    # the partition function's high-temperature limit
    for L in (2, 3, 4):
        en = enumeration(L)
        assert en.E.min() == -2.0 * en.N
        assert np.count_nonzero(en.E == -2.0 * en.N) == 2
        assert en.exact(1e6)["mean_ene"] == pytest.approx(0.0, abs=1e-3)
    # L = 4 has 2 ground states and 32 states one flipped spin above (dE = 8)
    en = enumeration(4)
    assert np.count_nonzero(en.E == -24.0) == 32
    # L = 2 checkerboard: every bond doubled and unsatisfied
    en = enumeration(2)
    assert en.E.max() == 8.0


@pytest.fixture(scope="module")
def samples(tmp_path_factory):
    """Results per (L, algorithm): {T: list of result dicts, one per seed}."""
    out = str(tmp_path_factory.mktemp("exact"))
    cache = {}

    def get(L, algorithm):
        key = (L, algorithm)
        if key not in cache:
            use_wolff, n_steps, equ_sweeps = RUNS[algorithm]
            by_T = {T: [] for T in TEMPS}
            for base in SEED_BASES:
                results = _quenlat.run_parallel_metropolis(
                    TEMPS * REPLICAS_PER_BASE, L, n_steps, equ_sweeps * L * L, 1,
                    base, out, use_wolff, False)
                for r in results:
                    by_T[r["T"]].append(r)
            cache[key] = by_T
        return cache[key]

    return get


def spread(values):
    values = np.asarray(values, dtype=np.float64)
    return values.mean(), values.std(ddof=1) / math.sqrt(len(values))


def check(values, exact, name, rel_sanity):
    mean, err = spread(values)
    assert err > 0, name
    z = abs(mean - exact) / err
    assert z < Z_MAX, f"{name}: mean {mean:.6g} +- {err:.2g}, exact {exact:.6g} ({z:.1f} errors)"
    if rel_sanity is not None:
        assert abs(mean - exact) <= rel_sanity * abs(exact), f"{name}: {mean} vs {exact}"


CASES = [(4, "metropolis"), (4, "wolff")]


@pytest.mark.parametrize("L,algorithm", CASES)
@pytest.mark.parametrize("T", TEMPS)
def test_magnetization_and_energy(samples, L, algorithm, T):
    runs = samples(L, algorithm)[T]
    exact = enumeration(L).exact(T)
    assert len(runs) == len(SEED_BASES) * REPLICAS_PER_BASE
    for key in ("mean_mag", "mean_ene", "binder"):
        check([r[key] for r in runs], exact[key], f"{algorithm} L={L} T={T} {key}", 0.01)


@pytest.mark.parametrize("L,algorithm", CASES)
@pytest.mark.parametrize("T", TEMPS)
def test_fluctuations(samples, L, algorithm, T):
    # susceptibility uses <|m|>^2 as the subtracted square, specific heat is per site
    runs = samples(L, algorithm)[T]
    exact = enumeration(L).exact(T)
    for key in ("susceptibility", "specific_heat"):
        check([r[key] for r in runs], exact[key], f"{algorithm} L={L} T={T} {key}", 0.05)


@pytest.mark.parametrize("L,algorithm", CASES)
@pytest.mark.parametrize("T", TEMPS)
def test_correlations(samples, L, algorithm, T):
    runs = samples(L, algorithm)[T]
    exact = enumeration(L).exact(T)
    check([r["correlation_length"] for r in runs], exact["correlation_length"],
          f"{algorithm} L={L} T={T} correlation_length", 0.02)
    for d, want in enumerate(exact["correlation_function"]):
        check([r["correlation_function"][d] for r in runs], want,
              f"{algorithm} L={L} T={T} correlation_function[{d}]", None)


@pytest.mark.parametrize("L,algorithm", CASES)
def test_check_resolves_small_temperature_shifts(samples, L, algorithm):
    # The same data must reject the exact values at a temperature 5% off,
    # so a wrong acceptance rule or bond probability cannot hide in the errors.
    en = enumeration(L)
    for T in TEMPS:
        runs = samples(L, algorithm)[T]
        for key in ("mean_mag", "mean_ene"):
            mean, err = spread([r[key] for r in runs])
            for shifted in (0.95 * T, 1.05 * T):
                assert abs(mean - en.exact(shifted)[key]) > 3 * Z_MAX * err, (T, key, shifted)


@pytest.mark.parametrize("L", [2, 3])
@pytest.mark.parametrize("algorithm", ["metropolis", "wolff"])
def test_tiny_lattices(tmp_path, L, algorithm):
    # odd side and the doubled bonds of L = 2 (the cluster rule sees each
    # doubled bond twice, which is what the doubled energy needs)
    use_wolff, n_steps, equ_sweeps = RUNS[algorithm]
    results = _quenlat.run_parallel_metropolis(
        TEMPS * 12, L, 20000, equ_sweeps * L * L, 1, 4242, str(tmp_path), use_wolff, False)
    en = enumeration(L)
    for i, T in enumerate(TEMPS):
        runs = results[i::len(TEMPS)]
        exact = en.exact(T)
        for key in ("mean_mag", "mean_ene", "susceptibility", "specific_heat"):
            check([r[key] for r in runs], exact[key], f"{algorithm} L={L} T={T} {key}", 0.05)
