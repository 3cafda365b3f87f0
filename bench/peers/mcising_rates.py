"""Single-core throughput of the peer package mcising (Rust core, PyPI).

Run with the interpreter of the peer venv made by setup_peer_venv.sh:

    bench/peers/.venv/bin/python bench/peers/mcising_rates.py [--target SECONDS] [--repeats N]

Prints one JSON object. All rates use mcising's low-level core class
``mcising._core.IsingSimulation`` (square lattice, J1 = 1, J2 = J3 = h = 0),
whose calls each run a whole block of updates in Rust:

* ``sweep(n, temperature=T)``: n Metropolis sweeps (n * L * L attempts), or
  n Wolff clusters for the Wolff algorithm; nothing is measured.
* ``production_sweeps(n, 1, temperature=T, store_configs=False)``: n blocks of
  one sweep (Metropolis) or one cluster (Wolff), each followed by a
  measurement of energy and magnetization (mcising also computes its
  staggered magnetizations there, which cannot be switched off).

Each workload is timed at two run lengths (n/3 and n units, a single call
each), several times interleaved; the reported rate is the best long-run rate.
The slope between the two lengths and the implied fixed cost per call are
kept under "detail" to show that the per-call setup is negligible.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time

# One core: mcising's parallel runners use Rayon; the single-object calls
# timed here are serial, and the cpu/wall ratio in "detail" confirms it.
os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import mcising  # noqa: E402
from mcising._core import IsingSimulation  # noqa: E402

from rate_timing import machine, measure  # noqa: E402  (the timing peer_table.py uses for quenlat too)

TC = 2.269
SEED = 2024


def make(L: int, algorithm: str, seed: int = SEED, lattice: str = "square") -> IsingSimulation:
    """mcising's simulation of L x L cells of `lattice` (its square, triangular or honeycomb; 2 L^2 sites on
    the honeycomb), J1 = 1."""
    return IsingSimulation(L, 1.0, 0.0, 0.0, 0.0, seed, algorithm=algorithm, lattice_type=lattice)


def wolff_equilibrated_spins(L: int, T: float, budget_s: float, lattice: str = "square") -> np.ndarray:
    """A configuration near equilibrium at T, prepared with Wolff clusters."""
    w = make(L, "wolff", SEED + 1, lattice)
    t0 = time.perf_counter()
    flipped = 0
    # About 50 sweep-equivalents of flipped spins, capped in time.
    while flipped < 50 * w.num_sites and time.perf_counter() - t0 < budget_s:
        flipped += w.sweep(50, temperature=T)[0]
    return w.get_spins()


def timed_block(algorithm: str, L: int, T: float, target: float, repeats: int,
                measured: bool, lattice: str = "square") -> dict:
    """Times sweeps (or, measured, production steps) on an equilibrated lattice."""
    sim = make(L, algorithm, lattice=lattice)
    sim.set_spins(wolff_equilibrated_spins(L, T, budget_s=1.0, lattice=lattice))
    if algorithm == "metropolis":
        sim.sweep(5, temperature=T)
    if measured:
        fn = lambda n: sim.production_sweeps(n, 1, temperature=T, store_configs=False)  # noqa: E731
    else:
        fn = lambda n: sim.sweep(n, temperature=T)  # noqa: E731
    r = measure(fn, target, repeats)
    r["sites"] = sim.num_sites
    return r


def metropolis_block(L: int, T: float, target: float, repeats: int, measured: bool,
                     lattice: str = "square") -> dict:
    r = timed_block("metropolis", L, T, target, repeats, measured, lattice)
    outs = r.pop("outs")
    N = r["sites"]
    if measured:
        assert len(outs[-1]["energies"]) == r["n_long"]
        r["mean_abs_m"] = float(np.mean(np.abs(outs[-1]["magnetizations"])))
        r["mean_E_per_site"] = float(np.mean(outs[-1]["energies"]))
    else:
        acc, att, _ = outs[-1]
        assert att == r["n_long"] * N
        r["acceptance"] = acc / att
        # rate is in sweeps/s; convert to attempts/s
        for k in ("rate", "rate_from_slope"):
            r[k] *= N
        r["long_rates"] = [x * N for x in r["long_rates"]]
    return r


def wolff_block(L: int, T: float, target: float, repeats: int, measured: bool, lattice: str = "square") -> dict:
    r = timed_block("wolff", L, T, target, repeats, measured, lattice)
    outs = r.pop("outs")
    if measured:
        assert outs[-1]["n_cluster_flips"] == r["n_long"]
        m = np.asarray(outs[-1]["magnetizations"])
        assert len(m) == r["n_long"]
        # one cluster of size C changes the magnetization per site by 2 C / N
        r["mean_cluster_size"] = float(np.mean(np.abs(np.diff(m)))) * r["sites"] / 2
    else:
        flipped, _, clusters = outs[-1]
        assert clusters == r["n_long"]
        r["mean_cluster_size"] = flipped / clusters
    r["flipped_spins_per_s"] = r["rate"] * r["mean_cluster_size"]
    return r


def python_loop_step(L: int, algorithm: str, T: float, target: float, repeats: int) -> dict:
    """Alternative measured step: sweep(1) then energy() and magnetization()
    as three Python calls per step (includes the Python call overhead)."""
    sim = make(L, algorithm)
    sim.set_spins(wolff_equilibrated_spins(L, T, budget_s=1.0))

    def fn(n):
        acc = 0.0
        for _ in range(n):
            sim.sweep(1, temperature=T)
            acc += sim.energy() + abs(sim.magnetization())
        return acc

    r = measure(fn, target, repeats)
    r.pop("outs")
    return r


def metropolis_order() -> str:
    """Find mcising's Metropolis site order by experiment: from the
    antiferromagnetic pattern at T -> 0 the dynamics is deterministic except
    for the visiting order, so compare with the candidate orders."""
    L = 8
    cb = np.where(np.add.outer(np.arange(L), np.arange(L)) % 2 == 0, 1, -1).astype(np.int8)

    def replay(order):
        s = cb.astype(int).copy()
        for i, j in order:
            h = s[(i + 1) % L, j] + s[i - 1, j] + s[i, (j + 1) % L] + s[i, j - 1]
            if 2 * s[i, j] * h <= 0:
                s[i, j] *= -1
        return s

    got = []
    for seed in (1, 2, 3):
        sim = make(L, "metropolis", seed)
        sim.set_spins(cb.copy())
        sim.sweep(1, temperature=1e-3)
        got.append(sim.get_spins().astype(int))
    if not all((g == got[0]).all() for g in got):
        return "random site selection (result depends on the seed)"
    sites = [(i, j) for i in range(L) for j in range(L)]
    candidates = {
        "row-major sequential (typewriter) order": sites,
        "checkerboard (two sublattices) order": [p for p in sites if sum(p) % 2 == 0]
        + [p for p in sites if sum(p) % 2 == 1],
    }
    for name, order in candidates.items():
        if (replay(order) == got[0]).all():
            return name
    return "deterministic order, not row-major nor checkerboard"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--target", type=float, default=0.6, help="seconds per long timed call")
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--skip-python-loop", action="store_true")
    args = ap.parse_args()
    tg, rp = args.target, args.repeats

    detail: dict = {}
    out: dict = {
        "package": "mcising",
        "version": mcising.__version__,
        "T": TC,
        "metropolis_attempts_per_s": {},
        "metropolis_measured_steps_per_s": {},
        "wolff_clusters_per_s": {},
        "wolff_clusters_per_s_T3.0": {},
        "wolff_measured_steps_per_s": {},
    }

    def run(key: str, L: int, fn, *a):
        r = fn(*a)
        out[key][f"L{L}"] = r["rate"]
        detail.setdefault(key, {})[f"L{L}"] = r
        print(f"{key} L={L}: {r['rate']:.4g}", file=sys.stderr)

    for L in (16, 64, 256, 1024):
        run("metropolis_attempts_per_s", L, metropolis_block, L, TC, tg, rp, False)
    for L in (16, 64, 256):
        run("metropolis_measured_steps_per_s", L, metropolis_block, L, TC, tg, rp, True)
    for L in (16, 64, 256):
        run("wolff_clusters_per_s", L, wolff_block, L, TC, tg, rp, False)
    for L in (64, 256):
        run("wolff_clusters_per_s_T3.0", L, wolff_block, L, 3.0, tg, rp, False)
    for L in (16, 64, 256):
        run("wolff_measured_steps_per_s", L, wolff_block, L, TC, tg, rp, True)
    if not args.skip_python_loop:
        alt: dict = {"metropolis": {}, "wolff": {}}
        for algo in ("metropolis", "wolff"):
            for L in (16, 64, 256):
                r = python_loop_step(L, algo, TC, tg, rp)
                alt[algo][f"L{L}"] = r["rate"]
                print(f"python-loop {algo} L={L}: {r['rate']:.4g}", file=sys.stderr)
        out["alt_python_loop_measured_steps_per_s"] = alt

    order = metropolis_order()
    out["wolff_mean_cluster_size"] = {
        k: {L: detail[k][L]["mean_cluster_size"] for L in detail[k]}
        for k in ("wolff_clusters_per_s", "wolff_clusters_per_s_T3.0", "wolff_measured_steps_per_s")
    }
    out["metropolis_site_order"] = order
    out["has_checkerboard_metropolis"] = order.startswith("checkerboard")
    out["notes"] = {
        "metropolis_attempts_per_s": "IsingSimulation(L,1,0,0,0,seed,algorithm='metropolis').sweep(n, temperature=T); "
        "attempts = n * L * L (the returned 'attempted' counter is checked to equal it); no measurement.",
        "metropolis_measured_steps_per_s": "production_sweeps(n, 1, temperature=T, store_configs=False): n x (one sweep + "
        "energy and magnetization), one call; mcising also computes 4 staggered magnetizations per measurement "
        "(not switchable). One step = one sweep + one measurement.",
        "wolff_clusters_per_s": "IsingSimulation(..., algorithm='wolff').sweep(n, temperature=T): for Wolff one 'sweep' "
        "is ONE cluster (documented); the returned cluster counter is checked to equal n; no measurement.",
        "wolff_clusters_per_s_T3.0": "as wolff_clusters_per_s at T = 3.0.",
        "wolff_measured_steps_per_s": "production_sweeps(n, 1, temperature=T, store_configs=False) with Wolff: n x "
        "(one cluster + energy, magnetization and staggered magnetizations), one call.",
        "wolff_mean_cluster_size": "mean cluster size during each timed Wolff run (flipped-spin counter for "
        "sweep(); |delta m| * N / 2 between consecutive measurements for production_sweeps). At T = 2.269 it "
        "fluctuates strongly from run to run, and clusters/s scales inversely with it.",
        "alt_python_loop_measured_steps_per_s": "alternative measured step from Python: sweep(1) then energy() and "
        "magnetization(), three Python calls per step (includes Python call overhead).",
        "metropolis_site_order": "found by experiment (deterministic T->0 dynamics from the antiferromagnetic pattern, "
        "compared with replays of candidate orders); mcising documents no checkerboard Metropolis in its core "
        "(its benchmarks module has a separate NumPy checkerboard baseline, not timed here).",
        "timing": f"single calls of n units, lengths n/3 and n with n set so that the long call takes ~{tg} s; "
        f"{rp} interleaved repeats; rate = n / best long time. 'rate_from_slope' and 'fixed_cost_per_call_s' in "
        "detail give the two-length estimate; the fixed cost per call is microseconds.",
        "state": "each lattice starts from a configuration equilibrated at T with Wolff clusters (about 50 sweep-"
        "equivalents, capped at 1 s; the L=1024 start is therefore not fully equilibrated), copied in with set_spins.",
        "threads": "RAYON_NUM_THREADS=1, OMP_NUM_THREADS=1; cpu_over_wall in detail is ~1 for one busy core.",
    }
    out["machine"] = machine()
    out["detail"] = detail
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    main()
