"""Calibration of the error bars: are the z-scores against exact results N(0, 1)?

Many independent short runs of L = 8 and 16 are compared with Kaufman's
energy and specific heat; if the errors of quenlat.analysis are right, a
fraction erfc(2 / sqrt 2) = 4.55% of |z| exceed 2, and the z-scores have
mean 0, standard deviation 1 and a small Kolmogorov-Smirnov distance to
N(0, 1). The error itself is an estimate (a few percent uncertain with the
Gamma method on a thousand bins), so z is slightly Student-t like: a std
near 1.01 and about 4.8% beyond 2 are what honest errors give.

Shorter runs (--measurements 20000) show a little more beyond 2 and a
negative mean z. Both come from the runs, not from a wrong error: near and
below T_C a run that happens to stay more ordered has a lower energy and
also smaller fluctuations, so its error is smaller too (the error and the
deviation correlate, about +0.4 over runs of L = 8 at T = 2.0); the
deviation divided by an error that shrinks with it is skewed towards
negative z. The effect falls off as the run grows.

The E and C z-scores of one run are correlated, so the +- printed for the
pooled rows is a little small; the spread between --seed values shows it.
"bias" is the mean deviation from the exact value in units of its standard
error over the runs (run-to-run scatter), which does not involve the error
bars at all: it tells a biased estimate from a wrong error.
Not a test: a benchmark to read. About 2.5 minutes on one core with the defaults.

    python bench/calibration.py [--runs 40] [--measurements 100000] [--seed 1] [--bins 1024] [--jobs 2]
"""

from __future__ import annotations

import argparse
import math
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from quenlat import _engine
from quenlat.analysis.point import analyse_runs
from quenlat.sweep.engine import RUN_BINS
from quenlat.exact import kaufman
from quenlat.sweep.engine import algorithm_names

POINTS = ((8, 2.0), (8, 2.4), (16, 2.269), (16, 3.0))
ALGORITHMS = algorithm_names()
QUANTITIES = ("energy_per_site", "specific_heat")


def normal_cdf(z: np.ndarray) -> np.ndarray:
    return 0.5 * np.array([math.erfc(-v / math.sqrt(2.0)) for v in z])


def ks_statistic(z: np.ndarray) -> float:
    """sup |F_n - Phi| of the z-scores against the standard normal."""
    z = np.sort(z)
    n = len(z)
    cdf = normal_cdf(z)
    return float(max(np.max(np.arange(1, n + 1) / n - cdf), np.max(cdf - np.arange(n) / n)))


def summary(name: str, v: np.ndarray) -> str:
    expected = math.erfc(2.0 / math.sqrt(2.0))
    n = len(v)
    frac = float(np.mean(np.abs(v) > 2.0))
    return (f"{name:<26} n={n:4d}  |z|>2: {100 * frac:5.2f}% (+- {100 * math.sqrt(expected * (1 - expected) / n):.2f})"
            f"  mean {v.mean():+.3f} (+- {1 / math.sqrt(n):.3f})  std {v.std(ddof=1):.3f} "
            f"(+- {1 / math.sqrt(2 * (n - 1)):.3f})  KS {ks_statistic(v):.3f} ({1.36 / math.sqrt(n):.3f})")


def run_cell(cell: int, algorithm: str, L: int, T: float, runs: int, measurements: int, bins: int,
             first_seed: int):
    """z-scores and deviations of every run of one (algorithm, L, T), and how many were flagged."""
    ref = kaufman.finite_lattice(L, T)
    exact_values = {"energy_per_site": ref.energy, "specific_heat": ref.specific_heat}
    z = {q: [] for q in QUANTITIES}
    dev = {q: [] for q in QUANTITIES}
    flagged = 0
    for k in range(runs):
        seed = first_seed + cell * runs + k + 1
        run = _engine.Run(algorithm, L, T, seed=seed % _engine.SEED_SPACE, measurements=measurements,
                          equilibration=200 if algorithm == "wolff" else 2000, bins=bins)
        run.advance()
        p = analyse_runs([run.results()], L, T)  # one replica: errors from its own bins
        flagged += bool(p.flags)
        for q in QUANTITIES:
            d = p.mean[q] - exact_values[q]
            z[q].append(d / p.error[q])
            dev[q].append(d)
    return algorithm, (L, T), z, dev, flagged


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=40, help="independent runs per algorithm and point")
    parser.add_argument("--measurements", type=int, default=100000,
                        help="per run; a Metropolis run at L = 16 and T_C is then about 2000 tau_int of E")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--bins", type=int, default=RUN_BINS, help="bins per run, as the sweep asks for")
    parser.add_argument("--jobs", type=int, default=1, help="processes (the results do not depend on it)")
    parser.add_argument("--per-point", action="store_true", help="also print every (algorithm, L, T, quantity)")
    args = parser.parse_args()

    start = time.perf_counter()
    # z[algorithm][(L, T)][quantity] and the raw deviations for the bias column
    z = {a: {pt: {} for pt in POINTS} for a in ALGORITHMS}
    dev = {a: {pt: {} for pt in POINTS} for a in ALGORITHMS}
    cells = [(c, a, L, T) for c, (a, (L, T)) in
             enumerate((a, pt) for a in ALGORITHMS for pt in POINTS)]
    common = (args.runs, args.measurements, args.bins, args.seed * 100003)
    flagged = 0
    with ProcessPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = [pool.submit(run_cell, *cell, *common) for cell in cells]
        for f in futures:
            algorithm, point, cz, cdev, cflagged = f.result()
            z[algorithm][point], dev[algorithm][point] = cz, cdev
            flagged += cflagged
    seconds = time.perf_counter() - start

    print(f"{len(ALGORITHMS)} algorithms x {len(POINTS)} points x {args.runs} runs of "
          f"{args.measurements} measurements, {args.bins} bins; {flagged} runs flagged; {seconds:.1f} s")
    rows = []
    for q in QUANTITIES:
        rows.append((q, np.array([v for a in ALGORITHMS for pt in POINTS for v in z[a][pt][q]])))
    for a in ALGORITHMS:
        rows.append((a, np.array([v for pt in POINTS for q in QUANTITIES for v in z[a][pt][q]])))
    rows.append(("all", np.concatenate([r for _, r in rows[:len(QUANTITIES)]])))
    for name, v in rows:
        print(summary(name, v))
    # bias: mean deviation over the runs of a cell in units of its scatter; pooled as a chi^2
    t = np.array([np.mean(d) / (np.std(d, ddof=1) / math.sqrt(len(d)))
                  for a in ALGORITHMS for pt in POINTS for d in map(np.asarray, dev[a][pt].values())])
    print(f"bias over {len(t)} cells: mean t {t.mean():+.3f}, sum t^2 {np.sum(t * t):.1f} "
          f"(expected {len(t)} +- {math.sqrt(2 * len(t)):.1f})")
    if args.per_point:
        for a in ALGORITHMS:
            for (L, T) in POINTS:
                for q in QUANTITIES:
                    v = np.asarray(z[a][(L, T)][q])
                    d = np.asarray(dev[a][(L, T)][q])
                    print(f"  {a:<12} L={L:<3} T={T:<6} {q:<16} std {v.std(ddof=1):.3f}  "
                          f"|z|>2 {100 * np.mean(np.abs(v) > 2):5.1f}%  bias t "
                          f"{np.mean(d) / (np.std(d, ddof=1) / math.sqrt(len(d))):+.2f}")


if __name__ == "__main__":
    main()
