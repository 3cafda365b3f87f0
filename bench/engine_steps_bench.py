"""Measured-step rates of quenlat._engine.Run with E and m only.

Every unit is measured (measure_every=1) and the FFT part is left out
(correlation_every larger than the run), so the rate is that of the update
plus the integer E/m sums. Wolff is timed with one cluster per step (the
step of the peers' Wolff) and with the automatic step of about N flipped
spins. Prints steps/s for each algorithm and side, and a JSON line.

    python bench/engine_steps_bench.py [--seconds 0.5] [--T 2.269]
"""

import argparse
import json
import time

from quenlat import _engine

# Every algorithm of the registry with its defaults, and the Wolff ones with
# one cluster per step as well (the step of the peers' Wolff).
CASES = [(name, {}) for name in _engine.ALGORITHMS] + [
    (name, {"clusters_per_step": 1}) for name, info in _engine.ALGORITHMS.items()
    if "clusters_per_step" in info["parameters"]]


def rate(algorithm, L, T, seconds, extra):
    steps = 16
    while True:
        run = _engine.Run(algorithm, L, T, seed=1, measurements=steps, equilibration=0,
                          correlation_every=10**9, **extra)
        run.advance(0)  # the Wolff warm-up, outside the timing
        start = time.perf_counter()
        run.advance()
        elapsed = time.perf_counter() - start
        if elapsed >= seconds or steps >= 1 << 26:
            return steps / elapsed, run.clusters_per_step
        steps *= 2 if elapsed <= 0 else max(2, min(16, int(seconds / elapsed) + 1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=0.5, help="shortest timed run per case")
    parser.add_argument("--T", type=float, default=2.269, help="temperature")
    args = parser.parse_args()
    print(f"OpenMP threads: {_engine.openmp_threads()}; T = {args.T}; E and m measured every step")
    print(f"{'algorithm':>13} {'step':>10} {'L':>5} {'steps/s':>12} {'site updates/s':>15}")
    table = {}
    for algorithm, extra in CASES:
        step = f"{extra['clusters_per_step']} cl." if extra else "unit"
        for L in (16, 64, 256):
            r, cps = rate(algorithm, L, args.T, args.seconds, extra)
            note = f"  ({cps} clusters/step)" if cps not in (None, 1) else ""
            print(f"{algorithm:>13} {step:>10} {L:>5} {r:12.1f} {r * L * L:15.3e}{note}")
            key = algorithm if not extra else f"{algorithm}_{extra['clusters_per_step']}"
            table.setdefault(key, {})[f"L{L}"] = r
    print("JSON " + json.dumps(table))


if __name__ == "__main__":
    main()
