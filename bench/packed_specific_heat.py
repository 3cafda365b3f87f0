#!/usr/bin/env python
"""The specific heat at T_c on the 16 x 16 torus: multispin-packed against
Kaufman's exact value and against multispin, task by task.

Three checks of one set of tasks (one seed each, at T_c = 2 / ln(1 + sqrt 2)):

1. Lane by lane: a short sweep of every task packed (the tasks share
   lattices, one lane each) gives the bytes of the same task run alone
   (Run.advance), its trajectory, E and E^2 sums and bins included.
2. Long packed sweep: C from the E and E^2 of every measurement of every
   task pooled, C = (<E^2> - <E>^2) / (N T^2), its error from a jackknife
   over the tasks (independent, so no autocorrelation enters), and the
   sweep's own analysis of the same results (quenlat.analysis.point: bins,
   Gamma method), each against Kaufman's C as z = (C - exact) / error.
3. The same tasks under multispin (other draws, the same dynamics), and
   the packed-minus-multispin difference.

One sweep per algorithm; its tasks spread over the OpenMP threads:

    OMP_NUM_THREADS=2 python bench/packed_specific_heat.py \\
        [--tasks 128] [--sweeps 2000000] [--multispin-sweeps 250000] [--alone-sweeps 20000]
"""

import argparse
import math
import time

import numpy as np
from mpi4py import MPI  # noqa: F401  (the engine's sweep needs MPI started)

from quenlat import _engine
from quenlat.analysis.point import analyse_runs
from quenlat.exact import kaufman

L = 16
T_C = 2.0 / math.log(1.0 + math.sqrt(2.0))
EQUILIBRATION = 2000  # sweeps; tau_int of E at L = 16, T_c is about 10


def tasks(algorithm, n, sweeps, seed):
    return [dict(algorithm=algorithm, L=L, T=T_C, seed=seed + i, measurements=sweeps,
                 equilibration=EQUILIBRATION, correlation_every=max(1, sweeps // 256), bins=64)
            for i in range(n)]


def lane_by_lane(n, sweeps, seed):
    batch = tasks("multispin-packed", n, sweeps, seed)
    packed = _engine.run_sweep(batch, "none")
    same = 0
    for t, state in zip(batch, packed):
        run = _engine.Run(**t)
        run.advance()
        same += run.to_bytes() == state
    return same


def pooled_specific_heat(results):
    """Pooled C and its jackknife error over the tasks (equal measurements each)."""
    N = L * L
    e1 = np.array([r["mean_ene"] for r in results])
    e2 = np.array([r["mean_ene2"] for r in results])
    n = len(results)

    def c(m1, m2):
        return (m2 - m1 * m1) / (N * T_C * T_C)

    whole = c(e1.mean(), e2.mean())
    leave_one_out = c((e1.sum() - e1) / (n - 1), (e2.sum() - e2) / (n - 1))
    estimate = n * whole - (n - 1) * leave_one_out.mean()
    error = math.sqrt((n - 1) / n * ((leave_one_out - leave_one_out.mean()) ** 2).sum())
    e_per_site = e1.mean() / N
    e_error = e1.std(ddof=1) / math.sqrt(n) / N
    return estimate, error, e_per_site, e_error


def measure(algorithm, n, sweeps, seed):
    start = time.perf_counter()
    states = _engine.run_sweep(tasks(algorithm, n, sweeps, seed), "none")
    seconds = time.perf_counter() - start
    results = [_engine.Run.from_bytes(s).results() for s in states]
    c, c_err, e, e_err = pooled_specific_heat(results)
    point = analyse_runs(results, L, T_C)
    return dict(c=c, c_err=c_err, e=e, e_err=e_err, c_gamma=point.mean["specific_heat"],
                c_gamma_err=point.error["specific_heat"], seconds=seconds)


def report(name, m, sweeps, n, c_exact, e_exact):
    print(f"{name}: {n} tasks x {sweeps} sweeps ({m['seconds']:.0f} s)")
    print(f"  C pooled, jackknife over tasks: {m['c']:.6f} +- {m['c_err']:.6f}   "
          f"z = {(m['c'] - c_exact) / m['c_err']:+.2f}")
    print(f"  C, the sweep's analysis (Gamma): {m['c_gamma']:.6f} +- {m['c_gamma_err']:.6f}   "
          f"z = {(m['c_gamma'] - c_exact) / m['c_gamma_err']:+.2f}")
    print(f"  e per site:                      {m['e']:.7f} +- {m['e_err']:.7f}   "
          f"z = {(m['e'] - e_exact) / m['e_err']:+.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tasks", type=int, default=128)
    parser.add_argument("--sweeps", type=int, default=2_000_000, help="measured sweeps per packed task")
    parser.add_argument("--multispin-sweeps", type=int, default=250_000)
    parser.add_argument("--alone-sweeps", type=int, default=20_000)
    parser.add_argument("--seed", type=int, default=7001)
    args = parser.parse_args()
    c_exact = kaufman.finite_specific_heat(L, T_C)
    e_exact = kaufman.finite_energy(L, T_C)
    print(f"L = {L}, T_c = {T_C:.10f}: Kaufman's C = {c_exact:.7f}, e = {e_exact:.7f}; "
          f"{_engine.openmp_threads()} OpenMP threads")

    same = lane_by_lane(args.tasks, args.alone_sweeps, args.seed)
    print(f"lane by lane, {args.alone_sweeps} sweeps: {same} of {args.tasks} packed tasks have the bytes "
          f"of the task run alone")

    packed = measure("multispin-packed", args.tasks, args.sweeps, args.seed)
    report("multispin-packed", packed, args.sweeps, args.tasks, c_exact, e_exact)
    plain = measure("multispin", args.tasks, args.multispin_sweeps, args.seed)
    report("multispin", plain, args.multispin_sweeps, args.tasks, c_exact, e_exact)
    diff = packed["c"] - plain["c"]
    err = math.hypot(packed["c_err"], plain["c_err"])
    print(f"C packed - multispin: {diff:+.6f} +- {err:.6f}   z = {diff / err:+.2f}")


if __name__ == "__main__":
    main()
