"""Wall time to a target standard error of the Binder cumulant U4, per algorithm.

One run per algorithm at (L, T), advanced in slices; after each slice the
run's bins are analysed as a sweep's are (Gamma method,
quenlat.analysis.point) and the clock stops once the error of U4 is at or
below the target. Only the simulation is timed, not the analysis. The
algorithms compared are run in one process, one after the other, so the
ratio between them is the figure to read on a shared machine.

    python bench/time_to_error.py [--L 64] [--T 2.269185] [--target 0.002]
                                  [--algorithms wolff swendsen-wang] [--repeats 3]
"""

import argparse
import json
import os
import statistics
import time

from quenlat import _engine
from quenlat.analysis.point import analyse_runs
from quenlat.sweep.engine import RUN_BINS
from quenlat.exact.onsager import T_C


def time_to_error(algorithm, L, T, target, seed, equilibration, slice_units):
    run = _engine.Run(algorithm, L, T, seed=seed, measurements=1 << 40, equilibration=equilibration,
                      correlation_every=1 << 30, bins=RUN_BINS)
    simulated = 0.0
    start = time.perf_counter()
    run.advance(equilibration)
    simulated += time.perf_counter() - start
    while True:
        start = time.perf_counter()
        run.advance(slice_units)
        simulated += time.perf_counter() - start
        point = analyse_runs([run.results()], L, T)
        error = point.error["binder"]
        if error <= target or simulated > 600:
            return simulated, run.measurements_done, error, point.mean["binder"], point.tau["energy"].tau
        # the error falls like 1/sqrt(n): take the next slice to about the target
        need = run.measurements_done * ((error / target) ** 2 - 1.0)
        slice_units = int(min(max(need * 0.6, slice_units), 4 * run.measurements_done)) + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--L", type=int, default=64)
    parser.add_argument("--T", type=float, default=T_C)
    parser.add_argument("--target", type=float, default=0.002)
    parser.add_argument("--algorithms", nargs="+", default=["wolff", "swendsen-wang"],
                        choices=list(_engine.ALGORITHMS))
    parser.add_argument("--repeats", type=int, default=3, help="independent seeds per algorithm")
    args = parser.parse_args()
    rows = {}
    print(f"L = {args.L}, T = {args.T:.6f}, target SE(U4) = {args.target}, "
          f"OMP_NUM_THREADS = {os.environ.get('OMP_NUM_THREADS', 'unset')}")
    for algorithm in args.algorithms:
        times = []
        for r in range(args.repeats):
            seconds, n, error, u4, tau = time_to_error(algorithm, args.L, args.T, args.target, 1000 + r,
                                                       equilibration=1000, slice_units=2000)
            times.append(seconds)
            print(f"  {algorithm:<14} seed {1000 + r}: {seconds:7.2f} s, {n} measurements, "
                  f"U4 = {u4:.4f}({round(error * 1e4)}), tau_E = {tau:.2f} measurements")
        rows[algorithm] = {"median_s": statistics.median(times), "min_s": min(times), "max_s": max(times)}
        print(f"{algorithm:<14} median {rows[algorithm]['median_s']:.2f} s "
              f"(min {min(times):.2f}, max {max(times):.2f})")
    print(json.dumps({"L": args.L, "T": args.T, "target": args.target, "seconds": rows}))


if __name__ == "__main__":
    main()
