"""Measure how many passages of m between the two phases a run in a field
needs before the error of its <m> can be trusted: the constant
MIN_PHASE_CHANGES of quenlat.analysis.flags.

Many Metropolis runs of every length on the L x L torus at (T, h), each
analysed as a sweep analyses it (quenlat.analyse), give the engine's count
of passages (results()["phase_changes"]) and z = (<m> - exact) / error,
against the exact <m> of the torus from its row transfer matrix (the
distribution of M summed row by row over the 2^L states of a row: L = 8 is
256 states and takes a few seconds).  For honest errors |z| > 2 in 4.6% of
the runs and |z| > 3 in 0.27%; the table gives those shares by the count.

    python bench/phase_passages.py [--L 8] [--T 2.0] [--h 0.02]
        [--lengths 10000 25000 50000 100000 200000 400000] [--runs 100] [--json FILE]
"""

import argparse
import itertools
import json
import math

import numpy as np

import quenlat
from quenlat.analysis.flags import MIN_PHASE_CHANGES


def exact_m(L: int, T: float, h: float) -> float:
    """<m> of the L x L torus at (T, h), from the row transfer matrix with M kept exactly."""
    beta, N = 1.0 / T, L * L
    rows = np.array(list(itertools.product([1, -1], repeat=L)))
    within = (rows * np.roll(rows, 1, axis=1)).sum(axis=1)
    between = rows @ rows.T
    M = rows.sum(axis=1)
    # weight of row b after row a: its bonds to a and its own, in units of the largest
    step = np.exp(beta * (between + within[None, :] - 2 * L))
    by_M = np.zeros(2 * N + 1)
    for first in range(len(rows)):
        dp = np.zeros((len(rows), 2 * N + 1))
        dp[first, M[first] + N] = 1.0
        for _ in range(L - 1):
            dp = np.stack([step[:, b] @ np.roll(dp, M[b], axis=1) for b in range(len(rows))])
        by_M += (dp * np.exp(beta * (between[:, first] - L))[:, None]).sum(axis=0) * \
            np.exp(beta * (within[first] - L))
    spins = np.arange(-N, N + 1)
    w = by_M * np.exp(beta * h * (spins - N))
    return float((w * spins).sum() / w.sum() / N)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--L", type=int, default=8)
    parser.add_argument("--T", type=float, default=2.0)
    parser.add_argument("--h", type=float, default=0.02)
    parser.add_argument("--lengths", type=int, nargs="+", default=[10000, 25000, 50000, 100000, 200000, 400000])
    parser.add_argument("--runs", type=int, default=100, help="runs of each length")
    parser.add_argument("--json", help="write every run's count and z here")
    args = parser.parse_args()

    exact = exact_m(args.L, args.T, args.h)
    print(f"L = {args.L}, T = {args.T:g}, h = {args.h:g}: exact <m> = {exact:.6f}")
    rows = []
    seed = 0
    for n in args.lengths:
        for _ in range(args.runs):
            seed += 1
            run = quenlat.Run("metropolis", args.L, args.T, seed=seed, measurements=n, h=args.h,
                              equilibration=5000)
            run.advance()
            point = quenlat.analyse(run)
            z = (point.mean["magnetization"] - exact) / point.error["magnetization"]
            rows.append({"measurements": n, "seed": seed, "passages": point.phase_changes, "z": z})
    edges = [0, 1, 4, 8, 12, MIN_PHASE_CHANGES, 24, 32, 64, math.inf]
    print(f"{'passages':>12} {'runs':>5} {'|z|>2':>7} {'|z|>3':>7} {'max |z|':>9}")
    for lo, hi in zip(edges[:-1], edges[1:]):
        z = np.array([r["z"] for r in rows if lo <= r["passages"] < hi and math.isfinite(r["z"])])
        if len(z):
            print(f"{f'{lo} .. {hi}':>12} {len(z):5d} {np.mean(np.abs(z) > 2):7.3f} "
                  f"{np.mean(np.abs(z) > 3):7.3f} {np.abs(z).max():9.1f}")
    if args.json:
        with open(args.json, "w", encoding="utf-8") as fh:
            json.dump({"L": args.L, "T": args.T, "h": args.h, "exact_m": exact, "runs": rows}, fh)


if __name__ == "__main__":
    main()
