"""Finite-size scaling on real runs: does the L = 32/64 Binder crossing find T_c?

Wolff runs (clusters_per_step "auto", several replicas with distinct seeds)
at L = 32 and 64 on a grid around T_c that contains T_c itself, analysed with
quenlat.analysis. Targets: the Binder crossing within 0.3% of
T_c with an error bar that covers it, and xi/L of L = 64 at T_c within 1% of
0.905. Not a test: a benchmark to read. About 3 minutes on one core with the
defaults; --jobs 2 runs the tasks in two processes.

    python bench/fss_targets.py [--measurements 65536] [--replicas 4] [--jobs 1] [--plot fss.png]
"""

from __future__ import annotations

import argparse
import math
import os
import time
from concurrent.futures import ProcessPoolExecutor

os.environ.setdefault("OMP_NUM_THREADS", "1")  # Wolff is serial; keep FFT threads off the other core

import quenlat  # noqa: E402

# The compiled engine lives in the installed package; fss may not be installed
# yet, so let the working tree's modules fill in what the installed one lacks.
quenlat.__path__.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python", "quenlat"))

from quenlat import _engine  # noqa: E402
from quenlat.analysis import fss  # noqa: E402
from quenlat.analysis.point import analyse_runs  # noqa: E402
from quenlat.sweep.engine import RUN_BINS  # noqa: E402
from quenlat.exact.onsager import T_C  # noqa: E402
from quenlat.output.summary import finite_size_lines  # noqa: E402

SIZES = (32, 64)
TEMPS = (2.25, 2.26, T_C, 2.28, 2.29)


def run_task(task):
    L, T, seed, measurements = task
    run = _engine.Run("wolff", L, T, seed=seed, measurements=measurements,
                      clusters_per_step="auto", bins=RUN_BINS)
    run.advance()
    return run.results()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--measurements", type=int, default=65536, help="per replica and point")
    parser.add_argument("--replicas", type=int, default=4)
    parser.add_argument("--seed", type=int, default=2024)
    parser.add_argument("--jobs", type=int, default=1, help="worker processes")
    parser.add_argument("--n-boot", type=int, default=4000)
    parser.add_argument("--plot", default="", help="write the figure here (PNG)")
    args = parser.parse_args()

    tasks = [(L, T, args.seed + k, args.measurements) for k, (L, T, _) in enumerate(
        (L, T, r) for L in SIZES for T in TEMPS for r in range(args.replicas))]
    start = time.perf_counter()
    if args.jobs > 1:
        with ProcessPoolExecutor(args.jobs) as pool:
            results = list(pool.map(run_task, tasks))
    else:
        results = [run_task(t) for t in tasks]
    wall = time.perf_counter() - start

    points, flags = [], []
    for L in SIZES:
        for T in TEMPS:
            reps = [r for (tL, tT, _, _), r in zip(tasks, results) if tL == L and tT == T]
            a = analyse_runs(reps, L, T)
            flags += [f"L={L} T={T:.6f}: {f}" for f in a.flags]
            points.append(fss.point_from_analysis(a))
    pairs = fss.crossings(points, n_boot=args.n_boot, seed=args.seed)
    at_tc = fss.values_at_tc(points)

    print(f"{len(tasks)} Wolff runs of {args.measurements} measurements in {wall:.1f} s "
          f"({args.jobs} process{'es' if args.jobs > 1 else ''})")
    for p in points:
        print(f"  L={p.L:3d} T={p.T:.6f}  U = {p.binder:.5f} +- {p.binder_err:.5f}   "
              f"xi/L = {p.xi_over_L:.5f} +- {p.xi_over_L_err:.5f}")
    for f in flags:
        print("  flag:", f)
    for line in finite_size_lines(fss.FiniteSize(points, pairs, at_tc)):
        print(line)

    # the two targets
    u = next(c for c in pairs if c.quantity == "binder")
    if u.found:
        covers = abs(u.T - T_C) <= u.error
        print(f"target 1: Binder crossing {u.T:.5f} +- {u.error:.5f}, {100 * abs(u.rel_to_tc):.3f}% from T_c "
              f"(< 0.3%: {abs(u.rel_to_tc) < 0.003}; error bar covers T_c: {covers})")
    else:
        print(f"target 1: no Binder crossing ({u.reason})")
    xi = next(a for a in at_tc if a.quantity == "xi_over_L" and a.L == 64)
    rel = (xi.value - 0.905) / 0.905
    print(f"target 2: xi/L(64) at T_c = {xi.value:.5f} +- {xi.error:.5f}, {100 * rel:+.2f}% from 0.905 "
          f"(within 1%: {abs(rel) < 0.01 if math.isfinite(rel) else False})")
    if args.plot:
        from quenlat.output.fss_plot import plot_fss
        plot_fss(points, pairs, args.plot)
        print("figure:", args.plot)


if __name__ == "__main__":
    main()
