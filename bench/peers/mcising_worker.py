"""The peer mcising, driven by bench/peer_table.py from another interpreter.

Run with the interpreter of the peer venv made by setup_peer_venv.sh; it
reads one JSON request a line on stdin and answers each with one JSON line
on stdout, so that quenlat's side never imports mcising:

* {"op": "rate", "what": W, "L": L, "T": T, "target": s, "repeats": r[, "lattice": K]}:
  the throughput block of mcising_rates.py / mcising_sw_rates.py, W one of
  "metropolis" (attempts/s, nothing measured), "metropolis_measured" (one
  sweep plus E and m a step), "wolff" (clusters/s with their mean size, and
  flipped spins/s) or "swendsen_wang" (steps/s).
* {"op": "chain", "algorithm": A, "L": L, "T": T, "seed": s, "equilibration_sweeps": k[, "lattice": K]}:
  a new chain (A one of "metropolis", "wolff", "swendsen_wang"), run for
  k sweeps' worth of spin updates (for Wolff: clusters until k * N
  spins have flipped); answers the wall and CPU seconds that took.
  K, mcising's lattice type, is "square" (the default), "triangular" or
  "honeycomb" (L x L cells, N = 2 L^2 sites).
* {"op": "advance", "n": n}: n measured steps of the chain (one sweep, one
  cluster or one Swendsen-Wang step, then E and m), as mcising's own
  production_sweeps(n, 1) call; answers its wall and CPU seconds and the
  energy and magnetization per site of every step (float64, base64).
* {"op": "quit"}.
"""

from __future__ import annotations

import base64
import json
import os
import sys

os.environ.setdefault("RAYON_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import mcising  # noqa: E402

from mcising_rates import make, metropolis_block, wolff_block  # noqa: E402
from mcising_sw_rates import sw_block  # noqa: E402
from rate_timing import timed  # noqa: E402


def rate(req: dict) -> dict:
    L, T, target, repeats = req["L"], req["T"], req["target"], req["repeats"]
    what, lattice = req["what"], req.get("lattice", "square")
    if what == "metropolis":
        return metropolis_block(L, T, target, repeats, measured=False, lattice=lattice)
    if what == "metropolis_measured":
        return metropolis_block(L, T, target, repeats, measured=True, lattice=lattice)
    if what == "wolff":
        r = wolff_block(L, T, target, repeats, measured=False, lattice=lattice)
        r["long_flipped_spins_per_s"] = [x * r["mean_cluster_size"] for x in r["long_rates"]]
        return r
    if what == "swendsen_wang":
        return sw_block(L, T, target, repeats, lattice=lattice)
    raise ValueError(f"unknown rate {what!r}")


class Chain:
    def __init__(self, req: dict):
        self.L, self.T = req["L"], req["T"]
        self.sim = make(self.L, req["algorithm"], req["seed"], req.get("lattice", "square"))
        self.algorithm = req["algorithm"]

    def equilibrate(self, sweeps: int) -> dict:
        def run(k):
            if self.algorithm != "wolff":
                self.sim.sweep(k, temperature=self.T)
                return
            flipped = 0
            while flipped < k * self.sim.num_sites:
                flipped += self.sim.sweep(16, temperature=self.T)[0]

        wall, cpu, _ = timed(run, sweeps)
        return {"wall": wall, "cpu": cpu}

    def advance(self, n: int) -> dict:
        wall, cpu, out = timed(
            lambda k: self.sim.production_sweeps(k, 1, temperature=self.T, store_configs=False), n)
        e = np.asarray(out["energies"], dtype=np.float64)
        m = np.asarray(out["magnetizations"], dtype=np.float64)
        assert len(e) == len(m) == n, (len(e), len(m), n)
        return {"wall": wall, "cpu": cpu, "n": n,
                "energy_per_site": base64.b64encode(e.tobytes()).decode("ascii"),
                "m": base64.b64encode(m.tobytes()).decode("ascii")}


def main() -> None:
    chain = None
    print(json.dumps({"ready": True, "version": mcising.__version__}), flush=True)
    for line in sys.stdin:
        req = json.loads(line)
        op = req["op"]
        try:
            if op == "quit":
                break
            if op == "rate":
                out = rate(req)
                out.pop("outs", None)
            elif op == "chain":
                chain = Chain(req)
                out = chain.equilibrate(req["equilibration_sweeps"])
            elif op == "advance":
                out = chain.advance(req["n"])
            else:
                raise ValueError(f"unknown op {op!r}")
        except Exception as exc:  # reported to the driver, which stops
            out = {"error": f"{type(exc).__name__}: {exc}"}
        print(json.dumps(out), flush=True)


if __name__ == "__main__":
    main()
