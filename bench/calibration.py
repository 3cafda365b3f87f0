"""Calibration of the error bars: are the z-scores against exact results N(0, 1)?

Many independent short runs of L = 8 and 16 are compared with Kaufman's
energy and specific heat; if the errors of quenlat.errors are right, a
fraction 2 erfc(2 / sqrt 2) / 2 = 4.55% of |z| exceed 2, and the z-scores
have mean 0, standard deviation 1 and a small Kolmogorov-Smirnov distance
to N(0, 1). With about 40 bins per run the error itself is uncertain by
about 11%, so z is Student-t like: expect a std near 1.03 and 5.3% beyond 2.
Not a test: a benchmark to read.

    python bench/calibration.py [--runs 40] [--measurements 20000] [--seed 1]
"""

from __future__ import annotations

import argparse
import math
import time

import numpy as np

from quenlat import _engine, exact
from quenlat.errors import analyse_runs

POINTS = ((8, 2.0), (8, 2.4), (16, 2.269), (16, 3.0))
ALGORITHMS = ("metropolis", "wolff", "checkerboard")


def normal_cdf(z: np.ndarray) -> np.ndarray:
    return 0.5 * np.array([math.erfc(-v / math.sqrt(2.0)) for v in z])


def ks_statistic(z: np.ndarray) -> float:
    """sup |F_n - Phi| of the z-scores against the standard normal."""
    z = np.sort(z)
    n = len(z)
    cdf = normal_cdf(z)
    return float(max(np.max(np.arange(1, n + 1) / n - cdf), np.max(cdf - np.arange(n) / n)))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=40, help="independent runs per algorithm and point")
    parser.add_argument("--measurements", type=int, default=20000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--bins", type=int, default=64,
                        help="bins per run; the errors come from about 60-100%% of this many, "
                             "so z follows a t distribution with that many degrees of freedom")
    args = parser.parse_args()

    start = time.perf_counter()
    z = {"energy_per_site": [], "specific_heat": []}
    by_algorithm = {a: [] for a in ALGORITHMS}
    flagged = 0
    seed = args.seed * 100003
    for algorithm in ALGORITHMS:
        for L, T in POINTS:
            ref = exact.finite_lattice(L, T)
            exact_values = {"energy_per_site": ref.energy, "specific_heat": ref.specific_heat}
            for _ in range(args.runs):
                seed += 1
                run = _engine.Run(algorithm, L, T, seed=seed % _engine.SEED_SPACE,
                                  measurements=args.measurements,
                                  equilibration=200 if algorithm == "wolff" else 2000, bins=args.bins)
                run.advance()
                p = analyse_runs([run.results()], L, T)  # one replica: errors from its own bins
                flagged += bool(p.flags)
                for q in z:
                    z[q].append((p.mean[q] - exact_values[q]) / p.error[q])
                    by_algorithm[algorithm].append(z[q][-1])
    seconds = time.perf_counter() - start

    print(f"{len(ALGORITHMS)} algorithms x {len(POINTS)} points x {args.runs} runs of "
          f"{args.measurements} measurements; {flagged} runs flagged; {seconds:.1f} s")
    expected = math.erfc(2.0 / math.sqrt(2.0))
    everything = np.concatenate([np.asarray(v) for v in z.values()])
    for name, values in list(z.items()) + list(by_algorithm.items()) + [("all", everything)]:
        v = np.asarray(values)
        n = len(v)
        frac = float(np.mean(np.abs(v) > 2.0))
        frac_err = math.sqrt(expected * (1 - expected) / n)
        ks = ks_statistic(v)
        print(f"{name:<16} n={n:4d}  |z|>2: {100 * frac:5.2f}% (expected {100 * expected:.2f} "
              f"+- {100 * frac_err:.2f}%)  mean {v.mean():+.3f} (+- {1 / math.sqrt(n):.3f})  "
              f"std {v.std(ddof=1):.3f} (+- {1 / math.sqrt(2 * (n - 1)):.3f})  "
              f"KS {ks:.3f} (5% critical {1.36 / math.sqrt(n):.3f})")


if __name__ == "__main__":
    main()
