"""Exact Boltzmann averages of small periodic lattices by enumerating every
configuration with NumPy, and runs that sampled them exactly (fractional
counts), for the reweighting tests."""

import numpy as np

from quenlat.analysis.quantities import DERIVED, PRIMARY
from quenlat.reweighting import EnergyGroups
from quenlat.reweighting.samples import GROUP_SUMS

SAMPLES = 1e6
BLOCKS = 4
_CACHE = {}


def configurations(L):
    """(bond energy, M, S(k_min)) of every configuration of the L x L torus."""
    if L not in _CACHE:
        N = L * L
        codes = np.arange(1 << N)
        s = (((codes[:, None] >> np.arange(N)) & 1) * 2 - 1).reshape(-1, L, L)
        bonds = -(s * np.roll(s, 1, 1) + s * np.roll(s, 1, 2)).sum(axis=(1, 2))
        M = s.sum(axis=(1, 2))
        f = np.fft.fft2(s)
        S = (np.abs(f[:, 0, 1 % L]) ** 2 + np.abs(f[:, 1 % L, 0]) ** 2) / (2 * N)
        _CACHE[L] = bonds, M, S
    return _CACHE[L]


def exact(L, T, h):
    """Boltzmann averages of every primary quantity."""
    bonds, M, S = configurations(L)
    E = bonds - h * M
    w = np.exp(-(E - E.min()) / T)
    w /= w.sum()
    m = M / (L * L)
    return {"energy": w @ E, "energy2": w @ E ** 2, "abs_m": w @ np.abs(m), "m": w @ m,
            "m2": w @ m ** 2, "m4": w @ m ** 4, "structure_factor": w @ S}


def exact_derived(L, T, h=0.0):
    q = exact(L, T, h)
    out = {d.name: float(d.formula(q.__getitem__, L, T, h)) for d in DERIVED if not d.staggered}  # a ferromagnet
    out["xi_L"] = out["correlation_length"] / L
    return out


def exact_groups(L, run_temps, h=0.0, samples=SAMPLES, whole=False):
    """Runs that sampled the exact distributions, `samples` each, in BLOCKS
    equal blocks; with whole, every energy's count rounded down to whole samples."""
    bonds, M, S = configurations(L)
    E = bonds - h * M
    levels, group = np.unique(E, return_inverse=True)
    G = len(levels)
    m = M / (L * L)
    values = {"abs_m": np.abs(m), "m": m, "m2": m ** 2, "m4": m ** 4, "structure_factor": S,
              # a ferromagnet's series keeps no staggered magnetization, as a run's does not
              **{q.name: np.full_like(m, np.nan) for q in PRIMARY if q.staggered}}
    counts = np.zeros(G)
    sums = {q: np.zeros(G) for q in GROUP_SUMS}
    run_groups = np.zeros((len(run_temps), G))
    for k, T in enumerate(run_temps):
        w = np.exp(-(E - E.min()) / T)
        w *= samples / w.sum()
        if whole:
            level = np.bincount(group, weights=w, minlength=G)
            w *= (np.floor(level) / level)[group]
        own = np.bincount(group, weights=w, minlength=G)
        counts += own
        run_groups[k] = own
        for q in GROUP_SUMS:
            sums[q] += np.bincount(group, weights=w * values[q], minlength=G)
    return EnergyGroups(L=L, h=h, betas=1.0 / np.asarray(run_temps, dtype=float), energy=levels,
                        counts=np.tile(counts / BLOCKS, (BLOCKS, 1)),
                        sums={q: np.tile(s / BLOCKS, (BLOCKS, 1)) for q, s in sums.items()},
                        run_counts=np.repeat(run_groups.sum(axis=1, keepdims=True) / BLOCKS, BLOCKS, axis=1),
                        run_groups=run_groups)
