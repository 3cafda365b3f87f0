"""Measured-step rates of quenlat._engine.Run with E and m only.

Every unit is measured (measure_every=1) and the FFT part is left out
(correlation_every larger than the run), so the rate is that of the update
plus the integer E/m sums. Prints steps/s for each algorithm and side.

    python bench/engine_steps_bench.py [--seconds 0.5]
"""

import argparse
import time

from quenlat import _engine


def rate(algorithm, L, seconds):
    steps = 16
    while True:
        run = _engine.Run(algorithm, L, 2.4, seed=1, measurements=steps, equilibration=0,
                          correlation_every=10**9)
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
    args = parser.parse_args()
    print(f"OpenMP threads: {_engine.openmp_threads()}; T = 2.4; steps = sweeps (Wolff: ~N spins flipped)")
    print(f"{'algorithm':>13} {'L':>5} {'steps/s':>12} {'site updates/s':>15}")
    for algorithm in ("metropolis", "checkerboard", "wolff"):
        for L in (16, 64, 256):
            r, cps = rate(algorithm, L, args.seconds)
            note = f"  ({cps} clusters/step)" if cps is not None else ""
            print(f"{algorithm:>13} {L:>5} {r:12.1f} {r * L * L:15.3e}{note}")


if __name__ == "__main__":
    main()
