"""The reweighted curves and the finite-size analysis against exact results.
Not a test: a benchmark to read (minutes, on real runs).

1. exact: one Wolff run each at L = 16 and 32 at T = 2.30, reweighted over
   [2.22, 2.38]: the z-scores of e and C against Kaufman's finite torus, and
   the C peak's position and height against the exact peak.
2. exponents: a sweep of Wolff runs at the given sizes around T_c (no T_c
   is used to place them: a coarse grid 2.20 .. 2.34), its reweighted
   crossings, T_c and 1/nu, gamma/nu, beta/nu against the exact values.
3. calibration (--repeats N): `quenlat fss --L 16 32 64 --minutes M` with N
   seeds; the spread of the deviations of T_c and 1/nu in their stated
   errors (about 1 if the errors are right).
4. coverage (--coverage): sweeps at L = 8, 16, 32, 64 (default steps) on
   a coarse grid 2.1 .. 2.5, a fine one 2.2 .. 2.34, a sparse one 1.8 .. 3.0
   and at T = 2.3 alone, each reweighted over 1.2 .. 3.6: where the curves
   are valid, how far past the runs (in grid spacings), the share of the
   runs' own range covered, and the largest |z| of e and C against
   Kaufman's finite torus over the valid points.

    python bench/reweighting_targets.py [--sizes 16 32 64] [--steps 20000]
                                        [--repeats 0] [--minutes 2] [--only-calibration]
                                        [--keep DIR] [--coverage]
"""

from __future__ import annotations

import argparse
import math
import time

import numpy as np

import quenlat
from quenlat.exact.kaufman import finite_energy, finite_specific_heat


def golden_max(f, a, b, steps=60):
    r = (math.sqrt(5) - 1) / 2
    for _ in range(steps):
        c, d = b - r * (b - a), a + r * (b - a)
        if f(c) >= f(d):
            b = d
        else:
            a = c
    return 0.5 * (a + b)


def exact_part(steps: int, seed: int) -> None:
    res = quenlat.sweep(L=[16, 32], temps=[2.30], steps=steps, replicas=1, algorithm="wolff", seed=seed,
                        series_limit=0)
    temps = np.linspace(2.22, 2.38, 33)
    print(f"1. one Wolff run of {steps} steps per size at T = 2.30, reweighted over [2.22, 2.38]")
    for L in (16, 32):
        c = res.reweight(L, temps)
        for q, exact in (("energy_per_site", finite_energy), ("specific_heat", finite_specific_heat)):
            z = (c.mean[q] - [exact(L, T) for T in temps]) / c.error[q]
            z = z[c.valid]
            print(f"   L = {L:3d} {q:16s}: {c.valid.sum()} of {len(temps)} temperatures covered, "
                  f"z mean {z.mean():+.2f}, sd {z.std(ddof=1):.2f}, max |z| {np.abs(z).max():.2f}")
        from quenlat.reweighting.finite_size import peak
        from quenlat.reweighting.curves import reweighter
        from quenlat.reweighting.samples import run_samples

        i = list(res.sizes).index(L)
        runs = [run_samples(r.results, res.tau["energy"][i, 0]) for r in res._runs.values() if r.L == L]
        p = peak("specific_heat", reweighter(runs, 20), np.linspace(2.2, 2.4, 201))
        T_peak = golden_max(lambda T: finite_specific_heat(L, T), 2.2, 2.45)
        C_peak = finite_specific_heat(L, T_peak)
        if p.T.found:
            print(f"   L = {L:3d} C peak: T = {p.T.value:.5f}({p.T.error:.5f}) exact {T_peak:.5f} "
                  f"({(p.T.value - T_peak) / p.T.error:+.2f} errors); height {p.height.value:.4f}"
                  f"({p.height.error:.4f}) exact {C_peak:.4f} ({(p.height.value - C_peak) / p.height.error:+.2f})")
        else:
            print(f"   L = {L:3d} C peak: none ({p.note})")


def exponents_part(sizes, steps: int, seed: int, quiet: bool = False):
    start = time.perf_counter()
    res = quenlat.sweep(L=list(sizes), temps="2.20:2.34:8", steps=steps, replicas=2, algorithm="wolff",
                        seed=seed)
    fss = res.finite_size
    seconds = time.perf_counter() - start
    found = {}
    from quenlat.reweighting.sweep_fss import fit_rows

    for row in fit_rows(fss, 0.0):
        if row["fit"] in ("inverse_nu", "gamma_over_nu_peak", "beta_over_nu", "T_c_from_binder_crossings"):
            found[row["parameter"]] = row
    if not quiet:
        print(f"2. Wolff, L = {' '.join(map(str, sizes))}, 8 temperatures 2.20 .. 2.34, {steps} steps x 2 "
              f"replicas: {seconds:.0f} s")
        for name, row in found.items():
            rel = (row["value"] - row["exact"]) / row["exact"]
            print(f"   {name:9s} = {row['value']:.6f} +- {row['error']:.6f}  exact {row['exact']:.6f}  "
                  f"{100 * rel:+.3f}%  {row['deviation']:+.2f} errors  chi2/dof {row['chi2_dof']:.2f}  "
                  f"[{row['fit']}]")
    return found


def calibration(repeats: int, minutes: float, sizes, seed: int, keep: str = "") -> None:
    """`quenlat fss` with `repeats` seeds: the deviations of T_c and 1/nu in their errors.
    With `keep`, the studies stay in that directory, and one already there is
    analysed again (`quenlat fss --reanalyse`) instead of run."""
    import contextlib
    import json
    import os
    import subprocess
    import sys
    import tempfile

    devs = {"T_c_from_binder_crossings": [], "inverse_nu": []}
    with (contextlib.nullcontext(keep) if keep else tempfile.TemporaryDirectory()) as where:
        for k in range(repeats):
            out = f"{where}/study{k}"
            again = ["--reanalyse"] if os.path.exists(f"{out}/fss.json") else []
            subprocess.run([sys.executable, "-m", "quenlat", "fss", "--L", *map(str, sizes), "--minutes",
                            str(minutes), "--seed", str(seed + 1000 + k), "--output", out, "--quiet", *again],
                           check=True, capture_output=True)
            with open(f"{out}/fss.json") as fh:
                fits = {f["fit"]: f for f in json.load(fh)["fits"]}
            for name in devs:
                if name in fits and fits[name]["deviation"] is not None:
                    devs[name].append(fits[name]["deviation"])
            print(f"   seed {seed + 1000 + k}: " + ", ".join(f"{n} {v[-1]:+.2f}" for n, v in devs.items() if v),
                  flush=True)
    print(f"3. calibration: quenlat fss --L {' '.join(map(str, sizes))} --minutes {minutes:g}, {repeats} seeds")
    for name, d in devs.items():
        d = np.array(d)
        print(f"   {name}: {len(d)} fits, deviation in errors: mean {d.mean():+.2f}, sd {d.std(ddof=1):.2f}")


COVERAGE_GRIDS = ("2.1:2.5:5", "2.2:2.34:8", "1.8:3.0:4", "2.3:2.3:1")


def coverage_part(seed: int) -> None:
    print("4. coverage of the reweighted curves, scanned over T = 1.2 .. 3.6 (801 points)")
    temps = np.linspace(1.2, 3.6, 801)
    for grid in COVERAGE_GRIDS:
        res = quenlat.sweep(L=[8, 16, 32, 64], temps=grid, replicas=2, series=True, seed=seed)
        lo, hi = float(res.temps.min()), float(res.temps.max())
        spacing = float(np.diff(res.temps).min()) if len(res.temps) > 1 else math.nan
        for L in (int(L) for L in res.sizes):
            c = res.reweight(L, temps)
            v = c.valid
            z = [np.abs((c.mean[q][v] - [exact(L, T) for T in temps[v]]) / c.error[q][v]).max()
                 for q, exact in (("energy_per_site", finite_energy), ("specific_heat", finite_specific_heat))]
            reach = (f"past the runs {(lo - temps[v].min()) / spacing:.2f} and {(temps[v].max() - hi) / spacing:.2f} "
                     f"spacings, {100 * v[(temps >= lo) & (temps <= hi)].mean():.0f}% of the runs' range"
                     if hi > lo else "one temperature")
            print(f"   {grid:11s} L = {L:2d}: valid {temps[v].min():.3f} .. {temps[v].max():.3f}, {reach}, "
                  f"{v.sum()} points, max |z| e {z[0]:.2f} C {z[1]:.2f}", flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[16, 32, 64])
    parser.add_argument("--steps", type=int, default=20000)
    parser.add_argument("--exact-steps", type=int, default=100000)
    parser.add_argument("--repeats", type=int, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--minutes", type=float, default=2.0)
    parser.add_argument("--only-calibration", action="store_true")
    parser.add_argument("--coverage", action="store_true", help="only the coverage of the curves (part 4)")
    parser.add_argument("--keep", default="", metavar="DIR",
                        help="keep the calibration's studies in DIR, and analyse those already there again")
    args = parser.parse_args()
    if args.coverage:
        coverage_part(args.seed)
        return
    if not args.only_calibration:
        exact_part(args.exact_steps, args.seed)
        exponents_part(args.sizes, args.steps, args.seed)
    if args.repeats:
        calibration(args.repeats, args.minutes, args.sizes, args.seed, args.keep)


if __name__ == "__main__":
    main()
