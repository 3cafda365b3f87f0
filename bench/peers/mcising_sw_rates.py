"""Single-core Swendsen-Wang throughput of the peer package mcising.

Run with the interpreter of the peer venv made by setup_peer_venv.sh:

    bench/peers/.venv/bin/python bench/peers/mcising_sw_rates.py [--target SECONDS] [--repeats N]

Prints one JSON object (progress on stderr). The rates use mcising's core
class ``mcising._core.IsingSimulation(L, 1, 0, 0, 0, seed,
algorithm="swendsen_wang")`` (square lattice, J1 = 1, J2 = J3 = h = 0; its
Swendsen-Wang accepts no field). ``sweep(n, temperature=T)`` runs n
Swendsen-Wang steps in Rust in one call: by its documentation one step
"rebuilds every bond and gives every cluster an independent flip decision";
it returns (spins flipped, n * L * L decisions, clusters flipped), and the
second number is checked to equal n * L * L. Nothing is measured during the
timed calls.

Each lattice starts from its own random start, warmed up by Swendsen-Wang
steps at T (at least 50 steps and 0.3 s), and is then timed as single calls of
n/3 and n steps, repeated and interleaved, with n set so that the long call
takes about --target seconds; the reported rate is n / best long time
(the two-length slope and the fixed cost per call are kept under "detail").
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time

# One core: mcising's parallel runners use Rayon; the single-object calls
# timed here are serial, and cpu_over_wall in "detail" confirms it.
os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import mcising  # noqa: E402
from mcising._core import IsingSimulation  # noqa: E402

from rate_timing import machine, measure  # noqa: E402  (same timing and record as the other peer rates)

TC = 2.269
SEED = 2024


def sw_block(L: int, T: float, target: float, repeats: int, lattice: str = "square") -> dict:
    sim = IsingSimulation(L, 1.0, 0.0, 0.0, 0.0, SEED, algorithm="swendsen_wang", lattice_type=lattice)
    N = sim.num_sites  # 2 L^2 on the honeycomb
    assert sim.algorithm_name.lower().replace("-", "_").startswith("swendsen"), sim.algorithm_name
    t0 = time.perf_counter()
    warm = 0
    while warm < 50 or time.perf_counter() - t0 < 0.3:
        sim.sweep(5, temperature=T)
        warm += 5
    r = measure(lambda n: sim.sweep(n, temperature=T), target, repeats)
    outs = r.pop("outs")
    flipped, decisions, clusters_flipped = outs[-1]
    assert decisions == r["n_long"] * N, (decisions, r["n_long"], L)
    r["flipped_spins_per_step"] = flipped / r["n_long"]
    r["flipped_clusters_per_step"] = clusters_flipped / r["n_long"]
    r["ns_per_site_step"] = 1e9 / (r["rate"] * N)
    r["sites"] = N
    r["warmup_steps"] = warm
    return r


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--target", type=float, default=1.0, help="seconds per long timed call")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()

    out: dict = {"package": "mcising", "version": mcising.__version__, "T": TC, "swendsen_wang_steps_per_s": {}}
    detail: dict = {}
    for L in (64, 256, 1024):
        r = sw_block(L, TC, args.target, args.repeats)
        out["swendsen_wang_steps_per_s"][f"L{L}"] = r["rate"]
        detail[f"L{L}"] = r
        print(f"swendsen_wang L={L}: {r['rate']:.4g} steps/s, {r['ns_per_site_step']:.3g} ns/(site*step)",
              file=sys.stderr)
    out["notes"] = {
        "swendsen_wang_steps_per_s": "IsingSimulation(L,1,0,0,0,seed,algorithm='swendsen_wang').sweep(n, "
        "temperature=T): n Swendsen-Wang steps in one call (documented: every bond rebuilt, every cluster an "
        "independent flip decision); the returned decision counter is checked to equal n * L * L.",
        "timing": f"single calls of n steps, lengths n/3 and n with the long call ~{args.target} s; "
        f"{args.repeats} interleaved repeats; rate = n / best long time.",
        "threads": "RAYON_NUM_THREADS=1, OMP_NUM_THREADS=1; cpu_over_wall in detail is ~1 for one busy core.",
    }
    out["machine"] = machine()
    out["detail"] = detail
    print(json.dumps(out, indent=1))


if __name__ == "__main__":
    main()
